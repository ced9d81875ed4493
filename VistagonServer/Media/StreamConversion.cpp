#include "VistagonServer/Media/StreamConversion.h"

#include <cmath>

namespace vistagon {

namespace {

constexpr std::int64_t packetSize = 188;
// The video plan's 8 Mbit/s picture, its 10 Mbit/s peaks and the audio, in bits a second.
constexpr double videoBitsPerSecond = 12'948'000;

std::int64_t wholePackets(double bytes) {
    // 2^63 itself is not representable; stay below it.
    if (!std::isfinite(bytes) || bytes < 0 || bytes >= 9.2e18)
        return 0;
    return static_cast<std::int64_t>(bytes) / packetSize * packetSize;
}

}  // namespace

double StreamConversion::duration() const {
    if (const auto* audio = std::get_if<Audio>(&kind_))
        return audio->duration;
    if (const auto* video = std::get_if<Video>(&kind_))
        return video->duration;
    return std::get<Disc>(kind_).title.duration;
}

std::int64_t StreamConversion::estimatedSize(std::int64_t sourceSize) const {
    if (std::holds_alternative<Audio>(kind_))
        return wholePackets(static_cast<double>(sourceSize) * 1.1);
    if (const auto* video = std::get_if<Video>(&kind_))
        return wholePackets(video->duration * videoBitsPerSecond * 0.125);
    // The title's own estimate: 1.1 × its bytes.
    return wholePackets(static_cast<double>(std::get<Disc>(kind_).title.byteLength()) * 1.1);
}

}  // namespace vistagon
