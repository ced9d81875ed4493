#pragma once

#include <string_view>

namespace vistagon::remote {

/// The sound of every listening stream: raw linear PCM, 16-bit signed little-endian, interleaved stereo.
namespace ListeningFormat {
inline constexpr int sampleRate = 48000;
inline constexpr int channels = 2;
inline constexpr int bytesPerFrame = 4;
inline constexpr std::string_view mimeType = "audio/L16;rate=48000;channels=2;endianness=little-endian";
}  // namespace ListeningFormat

}  // namespace vistagon::remote
