/*
 * Parks coroutines in a list and completes them from one of three sides: a wake call, a
 * cancellation, or the destruction of the list. Waiting tests the caller's predicate and adds the
 * record under one mutex, and whichever side ends the wait takes the record out under that mutex,
 * so a handler is completed once. Completions are posted to the waiter's executor, so no waiter
 * runs while the mutex is held. The list owns the shared state; cancellation handlers refer to it
 * weakly.
 */
#include "Platform/AsyncWaitList.h"

#include <list>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vistagon {

namespace {

using Handler = asio::any_completion_handler<void(boost::system::error_code)>;

struct Parked {
    std::uint64_t id = 0;
    std::int64_t key = 0;
    // Tracks work, like a pending timer or socket read: the io_context does not run out of work while a wait is parked.
    asio::any_io_executor executor;
    Handler handler;
};

asio::any_io_executor tracked(const asio::any_io_executor& executor) {
    return asio::prefer(executor, asio::execution::outstanding_work.tracked);
}

// Posts rather than dispatches: callers hold the mutex, and a handler run inline could come back
// to this list and deadlock. A record taken from the list is left with a moved-out handler, so it
// must be erased before the mutex is released.
void complete(Parked parked, boost::system::error_code error) {
    asio::post(parked.executor, [handler = std::move(parked.handler), error]() mutable { std::move(handler)(error); });
}

}  // namespace

struct AsyncWaitList::State {
    mutable std::mutex mutex;
    std::list<Parked> parked;
    // Parked waits count from 1; 0 marks a wait that completes without parking. Cancellation looks
    // a wait up by id because its record may already be gone, in which case the search finds
    // nothing.
    std::uint64_t nextId = 1;

    template <typename Predicate>
    void wakeWhere(Predicate predicate, std::size_t limit) {
        // Goes from the front, so `wakeOne` takes the wait at the head of the list. Only matches
        // use up `limit`.
        for (auto it = parked.begin(); it != parked.end() && limit > 0;) {
            if (predicate(*it)) {
                complete(std::move(*it), {});
                it = parked.erase(it);
                --limit;
            } else {
                ++it;
            }
        }
    }
};

namespace {

// Lives in the waiter's cancellation slot; the weak pointer keeps a late cancellation harmless after the list is gone.
struct Canceller {
    std::weak_ptr<AsyncWaitList::State> state;
    std::uint64_t id;

    void operator()(asio::cancellation_type_t) const {
        const auto locked = state.lock();
        if (!locked)
            return;
        std::lock_guard guard(locked->mutex);
        for (auto it = locked->parked.begin(); it != locked->parked.end(); ++it) {
            if (it->id == id) {
                complete(std::move(*it), asio::error::operation_aborted);
                locked->parked.erase(it);
                return;
            }
        }
    }
};

}  // namespace

AsyncWaitList::AsyncWaitList() : state_(std::make_shared<State>()) {}

AsyncWaitList::~AsyncWaitList() {
    std::lock_guard guard(state_->mutex);
    for (auto& parked : state_->parked)
        complete(std::move(parked), asio::error::operation_aborted);
    state_->parked.clear();
}

std::unique_lock<std::mutex> AsyncWaitList::lock() const { return std::unique_lock(state_->mutex); }

asio::awaitable<void> AsyncWaitList::wait(const std::function<bool()>& stillWaiting, std::int64_t key) {
    const auto executor = co_await asio::this_coro::executor;
    auto initiate = [this, &stillWaiting, key, executor](auto handler) {
        std::unique_lock guard(state_->mutex);
        if (!stillWaiting()) {
            guard.unlock();
            // This wait never enters the list and gets no canceller, so it needs no id.
            complete(Parked{0, key, tracked(executor), std::move(handler)}, {});
            return;
        }
        const auto id = state_->nextId++;
        // The erased handler installs its own cancellation state in the waiter's slot; ours goes behind it.
        Handler erased(std::move(handler));
        if (auto slot = erased.get_cancellation_slot(); slot.is_connected())
            slot.template emplace<Canceller>(Canceller{state_, id});
        state_->parked.push_back(Parked{id, key, tracked(executor), std::move(erased)});
    };
    // The initiation holds `stillWaiting` by reference; this coroutine stays suspended here
    // meanwhile, which keeps the reference valid. A non-zero error code arrives as a thrown
    // `system_error`.
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(boost::system::error_code)>(std::move(initiate),
                                                                                                   asio::use_awaitable);
}

void AsyncWaitList::wakeOne(const std::unique_lock<std::mutex>&) {
    state_->wakeWhere([](const Parked&) { return true; }, 1);
}

void AsyncWaitList::wakeAll(const std::unique_lock<std::mutex>&) {
    state_->wakeWhere([](const Parked&) { return true; }, state_->parked.size());
}

void AsyncWaitList::wakeUpTo(const std::unique_lock<std::mutex>&, std::int64_t key) {
    // Earliest key first, so sleeps that fall due in one step resume in deadline order.
    state_->parked.sort([](const Parked& a, const Parked& b) { return a.key < b.key; });
    // With waits keyed 30, 10 and 20 and `key` 20, the sort gives 10, 20, 30; the first two wake
    // and 30 stays parked. The sort is stable, so equal keys keep their order.
    state_->wakeWhere([key](const Parked& parked) { return parked.key <= key; }, state_->parked.size());
}

std::size_t AsyncWaitList::parkedCount(const std::unique_lock<std::mutex>&) const { return state_->parked.size(); }

}  // namespace vistagon
