#include "Platform/QRCode.h"

#include <qrencode.h>

#include <memory>

namespace vistagon {

std::optional<QRCode> QRCode::make(std::string_view text) {
    // Byte mode takes the text as it is: no guess of another encoding can change a URL's characters.
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    if (!code || code->width <= 0)
        return std::nullopt;
    const auto size = static_cast<std::size_t>(code->width);
    std::vector<bool> modules(size * size);
    // The lowest bit of each byte is the module's colour; the others say which part of the code it belongs to.
    for (std::size_t index = 0; index < modules.size(); ++index)
        modules[index] = (code->data[index] & 1) != 0;
    return QRCode(size, std::move(modules));
}

bool QRCode::dark(std::size_t x, std::size_t y) const {
    if (x >= size_ || y >= size_)
        return false;
    return modules_[y * size_ + x];
}

std::string QRCode::portableGraymap(std::size_t scale, std::size_t margin) const {
    const auto side = (size_ + 2 * margin) * scale;
    std::string image = "P5\n" + std::to_string(side) + " " + std::to_string(side) + "\n255\n";
    image.reserve(image.size() + side * side);
    for (std::size_t row = 0; row < side; ++row) {
        for (std::size_t column = 0; column < side; ++column) {
            // Signed arithmetic: the quiet zone lies before the first module.
            const auto x = static_cast<long long>(column / scale) - static_cast<long long>(margin);
            const auto y = static_cast<long long>(row / scale) - static_cast<long long>(margin);
            const bool isDark = x >= 0 && y >= 0 && dark(static_cast<std::size_t>(x), static_cast<std::size_t>(y));
            image += static_cast<char>(isDark ? 0 : 255);
        }
    }
    return image;
}

std::string QRCode::terminalText(std::size_t margin) const {
    const auto side = size_ + 2 * margin;
    const auto light = [&](std::size_t column, std::size_t row) {
        if (column < margin || row < margin)
            return true;
        return !dark(column - margin, row - margin);
    };
    std::string text;
    for (std::size_t row = 0; row < side; row += 2) {
        for (std::size_t column = 0; column < side; ++column) {
            const bool top = light(column, row);
            const bool bottom = row + 1 < side && light(column, row + 1);
            text += top && bottom ? "█" : top ? "▀" : bottom ? "▄" : " ";
        }
        text += '\n';
    }
    return text;
}

}  // namespace vistagon
