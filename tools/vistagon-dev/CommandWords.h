#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "Platform/NumberFormat.h"
#include "Platform/Text.h"
#include "Platform/UserError.h"

// The words of a command line typed on standard input, as the subcommands that read commands take them.
namespace vistagon::dev {

/// A whole number typed by the user, or a sentence saying what was expected.
inline std::int64_t wholeNumber(std::string_view text) {
    const auto parsed = number::parseSignedInteger(text);
    if (!parsed)
        throw UserError("Give a whole number.");
    return *parsed;
}

/// The rest of the line, blanks at its ends dropped: one path or link, which may hold blanks itself.
inline std::string restOfLine(std::istringstream& words) {
    std::string rest;
    std::getline(words, rest);
    return std::string(text::trimmed(rest));
}

}  // namespace vistagon::dev
