#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// 8-bit sRGB pixels and their PNG and JPEG coding, for the device icons.
namespace vistagon::detail {

/// Rows top to bottom without padding: 4 bytes a pixel (RGBA) or 3 (RGB).
struct Bitmap {
    int width = 0;
    int height = 0;
    int channels = 4;
    /// RGBA only: colours already multiplied by alpha.
    bool premultiplied = false;
    std::vector<std::uint8_t> pixels;

    std::array<std::uint8_t, 4> pixel(int x, int y) const;
};

/// The largest side a decoder accepts; larger images are refused before their pixels are read.
inline constexpr int maximumBitmapSide = 8192;

/// A PNG as straight RGBA; nothing when it is no readable PNG or too large.
std::optional<Bitmap> decodePNG(std::string_view bytes);
/// A JPEG as RGB; nothing when it is no readable JPEG, is damaged or truncated, or is too large.
std::optional<Bitmap> decodeJPEG(std::string_view bytes);

/// An RGBA bitmap stretched to `width` by `height`, premultiplied; filtered with a tent as wide as the scale
/// so that a smaller icon averages every source pixel it covers.
Bitmap resized(const Bitmap& source, int width, int height);

/// A premultiplied RGBA bitmap laid over an opaque colour: RGB.
Bitmap flattened(const Bitmap& source, std::array<std::uint8_t, 3> background);

/// RGBA (straight or premultiplied) as a straight-alpha PNG; nothing when encoding fails.
std::optional<std::string> encodePNG(const Bitmap& bitmap);
/// RGB as a baseline JPEG of the quality 0 to 100; nothing when encoding fails.
std::optional<std::string> encodeJPEG(const Bitmap& bitmap, int quality);

}  // namespace vistagon::detail
