#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vistagon {

/// A QR code as its modules, for drawing unsmoothed: `size` × `size` squares, dark or light, row by row from the top
/// left, without the quiet zone around it.
class QRCode {
public:
    /// The code of `text`'s bytes (byte mode) at error correction level M, in the smallest version that holds them;
    /// nothing when they do not fit in one code or the encoder fails.
    static std::optional<QRCode> make(std::string_view text);

    std::size_t size() const { return size_; }
    /// Whether the module at column `x`, row `y` is dark; false outside the code.
    bool dark(std::size_t x, std::size_t y) const;

    /// A binary PGM image ("P5"): black modules on white, each `scale` pixels square, with `margin` light modules on
    /// every side (4 is the standard quiet zone).
    std::string portableGraymap(std::size_t scale, std::size_t margin = 4) const;
    /// Lines for a terminal with a dark background: light modules drawn with block characters, two rows of modules
    /// per line, with `margin` light modules on every side.
    std::string terminalText(std::size_t margin = 2) const;

private:
    QRCode(std::size_t size, std::vector<bool> modules) : size_(size), modules_(std::move(modules)) {}

    std::size_t size_ = 0;
    std::vector<bool> modules_;
};

}  // namespace vistagon
