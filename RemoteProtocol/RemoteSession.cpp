/*
 * Collects skip taps, shares frame loads and tracks work, all as coroutines on one executor, which
 * is why the maps need no lock. A tap is added to unsentSkips_ and restarts that TV's wait; when
 * the wait ends, sendSkips moves the sum to sentSkips_, sends it, and removes it after the settle
 * time. Observers hear of changes through notify and read the total with pendingSkip. Closing sets
 * closed_ before cancelling anything, so coroutines that resume later can see it and leave the
 * cleared state alone.
 */
#include "RemoteProtocol/RemoteSession.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

namespace vistagon::remote {

namespace asio = boost::asio;

// Shared by the loading coroutine and its waiters, so the result outlives its entry in
// frameLoads_.
struct RemoteSession::FrameLoad {
    explicit FrameLoad(const MainExecutor& executor) : finished(executor) {
        // The timer must never expire by itself: its only use is to be cancelled, which wakes all
        // waiters at once.
        finished.expires_at(asio::steady_timer::time_point::max());
    }
    std::shared_ptr<Task> task = std::make_shared<Task>();
    asio::steady_timer finished;  // cancelled once the result is in, waking every waiter
    bool done = false;
    std::optional<std::string> result;
};

void RemoteSession::Task::cancel() {
    if (cancelled_ || finished_)
        return;
    // Set before the signal is emitted, so code resumed by the cancellation already sees the flag.
    // Terminal is the cancellation type that spawned coroutines react to by default.
    cancelled_ = true;
    signal_.emit(asio::cancellation_type::terminal);
}

std::shared_ptr<RemoteSession> RemoteSession::make(MainExecutor executor, std::shared_ptr<RemoteTransport> transport,
                                                   Clock& clock, Clock::Duration skipDelay,
                                                   Clock::Duration skipSettle) {
    // The constructor is private, which rules out make_shared. The session must be owned by a
    // shared_ptr because skip, run and sendSkips take weak or shared references to it.
    return std::shared_ptr<RemoteSession>(
        new RemoteSession(std::move(executor), std::move(transport), clock, skipDelay, skipSettle));
}

RemoteSession::RemoteSession(MainExecutor executor, std::shared_ptr<RemoteTransport> transport, Clock& clock,
                             Clock::Duration skipDelay, Clock::Duration skipSettle)
    : executor_(std::move(executor)), transport_(std::move(transport)), clock_(clock), skipDelay_(skipDelay),
      skipSettle_(skipSettle) {}

RemoteSession::~RemoteSession() = default;

boost::signals2::connection RemoteSession::observe(std::function<void()> observer) {
    return changed_.connect(std::move(observer));
}

void RemoteSession::start(const std::shared_ptr<Task>& task, asio::awaitable<void> body) {
    // The completion handler holds the task, keeping its cancellation signal alive as long as the
    // coroutine can be cancelled. It drops the exception, so a body must report its own failures.
    asio::co_spawn(
        executor_, std::move(body),
        asio::bind_cancellation_slot(task->signal_.slot(), [task](std::exception_ptr) { task->finished_ = true; }));
}

void RemoteSession::changeSkips(std::map<std::string, std::int64_t>& skips, const std::string& television,
                                std::int64_t by) {
    if (by == 0)
        return;
    const auto total = (skips[television] += by);
    // Only the sent map drops a zero total. An unsent zero, such as +10 followed by -10, stays
    // until sendSkips removes it without sending a command.
    if (total == 0 && &skips == &sentSkips_)
        skips.erase(television);
    notify();
}

std::int64_t RemoteSession::pendingSkip(const std::string& television) const {
    const auto unsent = unsentSkips_.find(television);
    const auto sent = sentSkips_.find(television);
    return (unsent == unsentSkips_.end() ? 0 : unsent->second) + (sent == sentSkips_.end() ? 0 : sent->second);
}

void RemoteSession::skip(std::int64_t seconds, const std::string& television) {
    if (closed_)
        return;
    unsentSkips_.try_emplace(television, 0);
    changeSkips(unsentSkips_, television, seconds);
    // Only a wait is cancelled: a command already on its way runs to its answer, and the taps made meanwhile
    // go out after it, so no tap is lost to a cancelled request.
    if (const auto previous = skipDelays_.find(television);
        previous != skipDelays_.end() && !previous->second->sending_)
        previous->second->cancel();
    auto task = std::make_shared<Task>();
    skipDelays_[television] = task;
    std::weak_ptr<RemoteSession> weak = weak_from_this();
    // The coroutine lambda takes its values as parameters, not captures, because the lambda object
    // is gone once this statement ends while the coroutine frame lives on. The weak pointer keeps
    // a mere wait from holding the session alive.
    start(task,
          [](std::weak_ptr<RemoteSession> weak, std::shared_ptr<Task> task, Clock* clock, Clock::Duration delay,
             std::string television) -> asio::awaitable<void> {
              try {
                  co_await clock->sleep(delay);
              } catch (const boost::system::system_error&) {
                  co_return;
              }
              auto self = weak.lock();
              // A sleep that had already completed when cancel was called returns normally, so the
              // flag has to be checked as well.
              if (task->cancelled_ || !self)
                  co_return;
              // Nothing suspends between the check above and this line, so a later tap finds
              // either a wait it may cancel or a send it must leave alone.
              task->sending_ = true;
              co_await self->sendSkips(std::move(television));
          }(weak, task, &clock_, skipDelay_, television));
}

asio::awaitable<void> RemoteSession::sendSkips(std::string television) {
    // One command per TV is in flight at a time. If a wait ends during a send, its taps stay in
    // unsentSkips_ and the running send picks them up afterwards.
    if (closed_ || skipping_.contains(television))
        co_return;
    const auto unsent = unsentSkips_.find(television);
    if (unsent == unsentSkips_.end())
        co_return;
    const auto amount = unsent->second;
    unsentSkips_.erase(unsent);
    if (amount != 0)
        notify();
    if (amount == 0)
        co_return;
    skipping_.insert(television);
    // Keeps the amount in pendingSkip during the request and the settle time. Taps of +10, +10 and
    // -5 are sent as one skip of 15, which counts as 15 until the matching -15 below.
    changeSkips(sentSkips_, television, amount);

    std::exception_ptr failure;
    try {
        co_await transport_->perform(RemoteCommand{command::Skip{static_cast<double>(amount)}}, television);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && !closed_ && failed)
        failed(failure);
    // Released before the resend starts, since the resend would otherwise return at the check at
    // the top. The closed check follows the failed callback because that callback may close the
    // session.
    skipping_.erase(television);
    if (closed_)
        co_return;
    if (unsentSkips_.contains(television)) {
        auto resend = std::make_shared<Task>();
        start(resend, [](std::shared_ptr<RemoteSession> self, std::string television) -> asio::awaitable<void> {
            co_await self->sendSkips(std::move(television));
        }(shared_from_this(), television));
    }
    try {
        co_await clock_.sleep(skipSettle_);
    } catch (const boost::system::system_error&) {
    }
    // After close the map is already cleared, and subtracting would leave a negative entry.
    if (!closed_)
        changeSkips(sentSkips_, television, -amount);
}

asio::awaitable<std::optional<std::string>> RemoteSession::frame(std::string video, std::int64_t seconds) {
    const auto key = fmt::format("{}@{}", video, seconds);
    const auto wait = [](std::shared_ptr<FrameLoad> load) -> asio::awaitable<void> {
        // Cancelling a timer wakes only those already waiting, so a caller arriving after the
        // result must check done instead. The tuple form returns the cancellation as a value, as
        // it is the normal wake-up here.
        if (!load->done)
            co_await load->finished.async_wait(asio::as_tuple(asio::use_awaitable));
    };
    if (const auto running = frameLoads_.find(key); running != frameLoads_.end()) {
        const auto load = running->second;
        co_await wait(load);
        co_return load->result;
    }
    if (closed_)
        co_return std::nullopt;
    auto load = std::make_shared<FrameLoad>(executor_);
    frameLoads_[key] = load;
    start(load->task,
          [](std::shared_ptr<RemoteTransport> transport, std::shared_ptr<FrameLoad> load, std::string video,
             std::int64_t seconds) -> asio::awaitable<void> {
              try {
                  load->result = co_await transport->frame(std::move(video), seconds);
              } catch (...) {
                  load->result.reset();
              }
              load->done = true;
              load->finished.cancel();
          }(transport_, load, std::move(video), seconds));
    co_await wait(load);
    if (closed_)
        co_return std::nullopt;
    // Compares the load itself, so a newer load under the same key is not removed by mistake.
    if (const auto found = frameLoads_.find(key); found != frameLoads_.end() && found->second == load)
        frameLoads_.erase(found);
    co_return load->result;
}

std::shared_ptr<RemoteSession::Task> RemoteSession::run(asio::awaitable<void> operation) {
    auto task = std::make_shared<Task>();
    // An awaitable does not run until it is awaited, so the operation is simply dropped here.
    if (closed_) {
        task->cancelled_ = true;
        task->finished_ = true;
        return task;
    }
    const auto id = nextWork_++;
    work_[id] = task;
    start(task,
          [](std::weak_ptr<RemoteSession> weak, std::uint64_t id,
             asio::awaitable<void> operation) -> asio::awaitable<void> {
              co_await std::move(operation);
              if (auto self = weak.lock())
                  self->work_.erase(id);
          }(weak_from_this(), id, std::move(operation)));
    return task;
}

void RemoteSession::close() {
    if (closed_)
        return;
    closed_ = true;
    // Each map is emptied before its tasks are cancelled, so code reached from a cancellation
    // cannot alter the container being walked.
    for (auto& [television, task] : std::exchange(skipDelays_, {}))
        task->cancel();
    for (auto& [key, load] : std::exchange(frameLoads_, {})) {
        load->task->cancel();
        // Marked done here so that waiters are released without waiting for the transport call to
        // end.
        load->done = true;
        load->finished.cancel();
    }
    for (auto& [id, task] : std::exchange(work_, {}))
        task->cancel();
    unsentSkips_.clear();
    sentSkips_.clear();
    notify();
}

}  // namespace vistagon::remote
