/*
 * Makes the segments of a Cast stream on demand, each with its own FFmpeg run, and remembers plans
 * and recent results. `segment` stamps the file, gets its plan, then joins or starts the run for
 * that stamp, audio stream and index; once that is done it starts the next one without waiting for
 * it. A run makes a job folder, lets FFmpeg write there, closes the continuity counters, opens the
 * result and removes the folder. Blocking file work goes through `onPool`, and runs copy what they
 * need, so they do not depend on the request that began them.
 */
#include "VistagonServer/Conversion/CastStreams.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "Platform/Http/HttpResponse.h"
#include "Platform/KeyedJobs.h"
#include "Platform/NumberFormat.h"
#include "Platform/Paths.h"
#include "Platform/ThreadPool.h"
#include "Platform/UUID.h"
#include "VistagonServer/Conversion/ConversionLimiter.h"
#include "VistagonServer/Conversion/FFmpeg.h"
#include "VistagonServer/Conversion/H264Encoder.h"
#include "VistagonServer/Conversion/SubtitleExtraction.h"
#include "VistagonServer/Conversion/VideoDuration.h"
#include "VistagonServer/Conversion/detail/ContinuityCounters.h"
#include "VistagonServer/Media/MatroskaCues.h"

namespace vistagon {

namespace fs = std::filesystem;

// `mutex` guards `plans` alone and is never held across a co_await; `started` is atomic, and
// `segments` is used without the lock.
struct CastStreams::State {
    State(std::shared_ptr<ThreadPool> blocking, Clock& clock) : blocking(std::move(blocking)), clock(clock) {}

    const std::shared_ptr<ThreadPool> blocking;
    Clock& clock;
    std::atomic<std::size_t> started{0};

