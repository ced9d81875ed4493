#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Platform/Http/HttpRequest.h"
#include "Platform/Http/HttpResponse.h"
#include "VistagonServer/Media/DVDVideo.h"
#include "VistagonServer/Media/MediaTrack.h"
#include "VistagonServer/Media/MediaTracks.h"

namespace vistagon {

class ConversionLimiter;

/// What a listener hears of what a TV plays from this machine: a file with its parsed tracks and chosen audio track
/// (a copied DVD's title when the tracks hold one), or a link read directly.
struct ListeningSound {
    struct File {
        std::filesystem::path url;
        std::optional<MediaTracks> tracks;
        std::optional<MediaTrack> track;
        bool operator==(const File&) const = default;
    };
    struct Stream {
        std::string link;
        bool operator==(const Stream&) const = default;
    };
    using Source = std::variant<File, Stream>;

    Source source;
    bool operator==(const ListeningSound&) const = default;
};

/// The sound of what a TV plays as one endless HTTP body of raw PCM (48 kHz, stereo, signed 16-bit little-endian),
/// made live by FFmpeg; every listener, this machine's and the phones', reads the same format.
struct ListeningAudio {
    /// The same text as the phone protocol's listening format.
    static constexpr std::string_view contentType = "audio/L16;rate=48000;channels=2;endianness=little-endian";
    /// One read of FFmpeg's output, about 0.17 s of sound.
    static constexpr std::size_t readSize = 32768;
    static constexpr int bytesPerSecond = 192'000;

    /// The arguments that end every listening command line: the sound alone as raw s16le on standard output.
    static std::vector<std::string> outputArguments();

    /// The query key "from" in seconds; missing, unreadable, negative, NaN or infinite: 0.
    static double startOffset(const HttpRequest& request);

    /// A local file: below 3 s decoded from the start and cut ("-ss" after the input), from 3 s sought.
    static std::vector<std::string> fileArguments(const std::filesystem::path& file,
                                                  const std::optional<MediaTrack>& track, double start);
    /// A copied DVD's title fed on standard input from the cell that plays at `start`.
    static std::vector<std::string> discArguments(const DVDVideo::Title& title, const std::optional<MediaTrack>& track,
                                                  double start);
    /// A network stream: only network protocols, 10 s per read or write.
    static std::vector<std::string> linkArguments(std::string_view link, double start);

    /// 200 with exactly "Content-Type" and "Cache-Control: no-store" and a chunked body that FFmpeg fills when the
    /// body starts (with `title`, its stream is fed on standard input). Throws `HttpError` 503 without FFmpeg. With
    /// `limiter` a GET takes a conversion place for its client first (503 with "Retry-After" when there is none) and
    /// holds it until the server is done with the response; a listener that leaves a write waiting longer than the
    /// limiter's write time-out loses the connection. The body runs on the connection's executor and ends FFmpeg as
    /// soon as the client is gone.
    static HttpResponse response(const HttpRequest& request, std::vector<std::string> arguments,
                                 std::optional<DVDVideo::Title> title, double start,
                                 ConversionLimiter* limiter = nullptr);
    /// A link's sound from the request's start offset.
    static HttpResponse streamResponse(const HttpRequest& request, std::string_view link,
                                       ConversionLimiter* limiter = nullptr);
    /// The sound a listener asked for, from the request's start offset.
    static HttpResponse response(const HttpRequest& request, const ListeningSound& sound);
};

}  // namespace vistagon
