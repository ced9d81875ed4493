/*
 * Keeps a sound stream aligned with a TV's playback position by polling. Each round of run takes a
 * snapshot from the source, feeds its sample to clock_ and, while the TV plays, calls step, which
 * opens a stream, waits for its first sound or corrects its drift, depending on how far the stream
 * has come. The sound itself bypasses this path: the download's thread puts it straight into the
 * output. Public coroutines hop onto the strand before touching state, and whatever goes wrong
 * with a stream ends in dropStream, after which a later poll opens a new one.
 */
#include "RemoteProtocol/ListeningSession.h"

#include <algorithm>
#include <cmath>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <boost/url.hpp>
#include <fmt/format.h>

#include "RemoteProtocol/ListeningDownload.h"
#include "RemoteProtocol/ListeningLog.h"
#include "RemoteProtocol/ListeningOutput.h"
#include "RemoteProtocol/ListeningSource.h"

namespace vistagon::remote {

namespace asio = boost::asio;
using Instant = Clock::Instant;
using Status = ListeningSession::Status;

// One attempt at playing the sound. The position heard at an instant is from + shift + the seconds
// since heardAt, and keepInStep relies on these three matching what the output was told.
struct ListeningSession::Stream {
    ListeningContent content;
    double from = 0;
    // The local time at which the first frame, position from, is to be heard. It is fixed when the
    // sound is asked for, before any has arrived.
    Instant heardAt;
    Instant askedAt;
    bool started = false;
    double shift = 0;
    // No correction is made before this instant, so that the last shift can take effect first.
    std::optional<Instant> settling;
    std::optional<Instant> starvedSince;
    std::unique_ptr<ListeningDownload> download;
};

namespace {

constexpr double slack = 0.05;
constexpr double longestLead = 20;
constexpr double shortestLead = 1.0;
// How long the TV may stand stopped before the session ends.
constexpr double longestStop = 8;

std::string_view stateName(ListeningState state) {
    switch (state) {
    case ListeningState::playing: return "playing";
    case ListeningState::paused: return "paused";
    case ListeningState::opening: return "opening";
    case ListeningState::stopped: return "stopped";
    }
    return "opening";
}

// The content's URL with its query kept and "from" appended; nothing when it does not take apart.
std::optional<std::string> soundURL(const std::string& url, double from) {
    // The absolute form has no room for a fragment, so a URL with a "#" part gives nothing as
    // well.
    auto parsed = boost::urls::parse_absolute_uri(url);
    if (!parsed)
        return std::nullopt;
    boost::urls::url sound(*parsed);
    sound.params().append({"from", fmt::format("{:.3f}", from)});
    return std::string(sound.buffer());
}

const Logger& log() { return ListeningLog::logger(); }

}  // namespace

std::string_view statusName(Status status) {
    switch (status) {
    case Status::syncing: return "syncing";
    case Status::listening: return "listening";
    case Status::paused: return "paused";
    case Status::ended: return "ended";
    }
    return "syncing";
}

std::shared_ptr<ListeningSession> ListeningSession::make(asio::any_io_executor executor, Clock& clock,
                                                         std::shared_ptr<ListeningSource> source,
                                                         std::shared_ptr<ListeningOutput> output, double delay,
                                                         Clock::Duration interval) {
    // The constructor is private, which rules out make_shared. Ownership by a shared_ptr is
    // required, because start, stop and setDelay call shared_from_this.
    return std::shared_ptr<ListeningSession>(
        new ListeningSession(std::move(executor), clock, std::move(source), std::move(output), delay, interval));
}

ListeningSession::ListeningSession(asio::any_io_executor executor, Clock& clock,
                                   std::shared_ptr<ListeningSource> source, std::shared_ptr<ListeningOutput> output,
                                   double delay, Clock::Duration interval)
    : strand_(asio::make_strand(std::move(executor))), time_(clock), statuses_(4), source_(std::move(source)),
      output_(std::move(output)), delay_(delay), interval_(interval), clock_(clock.now(), slack) {
    // Sent directly because status_ already holds syncing, and setStatus would drop it as no
    // change.
    statuses_.send(Status::syncing);
}

// Defined here, where Stream and ListeningDownload are complete types; the unique_ptr to Stream
// could not be destroyed from the header alone.
ListeningSession::~ListeningSession() = default;

asio::awaitable<void> ListeningSession::start() {
    auto self = shared_from_this();
    co_await asio::co_spawn(strand_, self->startHere(), asio::use_awaitable);
}

asio::awaitable<void> ListeningSession::startHere() {
    if (loopRunning_ || starting_ || status_ == Status::ended)
        co_return;
    // The strand is free for other calls while the source starts. This flag makes a second start
    // return at once in that time, when loopRunning_ is still false.
    starting_ = true;
    const bool muted = co_await source_->start();
    starting_ = false;
    if (status_ == Status::ended) {
        // Stopped while the source was starting: the loop is not started, but what the source did is undone.
        if (muted)
            co_await source_->stop();
        co_return;
    }
    mutedTelevision_ = muted;
    loopRunning_ = true;
    asio::co_spawn(strand_, loop(weak_from_this()),
                   asio::bind_cancellation_slot(loopCancellation_.slot(), asio::detached));
}

asio::awaitable<void> ListeningSession::loop(std::weak_ptr<ListeningSession> session) {
    // Cancellation is read by the loop at its own points rather than thrown from the next await.
    co_await asio::this_coro::throw_if_cancelled(false);
    // Weak until the loop begins; from then on the loop keeps the session alive until it returns.
    if (auto self = session.lock()) {
        co_await self->run();
        // Nothing is left to cancel: a later stop must not signal a finished task.
        self->loopRunning_ = false;
    }
}

asio::awaitable<void> ListeningSession::stop() {
    auto self = shared_from_this();
    co_await asio::co_spawn(strand_, self->stopHere(), asio::use_awaitable);
}

asio::awaitable<void> ListeningSession::stopHere() {
    // The signal does not wait for the loop, which notices it at its next check. The session is
    // ended right here, so the loop must check again after a snapshot before acting on it.
    if (loopRunning_) {
        loopRunning_ = false;
        loopCancellation_.emit(asio::cancellation_type::terminal);
    }
    co_await end();
}

asio::awaitable<void> ListeningSession::setDelay(double delay) {
    auto self = shared_from_this();
    co_await asio::co_spawn(
        strand_,
        [](std::shared_ptr<ListeningSession> session, double value) -> asio::awaitable<void> {
            // The same value leaves the running sound alone. For a new one the clock keeps its
            // samples, so the next stream need not wait for the TV's position to be measured
            // afresh.
            if (value != session->delay_.load()) {
                session->delay_ = value;
                session->dropStream();
            }
            co_return;
        }(self, delay),
        asio::use_awaitable);
}

asio::awaitable<void> ListeningSession::end() {
    if (status_ == Status::ended)
        co_return;
    // The status is set before the channel closes, so that ended still reaches the consumer. It is
    // also set before the await below, so a second call in the meantime returns at once and the
    // source is stopped no more than once.
    dropStream();
    setStatus(Status::ended);
    statuses_.close();
    if (mutedTelevision_) {
        mutedTelevision_ = false;
        co_await source_->stop();
    }
}

asio::awaitable<void> ListeningSession::run() {
    std::uint64_t polls = 0;
    std::optional<Instant> stoppedSince;
    for (;; ++polls) {
        if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none)
            co_return;
        // Taken before the snapshot, so the time the look takes counts towards the interval: with
        // 1 s and a look of 0.3 s, the sleep lasts 0.7 s.
        const auto deadline = time_.now() + interval_;
        std::optional<ListeningSnapshot> snapshot;
        try {
            // Polls 0, 4, 8 and so on take the full look; the three between may return a
            // remembered state.
            snapshot = co_await source_->snapshot(polls % 4 == 0);
        } catch (const std::exception&) {
            // A failed look only skips this poll.
        }
        // Checked again because stop may have run on the strand during the await; acting on this
        // snapshot could then open a stream in an ended session.
        if (snapshot && (co_await asio::this_coro::cancellation_state).cancelled() == asio::cancellation_type::none) {
            auto state = snapshot->state;
            auto sample = snapshot->sample;
            if (sample && !sample->isValid()) {
                if (!reportedImpossibleSample_)
                    log().notice("The TV reported a position that cannot be; such reports are left out");
                reportedImpossibleSample_ = true;
                sample.reset();
            }
            // A sample the clock refuses may mean that the remembered state is out of date, so a
            // full look decides which case applies below. Content still comes from the first look.
            if (state == ListeningState::playing && sample && !clock_.add(*sample)) {
                try {
                    state = (co_await source_->snapshot(true)).state;
                } catch (const std::exception&) {
                    // The first look's state stands.
                }
                log().notice("The TV's position moved on its own; the TV is {}", stateName(state));
                if (state != ListeningState::playing)
                    clock_.reset();
            }
            switch (state) {
            case ListeningState::paused:
            case ListeningState::opening:
                dropStream();
                clock_.reset();
                setStatus(state == ListeningState::paused ? Status::paused : Status::syncing);
                break;
            case ListeningState::stopped: {
                dropStream();
                clock_.reset();
                const auto now = time_.now();
                // Counts from the first stopped poll. Only a playing poll clears it, so paused or
                // opening polls in between do not restart the 8 s.
                if (!stoppedSince)
                    stoppedSince = now;
                if (secondsBetween(*stoppedSince, now) > longestStop) {
                    co_await end();
                    co_return;
                }
                setStatus(Status::syncing);
                break;
            }
            case ListeningState::playing:
                stoppedSince.reset();
                if (!snapshot->content) {
                    co_await end();
                    co_return;
                }
                step(*snapshot->content);
                break;
            }
        }
        try {
            co_await time_.sleepUntil(deadline);
        } catch (const boost::system::system_error&) {
            // Cancelled: the next round ends the loop.
        }
    }
}

