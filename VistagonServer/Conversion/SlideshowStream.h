#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "Platform/Http/HttpRequest.h"
#include "Platform/Http/HttpResponse.h"
#include "Platform/UUID.h"
#include "Platform/UserError.h"
#include "VistagonServer/Conversion/RunningProcesses.h"
#include "VistagonServer/Conversion/ServedPhotos.h"

namespace vistagon {

class ConversionLimiter;
class SleepGuard;

class SlideshowError : public UserError {
public:
    using UserError::UserError;
    /// "The slideshow has stopped.": a closed stream, or one handed to a stopped media server.
    static SlideshowError stopped();
};

/// One TV's endless slideshow video: an MPEG transport stream that FFmpeg encodes from the photo shown now, so a new
/// photo replaces the picture without the TV loading anything. Each open GET gets an encoder (one FFmpeg) of its own,
/// all fed the same current photo five times a second. Thread-safe; closing is final. Always held by `shared_ptr`.
class SlideshowStream : public std::enable_shared_from_this<SlideshowStream> {
public:
    /// The same photo is sent this often: the encoder's 5 frames per second.
    static constexpr std::chrono::milliseconds frameInterval{200};
    /// A frame FFmpeg has not taken after this long (the TV stopped reading) ends the encoder.
    static constexpr std::chrono::seconds sendTimeout{2};
    /// Waits this long after SIGTERM before FFmpeg gets SIGKILL.
    static constexpr std::chrono::seconds terminationGrace{2};
    static constexpr std::size_t readSize = 16384;

    /// Starts nothing; encoders start when a TV connects. Throws `SlideshowError` without FFmpeg.
    explicit SlideshowStream(ServedPhoto photo);
    ~SlideshowStream();
    SlideshowStream(const SlideshowStream&) = delete;
    SlideshowStream& operator=(const SlideshowStream&) = delete;

    const UUID& id() const { return id_; }

    /// Replaces the picture every encoder feeds, from its next frame. Throws `SlideshowError` once closed.
    void show(ServedPhoto photo);
    /// The current photo's JPEG bytes; empty once closed.
    std::string currentFrame() const;
    /// The current photo's title.
    std::string title() const;
    /// Idempotent and final: stops every encoder (SIGTERM, SIGKILL 2 s later); their responses end with FFmpeg.
    void close();
    bool isClosed() const;
    /// Encoders running now.
    std::size_t encoderCount() const;

    /// The slideshow route's answer: 200 with the five streaming headers and an endless body; HEAD starts nothing.
    /// A GET takes a place of `limiter` for its client first (503 with "Retry-After" when there is none), starts its
    /// encoder when its body starts, counts an open stream for its client with `sleepGuard` and reads FFmpeg only as
    /// fast as the TV takes it; a TV that leaves a write waiting `sendTimeout` (or the limiter's shorter write
    /// time-out) loses its stream, and a closed stream fails the body before any video. However the body ends, its
    /// encoder stops and its count and place are given back.
    HttpResponse response(const HttpRequest& request, SleepGuard& sleepGuard, ConversionLimiter* limiter = nullptr);

    /// FFmpeg's arguments: JPEG frames on standard input at 5 per second and silence in, H.264 at 25 fps with a
    /// keyframe each second and AC-3 out, multiplexed at a constant 3000 kbit/s to standard output.
    static std::vector<std::string> encoderArguments();

    class Encoder;

private:
    /// One response's body; the frame holds the stream.
    static boost::asio::awaitable<void> stream(std::shared_ptr<SlideshowStream> self, std::optional<std::string> client,
                                               SleepGuard& sleepGuard, std::chrono::milliseconds writeTimeout,
                                               ResponseBodyWriter& body);
    std::shared_ptr<Encoder> startEncoder(const UUID& id, boost::asio::any_io_executor executor);

    const UUID id_ = UUID::random();
    const std::filesystem::path executable_;
    mutable std::mutex lock_;  // over the photo
    ServedPhoto photo_;
    RunningProcesses<std::shared_ptr<Encoder>> encoders_;
};

}  // namespace vistagon
