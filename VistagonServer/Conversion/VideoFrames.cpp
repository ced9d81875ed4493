/*
 * Makes and caches JPEG stills from a video at a given time and width. frame() rounds the request
 * to a key and asks the keyed jobs for it, which call makeFrame and through it the producer when
 * there is no kept frame. The standard producer tries the in-process decoder first, then treats
 * the source as a copied DVD, and finally gives the file or link to FFmpeg. Blocking work goes to
 * a small pool, and the state is shared so that running productions can outlast the VideoFrames
 * object.
 */
#include "VistagonServer/Conversion/VideoFrames.h"

#include <algorithm>
#include <exception>
#include <type_traits>
#include <utility>

#include <boost/url/parse.hpp>

#include "Platform/KeyedJobs.h"
#include "Platform/Text.h"
#include "Platform/ThreadPool.h"
#include "VistagonServer/Conversion/DVDTitleStream.h"
#include "VistagonServer/Conversion/FFmpeg.h"
#include "VistagonServer/Conversion/detail/MovieFrameDecoder.h"
#include "VistagonServer/Media/DVDVideo.h"
#include "VistagonServer/Media/Movie.h"
#include "VistagonServer/Media/TrackChoices.h"

namespace vistagon {

namespace fs = std::filesystem;

namespace {

/// Workers of a frame cache's own pool: decoding and reading discs block, so they stay off the event loops.
constexpr std::size_t workerCount = 2;

/// `work()` on `pool`; resumes on the awaiting coroutine's executor. Whatever the work throws (running out of
/// memory) gives an empty result.
template <typename Work>
asio::awaitable<std::invoke_result_t<Work&>> onWorker(ThreadPool& pool, Work work) {
    using Result = std::invoke_result_t<Work&>;
    // The catch sits inside the job, so a failure comes back as an ordinary empty value. For
    // decoding that means trying FFmpeg next; for the disc reader it means the same as "no disc".
    auto job = pool.run([work = std::move(work)]() mutable -> Result {
        try {
            return work();
        } catch (...) {
            return Result{};
        }
    });
    co_return co_await std::move(job);
}

// Expects the form extension() returns: lower case and without the dot.
bool decodesInProcess(const std::string& extension) {
    return extension == "mp4" || extension == "m4v" || extension == "mov";
}

/// What a copied DVD feeds FFmpeg: nothing when the source is no disc; an empty text when it is one without a
/// usable title or bytes.
std::optional<std::string> discInput(const fs::path& source, double time, TrackChoices& choices) {
    const auto video = DVDVideo::load(source);
    if (!video)
        return std::nullopt;
    // Stays empty when no choice is stored or it cannot be read, and title() is then asked without
    // a number.
    std::optional<std::int64_t> number;
    try {
        if (const auto choice = choices.choice(source))
            number = choice->first.title;
    } catch (const std::exception&) {
        // An unreadable choice file leaves the main title.
    }
    const auto title = video->title(number);
    if (!title)
        return std::string();
    DVDTitleStream::Reader reader(*title);
    try {
        // Reading starts at the byte offset for the wanted time, so FFmpeg can take the first
        // picture it decodes from this limited stretch and needs no seek.
        const auto bytes = reader.read(title->offset(time), VideoFrames::discFeedLength);
        reader.close();
        return std::string(bytes.begin(), bytes.end());
    } catch (const std::exception&) {
        return std::string();
    }
}

// Returns nothing for a failed launch, an unsuccessful exit, or a successful exit without output.
// Exceptions other than ChildProcessError pass through to makeFrame, which treats standard ones as
// a missing frame.
asio::awaitable<std::optional<std::string>> runFFmpeg(fs::path program, std::vector<std::string> arguments,
                                                      std::optional<std::string> input, Clock& clock) {
    try {
        auto run = FFmpeg::output(std::move(program), std::move(arguments), std::move(input),
                                  VideoFrames::ffmpegTimeout, clock);
        auto result = co_await std::move(run);
        if (result.status.succeeded() && !result.output.empty())
            co_return std::move(result.output);
    } catch (const ChildProcessError&) {
    }
    co_return std::nullopt;
}

// A production that made no frame: its waiters get nothing, and the next request tries again.
struct NoFrame {};

}  // namespace

// Owned jointly by the VideoFrames object and by each running makeFrame. Members are destroyed in
// reverse order, so the jobs and the producer go before the pool that the producer refers to.
struct VideoFrames::State {
    /// Set when the frames are made by `produce`; ends with the last production.
    std::unique_ptr<ThreadPool> pool;
    Producer producer;
    /// The last 120 frames, and the productions of others.
    KeyedJobs<Key, std::string> frames{maximumCount};
};

namespace {

// Holding the state by value keeps the producer and its pool alive until this production ends,
// even if the VideoFrames object is gone by then.
asio::awaitable<std::string> makeFrame(std::shared_ptr<VideoFrames::State> state, VideoFrames::Key key) {
    std::optional<std::string> bytes;
    try {
        auto making = state->producer(key);
        bytes = co_await std::move(making);
    } catch (const std::exception&) {
        bytes.reset();
    }
    // Absence is reported by throwing because a returned value would count as a finished frame;
    // frame() turns the exception back into an empty result.
    if (!bytes)
        throw NoFrame();
    co_return std::move(*bytes);
}

}  // namespace

// Negative times count as 0, and the integer division puts all seconds of one bucket under the
// same key, so nearby requests share a frame. Width is part of the key, and its range is checked
// only in produce.
VideoFrames::Key VideoFrames::Key::make(std::string source, std::int64_t seconds, std::int64_t width) {
    return Key{std::move(source), std::max<std::int64_t>(seconds, 0) / bucketLength, width};
}

VideoFrames::VideoFrames(Clock& clock, TrackChoices& choices) : state_(std::make_shared<State>()) {
    // The pool has to exist before the producer below captures a reference to it. The producer
    // does not own the state, which would otherwise keep itself alive in a cycle. The clock and
    // the choices are also held by reference, so they must outlive every running production, not
    // just this object.
    state_->pool = std::make_unique<ThreadPool>(workerCount);
    state_->producer = [&clock, &choices, &pool = *state_->pool](Key key) {
        return produce(std::move(key), clock, choices, pool);
    };
}

// No pool is created here; a supplied producer has to arrange its own threads for blocking work.
VideoFrames::VideoFrames(Producer producer) : state_(std::make_shared<State>()) {
    state_->producer = std::move(producer);
}

// Releases only this object's share of the state; unfinished productions keep theirs.
VideoFrames::~VideoFrames() = default;

asio::awaitable<std::optional<std::string>> VideoFrames::frame(std::string source, std::int64_t seconds,
                                                               std::int64_t width) {
    auto key = Key::make(std::move(source), seconds, width);
    // The job captures copies of the state pointer and the key, so it depends on neither this
    // object nor this coroutine's locals.
    auto making = state_->frames.value(key, {}, [state = state_, key] { return std::optional(makeFrame(state, key)); });
    try {
        co_return co_await std::move(making);
    } catch (const NoFrame&) {
        co_return std::nullopt;
    }
}

bool VideoFrames::isCached(const Key& key) const { return state_->frames.isKept(key); }

std::size_t VideoFrames::cachedCount() const { return state_->frames.keptCount(); }

asio::awaitable<std::optional<std::string>> VideoFrames::produce(Key key, Clock& clock, TrackChoices& choices,
                                                                 ThreadPool& pool) {
    // The width is rejected before any file is opened or process started.
    if (key.width < 1 || key.width > maximumWidth)
        co_return std::nullopt;
    const double time = key.time();
    const auto file = localFile(key.source);
    const auto kind = extension(key.source);
    if (file && decodesInProcess(kind)) {
        // The lambda owns copies of what it needs because it runs on a pool thread.
        const auto decode = [path = *file, time, width = key.width] { return decodedFrame(path, time, width); };
        auto decoded = co_await onWorker(pool, decode);
        // A failed decode is not final: the same file goes on to FFmpeg, which may handle a codec
        // the decoder does not.
        if (decoded)
            co_return decoded;
    }
    auto program = FFmpeg::executable();
    if (!program)
        co_return std::nullopt;
    // Only a local path without a known video MIME type is examined as a disc, so ordinary video
    // files skip the disc reads.
    if (file && !Movie::mimeType(*file)) {
        const auto read = [path = *file, time, &choices] { return discInput(path, time, choices); };
        auto input = co_await onWorker(pool, read);
        if (input) {
            // Empty text means a disc was recognised but gave no usable bytes, so production stops
            // here. No value at all means it was not a disc, and the path goes to FFmpeg below.
            if (input->empty())
                co_return std::nullopt;
            // This branch always returns, so the program path moved here is not moved a second
            // time below.
            auto discRun = runFFmpeg(std::move(*program), discArguments(key.width), std::move(input), clock);
            co_return co_await std::move(discRun);
        }
    }
    auto fileRun = runFFmpeg(std::move(*program), arguments(key.source, static_cast<std::int64_t>(time), key.width),
                             std::nullopt, clock);
    co_return co_await std::move(fileRun);
}

std::optional<std::string> VideoFrames::decodedFrame(const fs::path& file, double seconds, std::int64_t width) {
    // Repeated from produce because this function can also be called directly; it precedes the
    // narrowing of the width to int.
    if (width < 1 || width > maximumWidth)
        return std::nullopt;
    const auto bitmap = detail::MovieFrameDecoder::frame(file, seconds, static_cast<int>(width));
    if (!bitmap)
        return std::nullopt;
    return detail::encodeJPEG(*bitmap, jpegQuality);
}

namespace {

// The -2 lets FFmpeg derive the height from the aspect ratio and round it to an even number: at
// width 320, a 1920x1080 picture becomes 320x180 and a 1920x800 one becomes 320x134. The single
// JPEG goes to standard output, where runFFmpeg collects it.
std::vector<std::string> pictureOutput(std::int64_t width) {
    return {"-frames:v", "1",     "-an",  "-sn", "-vf",   "scale=" + std::to_string(width) + ":-2", "-f", "image2pipe",
            "-c:v",      "mjpeg", "-q:v", "5",   "pipe:1"};
}

}  // namespace

// Order matters: the whitelist, format and -ss apply to the input only because they stand before
// -i. Placing -ss there makes FFmpeg seek in the input instead of decoding everything up to that
// time.
std::vector<std::string> VideoFrames::arguments(const std::string& source, std::int64_t seconds, std::int64_t width) {
    std::vector<std::string> result = {"-nostdin", "-v", "error"};
    if (const auto file = localFile(source)) {
        // Nothing a file names (a playlist's entries, a reference) may reach beyond local files.
        result.insert(result.end(), {"-protocol_whitelist", "file,pipe"});
        if (const auto format = FFmpeg::demuxer(*file))
            result.insert(result.end(), {"-f", *format});
        result.insert(result.end(), {"-ss", std::to_string(seconds), "-i", FFmpeg::inputName(*file)});
    } else {
        // A link of any kind, not only a playlist, is read over the web and nothing else.
        result.insert(result.end(), {"-protocol_whitelist", "http,https,tcp,tls,crypto", "-ss", std::to_string(seconds),
                                     "-i", source});
    }
    const auto output = pictureOutput(width);
    result.insert(result.end(), output.begin(), output.end());
    return result;
}

std::vector<std::string> VideoFrames::discArguments(std::int64_t width) {
    // There is no -ss because the fed bytes already begin near the wanted time. The -nostdin
    // option turns off interactive commands only, so pipe:0 can still be read as the input.
    std::vector<std::string> result = {"-nostdin", "-v", "error", "-f", "mpeg", "-i", "pipe:0"};
    const auto output = pictureOutput(width);
    result.insert(result.end(), output.begin(), output.end());
    return result;
}

std::optional<fs::path> VideoFrames::localFile(const std::string& source) {
    if (source.empty())
        return std::nullopt;
    // Tested before any URL parsing, so an absolute path is taken literally and "/a%20b.mp4" keeps
    // its percent sign.
    if (source.front() == '/')
        return fs::path(source);
    const auto url = boost::urls::parse_absolute_uri(source);
    if (!url)
        return fs::path(source);  // a relative path
    if (text::lowercased(url->scheme()) != "file")
        return std::nullopt;
    // A file URL counts as local only with an empty host or "localhost"; one naming another
    // machine is handled as a link.
    const auto host = url->host();
    if (!host.empty() && text::lowercased(host) != "localhost")
        return std::nullopt;
    return fs::path(url->path());
}

// For a link only the URL's path is examined, so a query does not disturb the result: path
// "/Clip.MP4" with query "a=1" gives "mp4".
std::string VideoFrames::extension(const std::string& source) {
    fs::path path;
    if (const auto file = localFile(source))
        path = *file;
    else if (const auto url = boost::urls::parse_uri(source))
        path = url->path();
    const auto dotted = path.extension().string();
    // The empty case is handled separately because substr(1) on empty text throws.
    return dotted.empty() ? std::string() : text::lowercased(std::string_view(dotted).substr(1));
}

}  // namespace vistagon
