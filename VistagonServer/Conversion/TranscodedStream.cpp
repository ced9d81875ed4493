/*
 * Answers byte-range requests for video that FFmpeg converts while it is being sent. response()
 * settles the range, the limiter's admission and the starting time, then stores them in a shared
 * Conversion that the body producer uses later. The producer starts FFmpeg, optionally feeds its
 * input from a second coroutine, and forwards output until the announced length is reached. Output
 * that ends early is padded only if FFmpeg succeeded; otherwise the response fails.
 */
#include "VistagonServer/Conversion/TranscodedStream.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "Platform/ChildProcess.h"
#include "Platform/Http/ByteRange.h"
#include "Platform/Http/HttpError.h"
#include "Platform/Http/ResponseBodyWriter.h"
#include "VistagonServer/Conversion/ConversionLimiter.h"
#include "VistagonServer/Conversion/DeadlineBodyWriter.h"
#include "VistagonServer/Conversion/FFmpeg.h"
#include "VistagonServer/VistagonLog.h"

namespace vistagon {

namespace {

// What one response's producer needs; shared with the task that feeds FFmpeg's input.
struct Conversion {
    std::filesystem::path executable;
    TranscodedStream::Arguments arguments;
    TranscodedStream::Input input;
    std::int64_t first = 0;
    std::int64_t length = 0;
    double start = 0;
    std::optional<std::chrono::milliseconds> writeTimeout;
};

long wholeSeconds(double seconds) { return static_cast<long>(seconds); }

// Ends FFmpeg on every way out of the producer; a child that already exited is left alone.
class StopOnExit {
public:
    explicit StopOnExit(std::shared_ptr<ChildProcess> child) : child_(std::move(child)) {}
    // The guard shares ownership, so the child object still exists when termination is requested,
    // whether the producer returned, threw or was destroyed while suspended.
    ~StopOnExit() { child_->requestTermination(); }
    StopOnExit(const StopOnExit&) = delete;
    StopOnExit& operator=(const StopOnExit&) = delete;

private:
    std::shared_ptr<ChildProcess> child_;
};

// Runs detached beside the producer and may outlast it, so it owns the child and the conversion
// through shared pointers passed by value. The sink can use a raw pointer because the child
// parameter lives in this frame longer than the sink does.
asio::awaitable<void> feedInput(std::shared_ptr<ChildProcess> child, std::shared_ptr<const Conversion> conversion) {
    const DVDTitleStream::AsyncSink sink = [raw = child.get()](std::string_view bytes) {
        return raw->writeInput(bytes);
    };
    try {
        auto feeding = conversion->input(sink, conversion->start);
        co_await std::move(feeding);
    } catch (...) {
        // FFmpeg gone or the response ended: the feed simply stops.
    }
    // Reached after success and failure alike. Without it FFmpeg would see no end of input and
    // could wait for more bytes forever.
    child->closeInput();
}

// The conversion is taken by value and so stays alive across suspensions, but the client writer is
// only referenced and must outlive this coroutine.
asio::awaitable<void> produce(std::shared_ptr<const Conversion> conversion, ResponseBodyWriter& client) {
    DeadlineBodyWriter body(client, conversion->writeTimeout);
    const auto executor = co_await asio::this_coro::executor;
    ChildProcessOptions options;
    // An empty input function converts to false, so a pipe is made only when something will fill
    // it.
    options.pipeInput = static_cast<bool>(conversion->input);
    options.pipeOutput = true;
    auto child = std::make_shared<ChildProcess>(executor, SystemClock::shared(), conversion->executable,
                                                conversion->arguments(conversion->start), std::move(options));
    const StopOnExit stop(child);
    const auto& log = VistagonLog::serving();
    log.notice("FFmpeg converting from {} s for bytes {}-{}", wholeSeconds(conversion->start), conversion->first,
               conversion->first + conversion->length - 1);
    // Feeding has to run alongside the read loop. Awaiting it first could deadlock: FFmpeg stops
    // reading its input once its output pipe is full, and nobody would be draining that pipe.
    if (conversion->input)
        asio::co_spawn(executor, feedInput(child, conversion), asio::detached);

    // One read or write at a time: a slow TV holds FFmpeg back through the full pipe.
    auto remaining = conversion->length;
    while (remaining > 0) {
        auto chunk = co_await child->readOutput(TranscodedStream::readSize);
        if (chunk.empty())
            break;
        // The body must match the announced length exactly, so the last chunk is cut: with 1000
        // bytes remaining, a 65,536-byte chunk shrinks to 1000.
        if (static_cast<std::int64_t>(chunk.size()) > remaining)
            chunk.resize(static_cast<std::size_t>(remaining));
        co_await body.write(chunk);
        remaining -= static_cast<std::int64_t>(chunk.size());
    }
    // The range is complete although FFmpeg may still be producing. Returning here lets the guard
    // end it, and its exit status is not consulted because being stopped early is normal.
    if (remaining == 0)
        co_return;

    const ExitStatus status = co_await child->wait();
    // Output ended short of the range. The status decides whether that is just an overestimated
    // size, which padding covers, or a failed conversion, which padding would disguise as a
    // complete video.
    if (!status.succeeded()) {
        // A child ended by a signal reports the signal's number, as a termination status does.
        const int code = status.signal != 0 ? status.signal : status.exitCode;
        log.error("FFmpeg ended with status {} from {} s, {} of {} bytes sent", code, wholeSeconds(conversion->start),
                  conversion->length - remaining, conversion->length);
        throw HttpError(500, "FFmpeg could not convert the video.");
    }
    const auto padding = TranscodedStream::paddingBlock();
    while (remaining > 0) {
        // The final slice is shortened to fit. The block holds 188 times 350, or 65,800 bytes, so
        // 100,000 missing bytes go out as 65,800 and then 34,200.
        const auto slice = padding.substr(
            0, static_cast<std::size_t>(std::min<std::int64_t>(remaining, static_cast<std::int64_t>(padding.size()))));
        co_await body.write(slice);
        remaining -= static_cast<std::int64_t>(slice.size());
    }
}

}  // namespace

// With a 3600 s video and a size of 1000, byte 500 starts at 1800 s, while byte 999 would be
// 3596.4 s and is held to 3590 s. A video shorter than the margin starts at 0, since its upper
// bound is clamped there.
double TranscodedStream::startTime(std::int64_t first, std::int64_t size, double duration) {
    if (size <= 0)
        return 0;
    const double proportional = static_cast<double>(first) / static_cast<double>(size) * duration;
    const double start = std::min(std::max(0.0, duration - endMargin), std::max(0.0, proportional));
    // An infinite duration with a positive offset passes through both clamps as infinity and is
    // caught here.
    return std::isfinite(start) ? start : 0;
}

std::string_view TranscodedStream::nullPacket() {
    static const std::string packet = [] {
        // Filling with FF first also sets byte 2, which together with 1F in byte 1 forms the
        // 13-bit PID 1FFF. The 10 in byte 3 means payload without an adaptation field.
        std::string bytes(packetSize, '\xFF');
        bytes[0] = '\x47';
        bytes[1] = '\x1F';
        bytes[3] = '\x10';
        return bytes;
    }();
    return packet;
}

std::string_view TranscodedStream::paddingBlock() {
    static const std::string block = [] {
        std::string bytes;
        bytes.reserve(packetSize * paddingPackets);
        for (std::size_t index = 0; index < paddingPackets; ++index)
            bytes += nullPacket();
        return bytes;
    }();
    // The view points into a function-local static that is built once and then left unchanged, so
    // callers can hold it across suspensions and concurrent responses can share it.
    return block;
}

HttpResponse TranscodedStream::response(const HttpRequest& request, std::int64_t size, double duration,
                                        Arguments arguments, Input input, std::function<void()> onCompleted,
                                        ConversionLimiter* limiter) {
    auto executable = FFmpeg::executable();
    if (!executable)
        throw HttpError(503);
    // The range is checked before admission, so a request that cannot be satisfied fails without
    // taking a place. Everything that rejects a request comes before the release callback is
    // attached, which keeps onCompleted from running for a rejected request.
    const auto range = ByteRange::of(request, size);
    auto admission = ConversionLimiter::admit(limiter, request);

    auto conversion = std::make_shared<Conversion>();
    conversion->executable = std::move(*executable);
    conversion->arguments = std::move(arguments);
    conversion->input = std::move(input);
    conversion->first = range.start;
    conversion->length = range.length();
    conversion->start = startTime(range.start, size, duration);
    conversion->writeTimeout = admission.writeTimeout;

    const bool partial = range.kind == ByteRange::Kind::partial;
    HttpResponse response(static_cast<unsigned>(range.status()));
    response.headers = ByteRange::headers(range.start, range.end, size, partial);
    // The server never runs the producer for HEAD, so nothing starts then.
    response.body = HttpProducedBody{[conversion = std::shared_ptr<const Conversion>(std::move(conversion))](
                                         ResponseBodyWriter& body) { return produce(conversion, body); },
                                     static_cast<std::uint64_t>(range.length())};
    // The release runs once however the response ends, also when no producer ever ran; the slot goes with it.
    response.onRelease([onCompleted = std::move(onCompleted), slot = std::move(admission.slot)] {
        // The callback is optional, and calling an empty std::function would throw.
        if (onCompleted)
            onCompleted();
    });
    return response;
}

}  // namespace vistagon
