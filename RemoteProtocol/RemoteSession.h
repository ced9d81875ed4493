#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/signals2/signal.hpp>

#include "Platform/AsyncExecutor.h"
#include "Platform/Clock.h"
#include "RemoteProtocol/RemoteTransport.h"

namespace vistagon::remote {

/// The phone-side model of one connection: it collects skip taps per TV into one skip command, shares running
/// frame loads, runs work it cancels on `close()`, and reports failed skips. Used on the main executor only; every
/// task it starts runs there.
class RemoteSession : public std::enable_shared_from_this<RemoteSession> {
public:
    /// A task the session started; cancelling it cancels what it awaits.
    class Task {
    public:
        void cancel();
        bool isCancelled() const { return cancelled_; }
        bool isFinished() const { return finished_; }

    private:
        friend class RemoteSession;
        boost::asio::cancellation_signal signal_;
        bool cancelled_ = false;
        bool finished_ = false;
        bool sending_ = false;  // a skip wait that has begun sending its command
    };

    /// `skipDelay`: how long taps collect after the last one; `skipSettle`: how long a sent skip still counts after
    /// its answer. Waits run on `clock`, which must outlive the session.
    static std::shared_ptr<RemoteSession> make(MainExecutor executor, std::shared_ptr<RemoteTransport> transport,
                                               Clock& clock, Clock::Duration skipDelay, Clock::Duration skipSettle);
    ~RemoteSession();
    RemoteSession(const RemoteSession&) = delete;
    RemoteSession& operator=(const RemoteSession&) = delete;

    /// Called with the error of each skip command that fails while the session is open.
    std::function<void(std::exception_ptr)> failed = [](std::exception_ptr) {};

    /// Collects a tap; sends the sum `skipDelay` after the last tap. A command already being sent is left alone:
    /// taps made meanwhile go out once it has answered.
    void skip(std::int64_t seconds, const std::string& television);
    /// Seconds tapped and not yet sent plus seconds sent and still in flight or settling.
    std::int64_t pendingSkip(const std::string& television) const;

    /// The frame's image bytes, or nothing when loading fails or the session closed. Callers asking for the same
    /// frame while it loads share one transport call. The caller keeps the session alive until this returns.
    boost::asio::awaitable<std::optional<std::string>> frame(std::string video, std::int64_t seconds);

    /// Starts `operation` as a work task; after `close()` the task comes back already cancelled and never runs.
    std::shared_ptr<Task> run(boost::asio::awaitable<void> operation);

    /// Cancels every wait, frame load and work task and forgets pending skips, for good.
    void close();
    bool isClosed() const { return closed_; }

    /// Called after `pendingSkip` readings or `isClosed` changed.
    boost::signals2::connection observe(std::function<void()> observer);

private:
    struct FrameLoad;

    RemoteSession(MainExecutor executor, std::shared_ptr<RemoteTransport> transport, Clock& clock,
                  Clock::Duration skipDelay, Clock::Duration skipSettle);
    void start(const std::shared_ptr<Task>& task, boost::asio::awaitable<void> body);
    boost::asio::awaitable<void> sendSkips(std::string television);
    void changeSkips(std::map<std::string, std::int64_t>& skips, const std::string& television, std::int64_t by);
    void notify() { changed_(); }

    MainExecutor executor_;
    std::shared_ptr<RemoteTransport> transport_;
    Clock& clock_;
    Clock::Duration skipDelay_;
    Clock::Duration skipSettle_;
    std::map<std::string, std::int64_t> unsentSkips_;
    std::map<std::string, std::int64_t> sentSkips_;
    std::set<std::string> skipping_;
    std::map<std::string, std::shared_ptr<Task>> skipDelays_;
    std::map<std::string, std::shared_ptr<FrameLoad>> frameLoads_;
    std::map<std::uint64_t, std::shared_ptr<Task>> work_;
    std::uint64_t nextWork_ = 0;
    bool closed_ = false;
    boost::signals2::signal<void()> changed_;
};

}  // namespace vistagon::remote