    std::mutex mutex;
    // Keyed by file stamp, so a changed file gets a new entry beside the old one. Only successful
    // plans are stored.
    std::map<std::string, CastStream, std::less<>> plans;
    /// The last segments made, and the runs making others.
    KeyedJobs<std::string, std::shared_ptr<HttpOpenFile>> segments{CastStreams::keptSegments};
};

namespace {

using Segments = KeyedJobs<std::string, std::shared_ptr<HttpOpenFile>>;

// What one preparation needs, copied out of the caller's frame: the run outlives the request that started it.
struct SegmentJob {
    fs::path file;
    std::size_t index = 0;
    std::optional<int> audio;
    CastStream plan;
    std::shared_ptr<ThreadPool> blocking;
    Clock* clock = nullptr;
};

// Blocking file work, on the pool when there is one.
template <typename Work>
asio::awaitable<std::invoke_result_t<Work&>> onPool(ThreadPool* pool, Work work) {
    // Without a pool the work blocks the thread that runs the coroutine.
    if (!pool)
        co_return work();
    auto running = pool->run(std::move(work));
    co_return co_await std::move(running);
}

// A positive decimal 32-bit process identifier, as a name may hold it: an optional sign, then digits.
std::optional<long> processIdentifier(std::string_view name) {
    // "+12" is read as 12. After a plus the sign has been used up, so "+-12" is refused here
    // before the number is parsed.
    if (name.starts_with('+')) {
        name.remove_prefix(1);
        if (name.starts_with('-'))
            return std::nullopt;
    }
    const auto identifier = number::parseInteger<std::int32_t>(name);
    // Zero and negative numbers name process groups, never a process of ours.
    if (!identifier || *identifier <= 0)
        return std::nullopt;
    return *identifier;
}

// Gives each run a folder of its own, root/process identifier/UUID, so parallel runs can all write
// a "0.ts". The first call in the process clears what ended processes left behind; other callers
// wait for that, and if it throws, the next call tries again. The process folder itself stays
// after its jobs are gone, until a later server process clears it.
fs::path makeJobFolder() {
    static std::once_flag cleaned;
    const auto root = CastStreams::workRoot();
    std::call_once(cleaned, [&root] { CastStreams::removeStaleFolders(root, static_cast<long>(::getpid())); });
    const auto process = root / number::integer(static_cast<long>(::getpid()));
    Paths::createPrivateFolder(process);
    const auto job = process / UUID::random().uuidString();
    Paths::createPrivateFolder(job);
    return job;
}

// FFmpeg's segment, its continuity counters closed when that works (a stream we cannot read is served as made).
fs::path closedSegment(const fs::path& folder) {
    // `segmentArguments` has FFmpeg write the wanted piece under this name in both modes.
    const auto made = folder / "0.ts";
    const auto closed = folder / "closed.ts";
    return detail::closeContinuityCounters(made, closed) ? closed : made;
}

// The result says only that the removal was attempted, not that the folder is gone. `makeSegment`
// uses it to tell whether the pool ran the work.
bool removeFolder(const fs::path& folder) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return true;
}

// Takes the job by reference, so the caller must keep it alive until this coroutine ends. Whatever
// happens once the folder exists, the folder's removal is attempted before the result or the error
// is passed on.
asio::awaitable<std::shared_ptr<HttpOpenFile>> makeSegment(const SegmentJob& job) {
    // Looked up before the folder is made, so this failure leaves nothing to clean up.
    const auto program = FFmpeg::executable();
    if (!program)
        throw CastStreamFailure(CastStreamError::missingFFmpeg);
    auto making = onPool(job.blocking.get(), [] { return makeJobFolder(); });
    const fs::path folder = co_await std::move(making);

    std::shared_ptr<HttpOpenFile> segment;
    std::exception_ptr failure;
    try {
        auto arguments =
            CastStreams::segmentArguments(job.file, job.index, job.audio, folder, job.plan.segments, job.plan.video);
        auto running =
            FFmpeg::output(*program, std::move(arguments), std::nullopt, CastStreams::segmentTimeout, *job.clock);
        const auto result = co_await std::move(running);
        if (result.status.succeeded()) {
            auto closing = onPool(job.blocking.get(), [&folder] { return closedSegment(folder); });
            const fs::path made = co_await std::move(closing);
            segment = HttpOpenFile::open(made);
        }
        // A failed run, a file that could not be opened and an empty file all end up here as the
        // same error.
        if (!segment || segment->size() == 0)
            throw CastStreamFailure(CastStreamError::segmentFailed);
    } catch (...) {
        // The error is kept and thrown again below, because the clean-up has to co_await and a
        // handler may not.
        failure = std::current_exception();
    }
    // The open segment outlives its name: removing the job folder only unlinks it.
    bool removed = false;
    try {
        auto removing = onPool(job.blocking.get(), [&folder] { return removeFolder(folder); });
        removed = co_await std::move(removing);
    } catch (const std::exception&) {
    }
    // If the pool could not do it, the folder is removed on this thread instead.
    if (!removed)
        removeFolder(folder);
    if (failure)
        std::rethrow_exception(failure);
    co_return segment;
}

// One segment's run; its place goes back when the segment is made, before its waiters hear of it, so that their
// read-ahead may take it.
asio::awaitable<std::shared_ptr<HttpOpenFile>>
prepareSegment(SegmentJob job, [[maybe_unused]] std::optional<ConversionLimiter::Slot> place) {
    // `job` lives in this coroutine's frame, which covers the reference `makeSegment` holds.
    // `place` is never read: being a parameter is what keeps it held during the run.
    auto making = makeSegment(job);
    co_return co_await std::move(making);
}

std::string_view errorName(CastStreamError error) {
    switch (error) {
    case CastStreamError::unknownDuration: return "The video's duration is unknown.";
    case CastStreamError::noSuchSegment: return "The video has no such segment.";
    case CastStreamError::missingFFmpeg: return "FFmpeg is missing.";
    case CastStreamError::segmentFailed: return "FFmpeg did not make the segment.";
    }
    // Reached only by a value outside the enumeration.
    return "The Cast stream failed.";
}

}  // namespace

CastStreamFailure::CastStreamFailure(CastStreamError error)
    : std::runtime_error(std::string(errorName(error))), error_(error) {}

CastStreams::CastStreams(std::shared_ptr<ThreadPool> blocking, Clock& clock)
    : state_(std::make_shared<State>(std::move(blocking), clock)) {}

CastStreams::~CastStreams() = default;

std::size_t CastStreams::preparationsStarted() const { return state_->started.load(); }