void ListeningSession::step(const ListeningContent& content) {
    // Positions measured on the old content say nothing about the new one, so the clock starts
    // over together with the stream.
    if (stream_ && stream_->content != content) {
        dropStream();
        clock_.reset();
    }
    const auto now = time_.now();
    if (!clock_.range()) {
        setStatus(Status::syncing);
        return;
    }
    const double estimate = *clock_.position(now);
    const double uncertainty = *clock_.uncertainty();
    // One stage per poll: a stream opened now is looked at by awaitSound at the next poll at the
    // earliest, and by keepInStep only after the output was started.
    if (!stream_)
        startStream(content, now, estimate, uncertainty);
    else if (!stream_->started)
        awaitSound(now);
    else
        keepInStep(now, estimate, uncertainty);
}

void ListeningSession::startStream(const ListeningContent& content, Instant now, double estimate, double uncertainty) {
    // A tight estimate is enough at once, a looser one only with enough samples behind it: ±0.2 s
    // waits with 5 samples and passes with 8.
    const bool precise = uncertainty <= 0.15 || (clock_.sampleCount() >= 8 && uncertainty <= 0.3);
    if (!precise || !output_->running()) {
        setStatus(Status::syncing);
        return;
    }
    if (nextTry_ && now < *nextTry_) {
        setStatus(Status::syncing);
        return;
    }
    const auto heardAt = now + std::chrono::milliseconds(static_cast<std::int64_t>(lead_ * 1000));
    // With the TV at 100 s, a lead of 1 s and a delay of 0.2 s, the sound is asked for from 100.8
    // s and heard in 1 s, when the TV is at 101 s. Near the beginning the result can be negative
    // and is raised to 0.
    const double from = std::max(0.0, estimate + lead_ - delay_.load());
    const auto url = soundURL(content.url, from);
    if (!url)
        return;
    HttpClientRequest request;
    try {
        request = source_->request(*url);
    } catch (const std::exception& error) {
        log().notice("The sound could not be asked for: {}", error.what());
        return;
    }
    log().notice("Sound starts at {:.2f} s, the TV known to ±{:.2f} s", from, uncertainty);
    auto stream = std::make_unique<Stream>();
    stream->content = content;
    stream->from = from;
    stream->heardAt = heardAt;
    stream->askedAt = now;
    // The callback runs on the download's thread, so it captures the output and not the session,
    // whose state belongs to the strand.
    stream->download =
        std::make_unique<ListeningDownload>(std::move(request), source_->sessionDelegate(),
                                            [output = output_](std::string_view frames) { output->enqueue(frames); });
    stream_ = std::move(stream);
    offChecks_ = 0;
}

