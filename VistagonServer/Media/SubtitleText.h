#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/UserError.h"

namespace vistagon {

/// A delay that is not a finite number of seconds, or too large to shift timestamps by.
class SubtitleDelayError : public UserError {
public:
    using UserError::UserError;
};

/// Subtitle bytes in any common encoding turned into UTF-8 text, Cyrillic language guesses and SRT time shifts.
/// Pure functions; callable from any thread.
namespace SubtitleText {

/// Text of subtitle bytes: a byte-order mark picks UTF-8 or UTF-16; otherwise UTF-8, and bytes that are not
/// UTF-8 as windows-1251 when they look Cyrillic, else windows-1252. Absent when the chosen decoding fails.
std::optional<std::string> decode(std::string_view bytes);

/// Whether more than half of the letter bytes in the first 64 KiB lie in C0–FF (windows-1251's Cyrillic).
bool looksCyrillic(std::string_view bytes);

/// The subtitle as UTF-8 without a mark; the bytes unchanged when they cannot be decoded.
std::string utf8Data(std::string_view bytes);

/// "ukr", "rus" or nothing, from the Cyrillic and Latin letters of the first 20,000 characters.
std::optional<std::string> cyrillicLanguage(std::string_view text);

/// Every SRT cue moved by `delay` seconds (positive shows subtitles later); cues that end before zero are dropped.
/// Undecodable bytes come back unchanged. Throws `SubtitleDelayError` for a delay that is not finite or whose
/// milliseconds do not fit 64 bits.
std::string shifted(std::string_view bytes, double delay);

/// Milliseconds of one timestamp match "h:mm:ss,fff" (the fraction padded on the right to three digits).
/// Nothing when a number does not fit.
std::optional<std::int64_t> milliseconds(std::string_view timestamp);

/// "HH:MM:SS,mmm" for non-negative milliseconds; hours take more digits when they need them.
std::string timestamp(std::int64_t milliseconds);

}  // namespace SubtitleText

}  // namespace vistagon