// The parameters are taken by value because the coroutine may still be suspended when the caller's
// own variables are gone. Two callers asking for the same new file at once can both miss the cache
// and both do the work; the later result then replaces the earlier one.
asio::awaitable<CastStream> CastStreams::plan(fs::path file, ConversionLimiter* limiter, std::string client) {
    auto stamping = onPool(state_->blocking.get(), [&file] { return SubtitleExtraction::fileStamp(file); });
    const std::string key = co_await std::move(stamping);
    {
        // The block releases the lock before the next co_await, since the coroutine may resume on
        // another thread and a mutex must be unlocked by the thread that locked it.
        const std::lock_guard lock(state_->mutex);
        if (const auto found = state_->plans.find(key); found != state_->plans.end())
            co_return found->second;
    }
    // Taken only after the cache missed, so a known plan is given even to a client at its limit.
    // It is held until this coroutine ends, which covers reading the cues too.
    std::optional<ConversionLimiter::Slot> place;
    if (limiter)
        place = limiter->acquire(client);
    auto measuring = videoDuration(file, state_->blocking.get(), state_->clock);
    const auto duration = co_await std::move(measuring);
    if (!duration)
        throw CastStreamFailure(CastStreamError::unknownDuration);
    auto reading = onPool(state_->blocking.get(), [&file] { return MatroskaCues::load(file); });
    const auto cues = co_await std::move(reading);
    // Without cues there is neither codec nor keyframes, which leads to the encode plan.
    auto made = cues ? CastStream::plan(cues->videoCodec, cues->keyframes, *duration)
                     : CastStream::plan(std::nullopt, std::nullopt, *duration);
    const std::lock_guard lock(state_->mutex);
    state_->plans.insert_or_assign(key, made);
    co_return made;
}

asio::awaitable<std::shared_ptr<HttpOpenFile>> CastStreams::segment(std::int64_t index, fs::path file,
                                                                    std::optional<int> audio,
                                                                    ConversionLimiter* limiter, std::string client) {
    auto stamping = onPool(state_->blocking.get(), [&file] { return SubtitleExtraction::fileStamp(file); });
    const std::string planKey = co_await std::move(stamping);
    auto planning = plan(file, limiter, client);
    const CastStream stream = co_await std::move(planning);
    // The sign is tested first, so the cast cannot turn a negative index into a large one. A plan
    // of 4 segments accepts 0 to 3.
    if (index < 0 || static_cast<std::uint64_t>(index) >= stream.segments.size())
        throw CastStreamFailure(CastStreamError::noSuchSegment);

    const auto executor = co_await asio::this_coro::executor;
    // A kept segment, the running run, or a new one. A new one needs a place: without one the asked segment
    // throws, the read-ahead gives nothing.
    enum class Need { asked, readAhead };
    const auto preparationFor = [this, &planKey, &audio, &file, &stream, &executor, limiter, &client](std::size_t at,
                                                                                                      Need need) {
        // Audio stream 1 and segment 3 give the stamp followed by "|1|3"; no sound gives "|-1|3",
        // which stays apart from audio stream 0.
        const std::string key = planKey + "|" + number::integer(audio.value_or(-1)) + "|" + number::integer(at);
        // This lambda refers to the caller's locals, so it may be called only while they exist.
        // The run it returns gets copies in `SegmentJob`.
        return state_->segments.run(key, {}, executor, [&]() -> std::optional<Segments::Job> {
            std::optional<ConversionLimiter::Slot> place;
            if (limiter) {
                // `acquire` throws when there is no place, so only a read-ahead can come out empty
                // below.
                place = need == Need::asked ? std::optional(limiter->acquire(client)) : limiter->tryAcquire(client);
                if (!place)
                    return std::nullopt;
            }
            ++state_->started;
            return prepareSegment(SegmentJob{file, at, audio, stream, state_->blocking, &state_->clock},
                                  std::move(place));
        });
    };

    const auto position = static_cast<std::size_t>(index);
    // For the asked segment the lambda returns a job or throws, never nothing, so the result is
    // used unchecked.
    const auto preparation = preparationFor(position, Need::asked);
    auto made = preparation->outcome();
    auto segment = co_await std::move(made);
    // Started after the wait, when the finished run has given its place back, so a client allowed
    // a single place can still read ahead. The result is dropped here: the run goes on for the
    // cache and for a later request.
    if (position + 1 < stream.segments.size())
        preparationFor(position + 1, Need::readAhead);
    co_return segment;
}