void ListeningSession::awaitSound(Instant now) {
    auto& stream = *stream_;
    const double waited = secondsBetween(stream.askedAt, now);
    // Tested before the download's end, so a short sound that has arrived completely is still
    // played. Passing heardAt with too little sound does not end the wait, because the full wait
    // tells raiseLead how much lead is needed.
    if (output_->bufferedSeconds() >= 0.3) {
        if (secondsBetween(now, stream.heardAt) > 0.03) {
            // Can only shorten the lead, and for the next stream; this one keeps its heardAt.
            // After a wait of 0.9 s a lead of 3 s becomes 1.4 s.
            lead_ = std::max(shortestLead, std::min(waited + 0.5, lead_));
            output_->start(stream.heardAt);
            stream.started = true;
            setStatus(Status::listening);
        } else {
            raiseLead(waited);
        }
        return;
    }
    const bool finished = stream.download->finished();
    if (finished || waited > longestLead) {
        log().notice("No sound came{}; it is asked for again shortly",
                     finished ? ", its download ended" : " within the longest lead");
        nextTry_ = now + std::chrono::seconds(5);
        dropStream();
    }
}

void ListeningSession::keepInStep(Instant now, double estimate, double uncertainty) {
    // This reference dies with dropStream, so each branch that drops the stream must return at
    // once.
    auto& stream = *stream_;
    stream.download->pace(output_->bufferedSeconds());
    if (output_->bufferedSeconds() < 0.05) {
        // The first dry poll just notes the time. The stream is dropped when the output is still
        // dry more than 1 s later, so a short gap does not cost a restart.
        if (!stream.starvedSince) {
            stream.starvedSince = now;
            return;
        }
        if (secondsBetween(*stream.starvedSince, now) > 1) {
            log().notice("Sound ran out{}; it starts again",
                         stream.download->finished() ? " after its download ended" : "");
            dropStream();
            return;
        }
    } else {
        stream.starvedSince.reset();
    }
    if (output_->stopped()) {
        log().notice("Sound starts again: the output stopped");
        dropStream();
        return;
    }
    const double heard = stream.from + stream.shift + secondsBetween(stream.heardAt, now);
    // Positive means the sound is ahead of where it should be. With 110.8 s heard, a delay of 0.2
    // s and the TV at 110.9 s it is 0.1 s ahead, and the shift of -0.1 below delays it by that
    // much.
    const double off = heard + delay_.load() - estimate;
    if (std::abs(off) > 1.5) {
        log().notice("Sound starts again: {:.2f} s off", off);
        dropStream();
        return;
    }
    setStatus(Status::listening);
    if (stream.settling && *stream.settling > now)
        return;
    // The tolerance follows the clock's own uncertainty within bounds: ±0.08 s gives 0.06 s, ±0.02
    // s gives 0.04 s, ±0.14 s gives 0.08 s.
    const double tolerance = std::clamp(0.75 * uncertainty, 0.04, 0.08);
    if (std::abs(off) > tolerance && uncertainty < 0.15) {
        ++offChecks_;
    } else {
        offChecks_ = 0;
        return;
    }
    // Four polls in a row must be off; one within tolerance starts the count again, so a single
    // stray estimate does not move the sound.
    if (offChecks_ < 4)
        return;
    offChecks_ = 0;
    log().notice("Sound moves by {:.3f} s", -off);
    output_->shift(-off);
    // Recorded so that heard includes the move; otherwise the next polls would find the same error
    // and correct it again.
    stream.shift -= off;
    stream.settling = now + std::chrono::seconds(1);
}

