#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/strand.hpp>

#include "Platform/AsyncChannel.h"
#include "Platform/Clock.h"
#include "RemoteProtocol/ListeningContent.h"
#include "RemoteProtocol/TelevisionClock.h"

namespace vistagon::remote {

class ListeningDownload;
class ListeningOutput;
class ListeningSource;

/// Plays the sound of what a TV shows on an output, in step with the picture: polls the source, feeds the positions
/// to a clock, asks for the sound at the position the TV reaches a little later (the lead), starts the output exactly
/// then, corrects drift by shifting and restarts the sound when it is far off, ran dry or stopped. An actor: its
/// state is touched only on its strand. Nothing it does throws to its caller; it reports through `statuses`.
class ListeningSession : public std::enable_shared_from_this<ListeningSession> {
public:
    enum class Status { syncing, listening, paused, ended };

    /// A session on a strand of `executor`, timed by `clock` (which must outlive it). Nothing runs yet; the status
    /// stream holds `syncing`.
    static std::shared_ptr<ListeningSession> make(boost::asio::any_io_executor executor, Clock& clock,
                                                  std::shared_ptr<ListeningSource> source,
                                                  std::shared_ptr<ListeningOutput> output, double delay,
                                                  Clock::Duration interval);
    ~ListeningSession();
    ListeningSession(const ListeningSession&) = delete;
    ListeningSession& operator=(const ListeningSession&) = delete;

    /// Asks the source to start, then runs the polling loop. Does nothing when the loop runs or the session ended.
    /// Runs on the session's strand; completes once the loop has been started.
    boost::asio::awaitable<void> start();
    /// Cancels the loop and, unless the session ended already, ends it (awaiting the source's stop when owed).
    boost::asio::awaitable<void> stop();
    /// A new delay (seconds the sound lags the picture) drops the stream so the next polls start one at the new offset.
    boost::asio::awaitable<void> setDelay(double delay);

    /// The status changes for one consumer: the newest four not yet taken; closed after `ended`.
    AsyncChannel<Status>& statuses() { return statuses_; }
    /// Safe from any thread.
    Status status() const { return status_.load(); }
    double delay() const { return delay_.load(); }
    /// On the session's strand only (tests and logs).
    double lead() const { return lead_; }
    const TelevisionClock& clock() const { return clock_; }
    bool hasStream() const { return stream_ != nullptr; }

private:
    struct Stream;

    ListeningSession(boost::asio::any_io_executor executor, Clock& clock, std::shared_ptr<ListeningSource> source,
                     std::shared_ptr<ListeningOutput> output, double delay, Clock::Duration interval);

    static boost::asio::awaitable<void> loop(std::weak_ptr<ListeningSession> session);
    boost::asio::awaitable<void> startHere();
    boost::asio::awaitable<void> stopHere();
    boost::asio::awaitable<void> run();
    void step(const ListeningContent& content);
    void startStream(const ListeningContent& content, Clock::Instant now, double estimate, double uncertainty);
    void awaitSound(Clock::Instant now);
    void keepInStep(Clock::Instant now, double estimate, double uncertainty);
    void raiseLead(double waited);
    void dropStream();
    void setStatus(Status status);
    boost::asio::awaitable<void> end();

    boost::asio::strand<boost::asio::any_io_executor> strand_;
    Clock& time_;
    AsyncChannel<Status> statuses_;
    std::atomic<Status> status_{Status::syncing};
    std::shared_ptr<ListeningSource> source_;
    std::shared_ptr<ListeningOutput> output_;
    std::atomic<double> delay_;
    Clock::Duration interval_;
    TelevisionClock clock_;
    bool loopRunning_ = false;
    bool starting_ = false;
    boost::asio::cancellation_signal loopCancellation_;
    bool mutedTelevision_ = false;
    std::unique_ptr<Stream> stream_;
    double lead_ = 1.0;
    std::optional<Clock::Instant> nextTry_;
    int offChecks_ = 0;
    bool reportedImpossibleSample_ = false;
};

/// "syncing", "listening", "paused" or "ended".
std::string_view statusName(ListeningSession::Status status);

}  // namespace vistagon::remote
