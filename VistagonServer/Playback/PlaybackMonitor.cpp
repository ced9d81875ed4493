/*
 * Samples each watched TV in a loop of its own and turns the answers into saved positions, sleep
 * guard updates and reports of finished videos. `monitor` stores a session under the TV's control
 * URL and starts `run`, which calls `sample` until that returns false. The sessions are touched on
 * the strand, but other operations can run there at each await. Code that has awaited therefore
 * looks its session up again by key and id before it changes anything. Stopping removes the
 * session first and only then asks the TV for a last position.
 */
#include "VistagonServer/Playback/PlaybackMonitor.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "VistagonServer/Conversion/SleepGuard.h"
#include "VistagonServer/Playback/PlaybackResumeStore.h"

namespace vistagon {

namespace {

bool isStoppedOrIdle(TelevisionPlaybackState state) {
    return state == TelevisionPlaybackState::stopped || state == TelevisionPlaybackState::idle;
}

// A sample without a media URL matches no session; otherwise the text must be identical.
bool shows(const TelevisionPlayback& sample, const std::string& mediaURL) {
    return sample.mediaURL && *sample.mediaURL == mediaURL;
}

// Asked after a TV or the store has answered, so that a task cancelled meanwhile leaves the
// session alone.
asio::awaitable<bool> cancelled() {
    const auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace

PlaybackMonitor::PlaybackMonitor(asio::any_io_executor executor, std::shared_ptr<PlaybackResumeStore> history,
                                 double interval, Clock& clock, SleepGuard* sleepGuard)
    : strand_(makeStrand(executor)), history_(std::move(history)), interval_(interval), clock_(clock),
      sleepGuard_(sleepGuard ? sleepGuard : &SleepGuard::shared()), tasks_(strand_) {}

// Without the `forget` calls the sleep guard, which outlives the monitor, would keep entries for
// TVs that nobody samples any more.
PlaybackMonitor::~PlaybackMonitor() {
    tasks_.cancelAll();
    for (const auto& [key, session] : sessions_)
        forget(session.television);
    finished_.close();
}

namespace {

// A missing position or duration never counts as the end. With an interval of 5 s the tolerance is
// 10 s: a 7200 s video has an end margin of 30 s and ends from 7170, a 100 s video has a margin of
// 3 s, so the tolerance wins and it ends from 90.
bool showsEnd(const TelevisionPlayback& sample, double interval) {
    if (!sample.positionSeconds || !sample.durationSeconds || *sample.durationSeconds <= 0)
        return false;
    const auto tolerance = static_cast<std::int64_t>(std::ceil(2 * interval));
    const auto duration = *sample.durationSeconds;
    return *sample.positionSeconds >= duration - std::max(tolerance, endMargin(duration));
}

}  // namespace

bool PlaybackMonitor::isFinished(const std::optional<TelevisionPlayback>& last, const TelevisionPlayback& current,
                                 double interval) {
    if (!isStoppedOrIdle(current.state))
        return false;
    // The last sample counts too, since a TV that has stopped may already report position 0 or
    // none.
    return (last && showsEnd(*last, interval)) || showsEnd(current, interval);
}

asio::awaitable<void> PlaybackMonitor::monitor(Television television, VideoURL file, std::string mediaURL,
                                               std::int64_t minimumPosition) {
    // The lambda captures nothing: what it needs is passed as parameters, which its coroutine
    // keeps in its own frame across awaits.
    co_await runOn(strand_,
                   [](PlaybackMonitor* self, Television television, VideoURL file, std::string mediaURL,
                      std::int64_t minimumPosition) -> asio::awaitable<void> {
                       if (self->closed_)
                           co_return;
                       const auto key = television.controlURL;
                       if (const auto old = self->sessions_.find(key); old != self->sessions_.end()) {
                           // The new session may never show its media, so the old one's hold on
                           // the sleep guard is dropped here.
                           self->forget(old->second.television);
                           self->sessions_.erase(old);
                       }
                       Session session;
                       // The key stays the same when a TV gets a new video; this id is what tells
                       // a late answer for the old session from one for the new.
                       session.id = UUID::random();
                       session.television = std::move(television);
                       session.file = std::move(file);
                       session.mediaURL = std::move(mediaURL);
                       session.minimumPosition = minimumPosition;
                       // Copied before the session is moved into the map.
                       const auto id = session.id;
                       self->sessions_.insert_or_assign(key, std::move(session));
                       // Starting under the key cancels the old session's task; the new one finds its session at its
                       // first sample.
                       self->tasks_.start(key, run(self->weak_from_this(), key, id, self->clock_, self->interval_));
                       co_return;
                   }(this, std::move(television), std::move(file), std::move(mediaURL), minimumPosition));
}

// Static and given the clock and interval by the caller, so that between samples it needs no
// living monitor.
asio::awaitable<void> PlaybackMonitor::run(std::weak_ptr<PlaybackMonitor> monitor, std::string key, UUID id,
                                           Clock& clock, double interval) {
    const auto pause = std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(interval));
    for (;;) {
        // Each await stands in a statement of its own: GCC 12 miscompiles awaits inside conditions.
        const bool stopped = co_await cancelled();
        if (stopped)
            co_return;
        bool goesOn = false;
        // The strong pointer lives only for this statement. Held during the sleep below, it would
        // keep the monitor alive for as long as the session runs.
        if (const auto strong = monitor.lock())
            goesOn = co_await strong->sample(key, id);
        if (!goesOn)
            co_return;
        // The pause begins after the sample is done, so samples of one session never overlap; a TV
        // that takes 2 s to answer is asked every 7 s at an interval of 5.
        co_await clock.sleepUntil(clock.now() + pause);
    }
}

// The pointer goes into the map and is good only until the next await, after which the session may
// have been erased.
PlaybackMonitor::Session* PlaybackMonitor::current(const std::string& key, const UUID& id) {
    const auto found = sessions_.find(key);
    return found != sessions_.end() && found->second.id == id ? &found->second : nullptr;
}

// Returns whether the loop should go on. False means that the session ended here, was replaced or
// removed, or that the task was cancelled.
asio::awaitable<bool> PlaybackMonitor::sample(std::string key, UUID id) {
    const auto* found = current(key, id);
    if (!found)
        co_return false;
    // A copy, because the map entry can disappear while the TV is being asked.
    const Session session = *found;
    std::optional<TelevisionPlayback> answer;
    try {
        answer = co_await session.television.playback();
    } catch (...) {
    }
    if (!answer) {
        // A failed request never ends a session; after six in a row the TV no longer keeps the machine awake.
        if (co_await cancelled())
            co_return false;
        auto* stored = current(key, id);
        if (!stored)
            co_return false;
        // Any answer sets the count back to 0, so five failures, one answer and five more failures
        // change nothing.
        if (++stored->failedSamples >= 6)
            forget(session.television);
        co_return true;
    }
    const auto& sample = *answer;
    if (co_await cancelled())
        co_return false;
    auto* stored = current(key, id);
    if (!stored)
        co_return false;
    stored->failedSamples = 0;
    const bool ownMedia = shows(sample, session.mediaURL);
    if (ownMedia) {
        // Saved before the end checks below, so that the final position reaches the store even
        // when this sample ends the session.
        co_await record(sample, session.file, session.minimumPosition);
        // The session may have been stopped or replaced while the store wrote.
        if (co_await cancelled())
            co_return false;
        stored = current(key, id);
        if (!stored)
            co_return false;
        follow(session.television, sample.state);
    }
    const bool noMedia = !sample.mediaURL;
    // Something else is playing on the TV. An answer without a media URL is not enough to conclude
    // that.
    if (sample.state == TelevisionPlaybackState::playing && !noMedia && !ownMedia)
        co_return co_await end(key, false);
    if (isStoppedOrIdle(sample.state)) {
        // A stopped TV may have dropped its media URL, so a missing one is accepted as the end of
        // this video; a different one is not.
        if ((noMedia || ownMedia) && isFinished(session.lastSample, sample, interval_))
            co_return co_await end(key, true);
        // One stopped sample is forgiven after the video was seen; five before it ever was.
        const int allowed = session.lastSample ? 1 : 5;
        // With a last sample the second stopped answer in a row ends the session (1 + 1 > 1);
        // without one the sixth does (5 + 1 > 5).
        if (session.stoppedSamples + 1 > allowed)
            co_return co_await end(key, false);
        stored->stoppedSamples += 1;
        co_return true;
    }
    // Only stopped or idle answers in a row add up.
    stored->stoppedSamples = 0;
    // The state is asked before the position: a sample taken as the video ends can read "playing" and then the
    // position of a TV already back at 0. It must not hide the sample that showed the end.
    const bool straddlesEnd =
        sample.positionSeconds == 0 && stored->lastSample && showsEnd(*stored->lastSample, interval_);
    if (ownMedia && !straddlesEnd
        && (sample.state == TelevisionPlaybackState::playing || sample.state == TelevisionPlaybackState::paused))
        stored->lastSample = sample;
    co_return true;
}

// The session leaves the map before the first await, so no other operation can find it and end it
// a second time.
asio::awaitable<bool> PlaybackMonitor::end(std::string key, bool finished) {
    const auto found = sessions_.find(key);
    if (found == sessions_.end())
        co_return false;
    const Session session = std::move(found->second);
    sessions_.erase(found);
    forget(session.television);
    if (finished) {
        // Marked before it is reported, so whoever reads the report finds the video watched.
        co_await withHistory([&file = session.file](PlaybackResumeStore& history) {
            const auto record = history.load(file);
            try {
                // Keeps the duration known from an earlier record; without a record the video is
                // marked watched with no duration.
                history.save(record ? record->duration : std::nullopt, file);
            } catch (const std::exception&) {
                // A watched mark that could not be written does not hold back the report.
            }
        });
        finished_.send(FinishedVideo{key, session.file});
    }
    co_return false;
}

asio::awaitable<void> PlaybackMonitor::record(TelevisionPlayback sample, VideoURL file, std::int64_t minimumPosition) {
    // Capturing by reference works because this coroutine stays suspended, with its parameters,
    // until the store call has ended.
    co_await withHistory([&sample, &file, minimumPosition](PlaybackResumeStore& history) {
        try {
            history.record(sample, file, minimumPosition);
        } catch (const std::exception&) {
            // The next sample tries again.
        }
    });
}

void PlaybackMonitor::forget(const Television& television) {
    sleepGuard_->forget(SleepGuard::televisionKey(television.controlURL), clock_.now());
}

void PlaybackMonitor::follow(const Television& television, TelevisionPlaybackState state) {
    sleepGuard_->update(SleepGuard::televisionKey(television.controlURL), state, clock_.now());
}

// Takes a session already out of the map, so it needs no check for a replacement after the TV
// answers.
asio::awaitable<void> PlaybackMonitor::lastPosition(Session session) {
    try {
        const auto sample = co_await session.television.playback();
        if (shows(sample, session.mediaURL))
            co_await record(sample, session.file, session.minimumPosition);
    } catch (...) {
        // A TV that cannot be reached keeps the position saved before.
    }
}

asio::awaitable<void> PlaybackMonitor::savePosition(Television television) {
    co_await runOn(strand_, [](PlaybackMonitor* self, Television television) -> asio::awaitable<void> {
        const auto key = television.controlURL;
        const auto found = self->sessions_.find(key);
        if (found == self->sessions_.end())
            co_return;
        // A copy, for the same reason as in `sample`.
        const auto session = found->second;
        TelevisionPlayback sample;
        try {
            sample = co_await television.playback();
        } catch (...) {
            co_return;
        }
        // If another video was started while the TV answered, this answer belongs to neither
        // session for certain and is dropped.
        if (!self->current(key, session.id))
            co_return;
        if (shows(sample, session.mediaURL))
            co_await self->record(sample, session.file, session.minimumPosition);
    }(this, std::move(television)));
}

asio::awaitable<void> PlaybackMonitor::stopMonitoring(Television television) {
    co_await runOn(strand_, [](PlaybackMonitor* self, Television television) -> asio::awaitable<void> {
        const auto found = self->sessions_.find(television.controlURL);
        if (found == self->sessions_.end())
            co_return;
        auto session = std::move(found->second);
        // Erased before the last request: a sample still waiting for its answer then finds no
        // session and saves nothing after the last position.
        self->sessions_.erase(found);
        self->tasks_.cancel(television.controlURL);
        self->forget(session.television);
        // The last request goes to the television passed in; the guard entry above was released
        // through the one stored at the start.
        session.television = std::move(television);
        co_await self->lastPosition(std::move(session));
    }(this, std::move(television)));
}

asio::awaitable<void> PlaybackMonitor::stopAll() {
    co_await runOn(strand_, [](PlaybackMonitor* self) -> asio::awaitable<void> {
        // Set before the last samples: a play that finishes while they are taken must not start a session.
        self->closed_ = true;
        std::vector<Session> sessions;
        for (auto& [key, session] : self->sessions_)
            sessions.push_back(std::move(session));
        self->sessions_.clear();
        self->tasks_.cancelAll();
        // Every guard entry is released before the first request, so a TV slow to answer does not
        // delay the others' release.
        for (const auto& session : sessions)
            self->forget(session.television);
        for (auto& session : sessions)
            co_await self->lastPosition(std::move(session));
        // Closed only after the last positions were handled, so a reader that sees the channel
        // close knows that step is over.
        self->finished_.close();
    }(this));
}

asio::awaitable<void> PlaybackMonitor::clearMinimumPosition(Television television) {
    co_await runOn(strand_, [](PlaybackMonitor* self, Television television) -> asio::awaitable<void> {
        // A sample already under way keeps the minimum it copied; the next one uses 0.
        if (const auto found = self->sessions_.find(television.controlURL); found != self->sessions_.end())
            found->second.minimumPosition = 0;
        co_return;
    }(this, std::move(television)));
}

asio::awaitable<bool> PlaybackMonitor::isMonitoring(std::string controlURL) {
    // The lookup runs on the strand because the map has no lock.
    co_return co_await runOn(strand_, [](PlaybackMonitor* self, std::string key) -> asio::awaitable<bool> {
        co_return self->sessions_.contains(key);
    }(this, std::move(controlURL)));
}

}  // namespace vistagon
