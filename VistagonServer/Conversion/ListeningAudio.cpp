/*
 * Serves the sound of a link, a file or a DVD title as raw PCM, decoded by one FFmpeg per
 * response. The `response` taking a `ListeningSound` picks the argument builder for the source,
 * and the other overload packs the result into a `Listening` for the body. `produce` then starts
 * FFmpeg and passes its output on to the client. For a DVD title a second coroutine, `feed`,
 * writes the disc's data into FFmpeg's input at the same time.
 */
#include "VistagonServer/Conversion/ListeningAudio.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "Platform/ChildProcess.h"
#include "Platform/Http/HttpError.h"
#include "Platform/Http/ResponseBodyWriter.h"
#include "Platform/NumberFormat.h"
#include "VistagonServer/Conversion/ConversionLimiter.h"
#include "VistagonServer/Conversion/DVDTitleStream.h"
#include "VistagonServer/Conversion/DeadlineBodyWriter.h"
#include "VistagonServer/Conversion/FFmpeg.h"
#include "VistagonServer/VistagonLog.h"

namespace vistagon {

namespace asio = boost::asio;

namespace {

/// From here on a file is sought rather than decoded from its start.
constexpr double seekThreshold = 3;

// FFmpeg applies options to the next file named, so the output options must follow the whole input
// part.
std::vector<std::string> withOutput(std::vector<std::string> input) {
    const auto output = ListeningAudio::outputArguments();
    input.insert(input.end(), output.begin(), output.end());
    return input;
}

// The stream id of a DVD audio track as FFmpeg's MPEG demuxer names it: private stream 1 ids (AC-3, DTS, LPCM,
// below 0xC0) as they are, MPEG audio with 0x100 added.
std::string discStreamSpecifier(const std::optional<MediaTrack>& track) {
    if (!track)
        return "0:a:0";
    // 192 is 0xC0, where MPEG audio begins: track 128 gives "0:i:0x80", track 192 gives
    // "0:i:0x1c0".
    const auto number = track->number < 192 ? track->number : (track->number | 0x100);
    return fmt::format("0:i:0x{:x}", number);
}

// All that a body needs after the request's handler has returned. A set `title` means that FFmpeg
// reads the disc's data from its standard input.
struct Listening {
    std::filesystem::path executable;
    std::vector<std::string> arguments;
    std::optional<DVDVideo::Title> title;
    double start = 0;
    std::optional<std::chrono::milliseconds> writeTimeout;
};

// Holding `child` keeps the raw pointer in the writer valid for as long as the feed runs.
asio::awaitable<void> feed(std::shared_ptr<ChildProcess> child, DVDVideo::Title title, std::int64_t position) {
    try {
        co_await DVDTitleStream::feed(std::move(title), position,
                                      [raw = child.get()](std::string_view bytes) { return raw->writeInput(bytes); });
    } catch (...) {
        // FFmpeg gone or the listener left: the feed simply stops.
    }
    // Reached after success and failure alike: without the end of input FFmpeg would go on waiting
    // for data and never end its output.
    child->closeInput();
}

asio::awaitable<void> produce(std::shared_ptr<const Listening> listening, ResponseBodyWriter& client) {
    DeadlineBodyWriter body(client, listening->writeTimeout);
    const auto executor = co_await asio::this_coro::executor;
    ChildProcessOptions options;
    options.pipeInput = listening->title.has_value();
    options.pipeOutput = true;
    auto child = std::make_shared<ChildProcess>(executor, SystemClock::shared(), listening->executable,
                                                listening->arguments, std::move(options));
    // Runs beside the reading loop, since FFmpeg stops taking input once its output pipe is full.
    // The feed starts at the same cell that `discArguments` measures its offset from; the two must
    // agree or the sound is shifted.
    if (listening->title)
        asio::co_spawn(executor, feed(child, *listening->title, listening->title->cellStart(listening->start).start),
                       asio::detached);
    std::uint64_t sent = 0;
    try {
        for (;;) {
            const auto chunk = co_await child->readOutput(ListeningAudio::readSize);
            if (chunk.empty())
                break;
            co_await body.write(chunk);
            sent += chunk.size();
        }
    } catch (...) {
        // The listener left: FFmpeg goes with it, and nothing is logged.
        child->requestTermination();
        // Passed on so that the server sees an aborted body, not a complete one.
        throw;
    }
    // The output can end before the process has exited, in which case there is no status yet.
    const auto status = child->exitStatus();
    const std::string state = status ? fmt::format("status {}", status->signal != 0 ? status->signal : status->exitCode)
                                     : std::string("running");
    VistagonLog::serving().notice("Listening sound from {} s ended after {:.1f} s, FFmpeg {}",
                                  static_cast<long long>(listening->start),
                                  static_cast<double>(sent) / ListeningAudio::bytesPerSecond, state);
    child->requestTermination();
}

}  // namespace

// The result has no header, so the client must know the format: 48,000 samples × 2 channels × 2
// bytes make 192,000 bytes a second. `bytesPerSecond`, used for the log, has to match.
std::vector<std::string> ListeningAudio::outputArguments() {
    return {"-vn", "-sn", "-ac", "2", "-ar", "48000", "-c:a", "pcm_s16le", "-f", "s16le", "pipe:1"};
}

double ListeningAudio::startOffset(const HttpRequest& request) {
    const auto text = request.queryValue("from");
    if (!text)
        return 0;
    double value = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    // The whole text must be a number: "12.5" is taken, "12.5s" and "-3" start from 0.
    // `from_chars` also reads "inf" and "nan", hence the check for a finite value.
    if (error != std::errc() || end != text->data() + text->size() || !std::isfinite(value) || value < 0)
        return 0;
    return value;
}

std::vector<std::string> ListeningAudio::fileArguments(const std::filesystem::path& file,
                                                       const std::optional<MediaTrack>& track, double start) {
    const auto map = "0:a:" + std::to_string(track ? track->ordinal : 0);
    // Only the file itself may be opened, whatever its name looks like.
    const auto input = FFmpeg::inputName(file);
    // After "-ss" follows "-i", FFmpeg decodes from the beginning and drops what comes before
    // `start`, which is cheap for 2.5 s. For 90 s the order below jumps there first.
    if (start < seekThreshold)
        return withOutput({"-nostdin", "-v", "error", "-protocol_whitelist", "file,pipe", "-i", input, "-ss",
                           number::fixed(start, 3), "-map", map});
    return withOutput({"-nostdin", "-v", "error", "-protocol_whitelist", "file,pipe", "-ss", number::fixed(start, 3),
                       "-i", input, "-map", map});
}

std::vector<std::string> ListeningAudio::discArguments(const DVDVideo::Title& title,
                                                       const std::optional<MediaTrack>& track, double start) {
    const auto cell = title.cellStart(start);
    // Data is fed from the cell's start, so FFmpeg skips just the rest: for 100 s in a cell
    // starting at 96 s that is 4 s.
    const double offset = std::max(0.0, start - cell.time);
    // The "-ss" comes after the input because a pipe can't be sought. "-nostdin" is left out here,
    // as standard input carries the disc's data.
    return withOutput({"-v", "error", "-fflags", "+genpts", "-f", "mpeg", "-i", "pipe:0", "-map",
                       discStreamSpecifier(track), "-ss", number::fixed(offset, 3)});
}

std::vector<std::string> ListeningAudio::linkArguments(std::string_view link, double start) {
    std::vector<std::string> arguments{
        "-nostdin", "-v", "error", "-rw_timeout", "10000000", "-protocol_whitelist", "http,https,tcp,tls,crypto"};
    if (start > 0)
        arguments.insert(arguments.end(), {"-ss", number::fixed(start, 3)});
    arguments.insert(arguments.end(), {"-i", std::string(link), "-map", "0:a:0"});
    return withOutput(std::move(arguments));
}

HttpResponse ListeningAudio::response(const HttpRequest& request, std::vector<std::string> arguments,
                                      std::optional<DVDVideo::Title> title, double start, ConversionLimiter* limiter) {
    auto executable = FFmpeg::executable();
    // Checked before admission, so a missing FFmpeg takes up no conversion place.
    if (!executable)
        throw HttpError(503);
    auto admission = ConversionLimiter::admit(limiter, request);
    auto listening = std::make_shared<const Listening>(
        Listening{std::move(*executable), std::move(arguments), std::move(title), start, admission.writeTimeout});
    HttpResponse response(200);
    response.headers.add("Content-Type", contentType);
    response.headers.add("Cache-Control", "no-store");
    response.body =
        HttpProducedBody{[listening](ResponseBodyWriter& body) { return produce(listening, body); }, std::nullopt};
    // Owns the conversion place until the response is released.
    response.onRelease([slot = std::move(admission.slot)] {});
    return response;
}

HttpResponse ListeningAudio::streamResponse(const HttpRequest& request, std::string_view link,
                                            ConversionLimiter* limiter) {
    // Used twice: for FFmpeg's arguments and for the log line at the end.
    const double start = startOffset(request);
    return response(request, linkArguments(link, start), std::nullopt, start, limiter);
}

HttpResponse ListeningAudio::response(const HttpRequest& request, const ListeningSound& sound) {
    if (const auto* stream = std::get_if<ListeningSound::Stream>(&sound.source))
        return streamResponse(request, stream->link);
    const auto& file = std::get<ListeningSound::File>(sound.source);
    const double start = startOffset(request);
    // A file with a DVD title is read cell by cell through the pipe; other files FFmpeg opens
    // itself.
    if (file.tracks && file.tracks->dvdTitle)
        return response(request, discArguments(*file.tracks->dvdTitle, file.track, start), file.tracks->dvdTitle,
                        start);
    return response(request, fileArguments(file.url, file.track, start), std::nullopt, start);
}

}  // namespace vistagon
