#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Platform/Http/HttpRequest.h"
#include "Platform/Http/HttpResponse.h"
#include "VistagonServer/Conversion/DVDTitleStream.h"

namespace vistagon {

class ConversionLimiter;

/// Byte-range responses for a stream FFmpeg makes on the fly. A converted stream has no real size, so an estimated
/// one is announced, a requested offset maps to a proportional playing time, a fresh FFmpeg starts there for every
/// range, and its output is cut, or padded with MPEG-TS null packets, to exactly the range's length.
struct TranscodedStream {
    /// FFmpeg's arguments (without the program name) for a stream from `start` seconds, written as MPEG-TS to
    /// standard output.
    using Arguments = std::function<std::vector<std::string>(double start)>;
    /// Fills FFmpeg's standard input from `start` seconds (copied DVDs); FFmpeg's input is closed when it ends.
    using Input = std::function<boost::asio::awaitable<void>(DVDTitleStream::AsyncSink write, double start)>;

    static constexpr std::size_t readSize = 64 * 1024;
    static constexpr std::size_t packetSize = 188;
    static constexpr std::size_t paddingPackets = 350;
    /// A range never starts later than this many seconds before the end.
    static constexpr double endMargin = 10;

    /// The response for `request`: 206 with Content-Range for a partial range, else 200, with "Accept-Ranges" and
    /// a producer body of the range's length. The caller adds its own headers but keeps `release`, which runs
    /// `onCompleted` exactly once when the server is done with the response: after the body, when the client left
    /// (FFmpeg is then ended with SIGTERM), for HEAD (which starts nothing) and when the response is dropped unsent.
    /// An empty `input` gives FFmpeg the null device as standard input. With `limiter`, a request other than HEAD
    /// takes a place for the client's address first and holds it until the same moment, and a client that leaves a
    /// write waiting for the limiter's write time-out loses the connection.
    /// Throws `HttpError` 503 without FFmpeg, 503 with "Retry-After" when the limiter is full, 416 for a range
    /// that `size` cannot satisfy; `onCompleted` is not called then. The producer runs on the connection's
    /// executor and only suspends; its FFmpeg logs to the Serving category.
    static HttpResponse response(const HttpRequest& request, std::int64_t size, double duration, Arguments arguments,
                                 Input input, std::function<void()> onCompleted, ConversionLimiter* limiter = nullptr);

    /// Where a range from byte `first` starts playing: proportional to the offset, never before 0 or later than
    /// `endMargin` before the end; 0 for a size that is not positive or a time that is not finite.
    static double startTime(std::int64_t first, std::int64_t size, double duration);

    /// One MPEG-TS packet of the null PID, payload only: 47 1F FF 10 and 184 bytes of FF.
    static std::string_view nullPacket();
    /// `paddingPackets` null packets in a row.
    static std::string_view paddingBlock();
};

}  // namespace vistagon
