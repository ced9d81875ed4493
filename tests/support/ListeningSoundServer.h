#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/LoopbackHttp.h"

// A loopback server of listening sound for tests and benchmarks (free of GoogleTest): raw 48 kHz stereo 16-bit PCM
// that starts at the video position of the "from" query item, like the media server's listen answers.
namespace vistagon::test {

/// PCM whose frames name their own video position: frame k (k = position × 48 000) has the left sample k >> 16 and
/// the right sample k & 0xFFFF, so what an output played can be read back as a position.
std::string rampSound(std::int64_t firstFrame, std::int64_t frames);
/// The video position (seconds) of a ramp frame.
double rampPosition(std::int16_t left, std::int16_t right);
/// A click track: 2 ms of full-scale square wave at every whole second of video position, silence between.
std::string clickSound(std::int64_t firstFrame, std::int64_t frames);

class ListeningSoundServer {
public:
    /// How the answers behave; set before the requests it should apply to.
    struct Behaviour {
        enum class Kind { ramp, clicks } kind = Kind::ramp;
        /// Status of the answer; outside 2xx the body is a short text.
        unsigned status = 200;
        /// Sound sent before the body ends (nothing: endless).
        std::optional<double> seconds = std::nullopt;
        /// With `seconds`: keep the connection open without sending after it (a stalled stream), instead of ending.
        bool stallAfter = false;
        /// Bytes added after the last whole frame (an odd-length stream).
        std::size_t trailingBytes = 0;
        /// Each write of the body, in bytes; not a multiple of 4 so frames straddle writes.
        std::size_t chunkBytes = 9999;
    };

    struct Request {
        std::string target;
        std::optional<double> from;
        std::string authorization;
    };

    ListeningSoundServer();
    ~ListeningSoundServer();
    ListeningSoundServer(const ListeningSoundServer&) = delete;
    ListeningSoundServer& operator=(const ListeningSoundServer&) = delete;

    /// "http://127.0.0.1:<port>" followed by `path` (any path answers).
    std::string url(std::string_view path) const;
    void setBehaviour(const Behaviour& behaviour);
    /// While held, answers wait before sending the body's first byte.
    void holdSound(bool hold);
    std::vector<Request> requests() const;
    /// Body bytes written so far, over all answers.
    std::uint64_t bytesSent() const { return bytesSent_.load(); }

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
    std::atomic<std::uint64_t>& bytesSent_;
    std::unique_ptr<LoopbackHttpServer> server_;
};

}  // namespace vistagon::test