std::vector<std::string> CastStreams::segmentArguments(const fs::path& file, std::size_t index,
                                                       std::optional<int> audio, const fs::path& jobFolder,
                                                       const std::vector<CastStream::Segment>& segments,
                                                       CastStream::Video video) {
    // An index outside the plan throws std::out_of_range.
    const auto& segment = segments.at(index);
    const double end = segment.start + segment.duration;
    const bool copy = video == CastStream::Video::copy;
    std::vector<std::string> arguments = {"-nostdin", "-v", "error"};
    const auto add = [&arguments](std::initializer_list<std::string> more) {
        arguments.insert(arguments.end(), more.begin(), more.end());
    };
    if (copy) {
        // Lands on the keyframe the cut was made at, not on the one before it.
        const double seek = index == 0 ? 0 : segment.start + 0.2;
        // An input option, so it has to stand before the input. The seek aims 0.2 s behind the
        // cut, and an accurate one would drop the decoded sound between the keyframe and that
        // point.
        add({"-noaccurate_seek"});
        const auto input = FFmpeg::localInput(file, seek);
        arguments.insert(arguments.end(), input.begin(), input.end());
        // Reading goes past the cut so that the segment muxer meets the next keyframe and closes
        // "0.ts" there. For a segment from 8 to 15 s, reading stops at 15.5 and the piece ends at
        // 15; the rest falls into a further piece that nobody opens.
        add({"-to", number::fixed(end + 0.5, 3)});
    } else {
        const auto input = FFmpeg::localInput(file, segment.start);
        arguments.insert(arguments.end(), input.begin(), input.end());
        add({"-to", number::fixed(end, 3)});
    }
    add({"-map", "0:v:0"});
    // The question mark makes the stream optional: if the file lacks it, the segment is made
    // without sound instead of failing.
    if (audio)
        add({"-map", "0:a:" + number::integer(*audio) + "?"});
    if (copy) {
        add({"-c:v", "copy"});
    } else {
        const auto encoder = h264EncoderArguments();
        arguments.insert(arguments.end(), encoder.begin(), encoder.end());
        // `n_forced` starts at 0 in each run, so the first frame meets the expression and becomes
        // a keyframe. The playlist declares its segments independent, which relies on that.
        add({"-profile:v", "high", "-b:v", "6000k", "-maxrate", "8000k", "-bufsize", "12000k", "-vf", "format=yuv420p",
             "-force_key_frames",
             "expr:gte(t,n_forced*" + number::integer(static_cast<int>(CastStream::encodeLength)) + ")"});
    }
    // Sound is encoded again in both modes, even where the video is copied.
    if (audio)
        add({"-c:a", "aac", "-b:a", "192k", "-ac", "2"});
    if (copy) {
        // The segment muxer's pattern expands "%"; our folder names must stay as they are.
        std::string folder = jobFolder.string();
        // "a%b" becomes "a%%b". The search moves on by two, past both signs, or it would find the
        // second one and never end.
        for (auto at = folder.find('%'); at != std::string::npos; at = folder.find('%', at + 2))
            folder.insert(at, "%");
        // With -copyts the cut times are the source's own: the absolute end, not the duration, ends the first piece.
        add({"-f", "segment", "-segment_times", number::fixed(end, 3), "-segment_format", "mpegts", "-reset_timestamps",
             "0", "-muxdelay", "0", "file:" + folder + "/%d.ts"});
    } else {
        // This muxer takes the name literally, so "%" is not doubled here. The "file:" prefix
        // keeps a colon in the path from being read as a protocol.
        add({"-muxdelay", "0", "-f", "mpegts", "file:" + (jobFolder / "0.ts").string()});
    }
    return arguments;
}

fs::path CastStreams::workRoot() {
    const auto root = Paths::runtimeHome() / "Vistagon-cast";
    Paths::createPrivateFolder(root);
    return root;
}

void CastStreams::removeStaleFolders(const fs::path& root, long self) {
    std::error_code error;
    fs::directory_iterator entries(root, error);
    if (error)
        return;
    for (const auto& entry : entries) {
        const auto identifier = processIdentifier(entry.path().filename().string());
        if (!identifier || *identifier == self)
            continue;
        // Signal 0 delivers nothing and only tests whether the process exists. Only ESRCH proves
        // that it is gone; another error, such as EPERM for another user's process, keeps the
        // folder. An identifier that has since been reused keeps it as well, until that process
        // ends.
        if (::kill(static_cast<pid_t>(*identifier), 0) == 0 || errno != ESRCH)
            continue;
        // remove_all takes a symbolic link itself away and never descends through one.
        std::error_code ignored;
        fs::remove_all(entry.path(), ignored);
    }
}

}  // namespace vistagon
