// Code-page decoding to UTF-8 on ICU converters.
#include "Platform/Text.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include "Platform/detail/ICUSupport.h"

namespace vistagon::text {

namespace {

constexpr std::string_view utf8Mark = "\xEF\xBB\xBF";

// The UTF-16 names fix the byte order, so ICU keeps a leading mark as U+FEFF in the text and
// decodeToUTF8 has to drop it.
const char* converterName(Encoding encoding) {
    switch (encoding) {
    case Encoding::utf8: return "UTF-8";
    case Encoding::utf16LittleEndian: return "UTF-16LE";
    case Encoding::utf16BigEndian: return "UTF-16BE";
    case Encoding::windows1251: return "windows-1251";
    case Encoding::windows1252: return "windows-1252";
    }
    return "UTF-8";
}

/// Writes U+FFFD for each bad sequence; ICU's own substitute callback writes U+001A for some code pages.
void substituteReplacementCharacter(const void*, UConverterToUnicodeArgs* arguments, const char*, int32_t,
                                    UConverterCallbackReason reason, UErrorCode* status) {
    // Reasons past UCNV_IRREGULAR are reset, close and clone notices with no bytes to replace, so
    // they leave the status untouched.
    if (reason > UCNV_IRREGULAR)
        return;
    static const UChar replacement = 0xFFFD;
    *status = U_ZERO_ERROR;
    // ICU calls in with the error set in `status`. It must be cleared first, as this write does
    // nothing on a failed status and the conversion would stop.
    ucnv_cbToUWriteUChars(arguments, &replacement, 1, 0, status);
}

// The mark goes before the check, so input of nothing but EF BB BF gives an empty string, not an
// absent one.
std::optional<std::string> decodeUTF8(std::string_view bytes, InvalidBytes invalid) {
    if (bytes.starts_with(utf8Mark))
        bytes.remove_prefix(utf8Mark.size());
    if (isValidUTF8(bytes))
        return std::string(bytes);
    if (invalid == InvalidBytes::fail)
        return std::nullopt;
    return repairedUTF8(bytes);
}

}  // namespace

std::optional<std::string> decodeToUTF8(std::string_view bytes, Encoding encoding, InvalidBytes invalid) {
    if (encoding == Encoding::utf8)
        return decodeUTF8(bytes, invalid);

    UErrorCode status = U_ZERO_ERROR;
    icu::LocalUConverterPointer converter(ucnv_open(converterName(encoding), &status));
    detail::checkICU(status, "open a code-page converter");
    // Has to be set before converting: ICU's default callback substitutes bad bytes without an
    // error, so `fail` would go unnoticed.
    if (invalid == InvalidBytes::fail)
        ucnv_setToUCallBack(converter.getAlias(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    else
        ucnv_setToUCallBack(converter.getAlias(), substituteReplacementCharacter, nullptr, nullptr, nullptr, &status);
    detail::checkICU(status, "set up a code-page converter");

    icu::UnicodeString text(bytes.data(), detail::icuLength(bytes.size()), converter.getAlias(), status);
    // A stop callback reports the bad bytes as an error; an odd last byte of UTF-16 as a truncated character.
    if (U_FAILURE(status))
        return std::nullopt;
    const bool unicode = encoding == Encoding::utf16LittleEndian || encoding == Encoding::utf16BigEndian;
    // FF FE 41 00 as little-endian arrives here as U+FEFF and "A" and leaves as "A"; a second mark
    // would stay.
    if (unicode && text.length() > 0 && text[0] == 0xFEFF)
        text.remove(0, 1);
    return detail::utf8FromUnicode(text);
}

// The mark is only looked at, not removed; decodeToUTF8 drops it from the same bytes.
std::optional<Encoding> byteOrderMarkEncoding(std::string_view bytes) {
    if (bytes.starts_with(utf8Mark))
        return Encoding::utf8;
    if (bytes.starts_with("\xFF\xFE"))
        return Encoding::utf16LittleEndian;
    if (bytes.starts_with("\xFE\xFF"))
        return Encoding::utf16BigEndian;
    return std::nullopt;
}

}  // namespace vistagon::text