void ListeningSession::raiseLead(double waited) {
    // Grows by at least 0.5 s, up to 20 s. With a lead of 1 s and a wait of 1.2 s it becomes 1.7
    // s. nextTry_ is left as it is, so this adds no pause before the next attempt.
    lead_ = std::min(longestLead, std::max(lead_ + 0.5, waited + 0.5));
    log().notice("Sound came too late; it now gets {:.2f} s", lead_);
    dropStream();
}

void ListeningSession::dropStream() {
    if (!stream_)
        return;
    // The download is cancelled before the output is reset. The other way round, its thread could
    // still add old frames to the emptied queue, and the next stream would begin with them.
    stream_->download->cancel();
    stream_.reset();
    output_->reset();
}

void ListeningSession::setStatus(Status status) {
    const auto current = status_.load();
    // Ended is final: no later status replaces it, and nothing is sent to the closed channel.
    if (status == current || current == Status::ended)
        return;
    const auto uncertainty = clock_.uncertainty();
    // The -1 stands for a clock that has no uncertainty to give yet.
    log().notice("Listening: {}, {} samples, ±{:.2f} s", statusName(status), clock_.sampleCount(),
                 uncertainty ? *uncertainty : -1.0);
    status_ = status;
    statuses_.send(status);
}

}  // namespace vistagon::remote
