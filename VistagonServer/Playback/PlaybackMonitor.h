#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>

#include "Platform/AsyncChannel.h"
#include "Platform/AsyncExecutor.h"
#include "Platform/Clock.h"
#include "Platform/NamedTasks.h"
#include "Platform/ThreadPool.h"
#include "Platform/UUID.h"
#include "VistagonServer/Playback/FinishedVideo.h"
#include "VistagonServer/Playback/VideoURL.h"
#include "VistagonServer/Television/Television.h"

namespace vistagon {

class PlaybackResumeStore;
class SleepGuard;

/// Follows what each TV plays after a video or recorded stream was started on it: one session per TV, sampled
/// every `interval` seconds. Samples that show the session's media are saved in the resume store and tell the
/// sleep guard whether the TV plays or is paused; a TV that stops at the end reports one `FinishedVideo`. It only
/// reads from TVs and writes nothing to the log.
///
/// An actor on its own strand: every operation runs there and resumes the caller on its own executor. A session's
/// sampling task runs on the strand too and holds the monitor weakly, so a session never keeps it alive. The resume
/// store is called on a worker thread of the monitor's own, one call after another (`withHistory`): the strand's
/// executor serves videos and answers SSDP, and never waits on the disk or on another process's lock.
class PlaybackMonitor : public std::enable_shared_from_this<PlaybackMonitor> {
public:
    /// Finished videos nobody has read yet: only the newest are kept.
    static constexpr std::size_t keptFinishedVideos = 8;

    /// `interval`: seconds between two samples of a TV (positive). `history` may be null (nothing is saved).
    /// `clock` times the samples and `sleepGuard` is told what the TVs do; both must outlive the monitor.
    PlaybackMonitor(asio::any_io_executor executor, std::shared_ptr<PlaybackResumeStore> history, double interval,
                    Clock& clock = SystemClock::shared(), SleepGuard* sleepGuard = nullptr);
    ~PlaybackMonitor();
    PlaybackMonitor(const PlaybackMonitor&) = delete;
    PlaybackMonitor& operator=(const PlaybackMonitor&) = delete;

    const std::shared_ptr<PlaybackResumeStore>& history() const { return history_; }
    double interval() const { return interval_; }

    /// The videos that ended, for one reader at a time; closed by `stopAll` and when the monitor goes.
    AsyncChannel<FinishedVideo>& finishedVideos() { return finished_; }

    /// Starts a session for `television` in place of the one it had; the first sample is taken at once.
    /// Positions below `minimumPosition` are not saved (a resume that could not be confirmed). After `stopAll` it
    /// starts none: a play that was still under way when the server stopped leaves the TV unwatched.
    asio::awaitable<void> monitor(Television television, VideoURL file, std::string mediaURL,
                                  std::int64_t minimumPosition);
    /// Saves the TV's position now, when it still shows its session's media; changes nothing else.
    asio::awaitable<void> savePosition(Television television);
    /// Ends the TV's session after one last saved position; a TV without one is not asked anything.
    asio::awaitable<void> stopMonitoring(Television television);
    /// Ends every session after a last saved position each, then closes `finishedVideos`; no session starts after.
    asio::awaitable<void> stopAll();
    /// After a seek: positions below the old minimum count again.
    asio::awaitable<void> clearMinimumPosition(Television television);

    /// Whether the TV has a session now (for tests and the status of a TV).
    asio::awaitable<bool> isMonitoring(std::string controlURL);

    /// Runs `work` with the resume store on the monitor's store worker, after every store call handed over before
    /// it, so a later sample never lands before an earlier one; resumes the caller on its own executor with the result
    /// or what `work` threw. Cancelling the caller does not withdraw the call: a position once taken is saved. Without
    /// a store `work` does not run and the result is empty.
    template <typename Work>
    asio::awaitable<std::invoke_result_t<Work&, PlaybackResumeStore&>> withHistory(Work work);
    /// Store calls handed over and not finished yet (tests wait for them).
    std::size_t historyCallsPending() const { return historyCalls_.load(); }

    /// Whether a TV stopped at the end of its video: the last sample or the current one (stopped or idle) shows a
    /// position within max(2 × interval, end margin) of a positive duration.
    static bool isFinished(const std::optional<TelevisionPlayback>& last, const TelevisionPlayback& current,
                           double interval);

private:
    struct Session {
        UUID id;
        Television television;
        VideoURL file;
        std::string mediaURL;
        std::int64_t minimumPosition = 0;
        std::optional<TelevisionPlayback> lastSample;
        int stoppedSamples = 0;
        int failedSamples = 0;
    };

    static asio::awaitable<void> run(std::weak_ptr<PlaybackMonitor> monitor, std::string key, UUID id, Clock& clock,
                                     double interval);
    asio::awaitable<bool> sample(std::string key, UUID id);
    Session* current(const std::string& key, const UUID& id);
    /// Removes the session; reports a finished video when asked. Always false: the task ends.
    asio::awaitable<bool> end(std::string key, bool finished);
    asio::awaitable<void> record(TelevisionPlayback sample, VideoURL file, std::int64_t minimumPosition);
    void forget(const Television& television);
    void follow(const Television& television, TelevisionPlaybackState state);
    asio::awaitable<void> lastPosition(Session session);

    Strand strand_;
    std::shared_ptr<PlaybackResumeStore> history_;
    double interval_;
    Clock& clock_;
    SleepGuard* sleepGuard_;
    NamedTasks tasks_;
    std::map<std::string, Session> sessions_;
    bool closed_ = false;
    AsyncChannel<FinishedVideo> finished_{keptFinishedVideos};
    // One worker: store calls run in the order they were handed over.
    std::shared_ptr<ThreadPool> storeWorker_ = std::make_shared<ThreadPool>(1);
    std::atomic<std::size_t> historyCalls_{0};
};

template <typename Work>
asio::awaitable<std::invoke_result_t<Work&, PlaybackResumeStore&>> PlaybackMonitor::withHistory(Work work) {
    using Result = std::invoke_result_t<Work&, PlaybackResumeStore&>;
    if (!history_) {
        if constexpr (std::is_void_v<Result>)
            co_return;
        else
            co_return Result{};
    }
    // Kept alive until the call has ended, and counted until its caller resumes.
    const auto self = shared_from_this();
    ++historyCalls_;
    struct Ended {
        std::atomic<std::size_t>& calls;
        ~Ended() { --calls; }
    } ended{historyCalls_};
    auto call = [history = history_, work = std::move(work)]() mutable { return work(*history); };
    // Spawned with no cancellation slot: cancelling the caller never withdraws the call from the worker's queue.
    // Handed over on the strand, where the monitor's own calls are made, so all of them keep one order.
    co_return co_await asio::co_spawn(strand_, storeWorker_->run(std::move(call)),
                                      asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
}

}  // namespace vistagon
