// Feeds arbitrary bytes to the text helpers that read outside data: decoding, repair, case, order, regex, base64.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Platform/Crypto.h"
#include "Platform/NumberFormat.h"
#include "Platform/Regex.h"
#include "Platform/Text.h"
#include "Platform/UUID.h"

using namespace vistagon;

// Runs one input through each helper in turn and aborts where two results that must agree do not:
// strict against replacing decoding, a comparison against its mirror, a decoded value against its
// encoding. Calls whose result is dropped are there only to show that they return.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    for (const auto encoding : {text::Encoding::utf8, text::Encoding::utf16LittleEndian, text::Encoding::utf16BigEndian,
                                text::Encoding::windows1251, text::Encoding::windows1252}) {
        const auto strict = text::decodeToUTF8(bytes, encoding);
        const auto replaced = text::decodeToUTF8(bytes, encoding, text::InvalidBytes::replace);
        // Replacing must give valid UTF-8 for any bytes in any of these encodings. Strict decoding
        // may refuse, but what it accepts must come out the same.
        if (!replaced || !text::isValidUTF8(*replaced) || (strict && *strict != *replaced))
            std::abort();
    }
    const std::string repaired = text::repairedUTF8(bytes);
    if (!text::isValidUTF8(repaired) || (text::isValidUTF8(bytes) && repaired != bytes))
        std::abort();

    const std::string_view left = bytes.substr(0, size / 2);
    const std::string_view right = bytes.substr(size / 2);
    if (text::finderCompare(left, right) != -text::finderCompare(right, left))
        std::abort();
    // Zero is kept for identical bytes, so names that differ only in case still need a definite
    // order.
    if ((text::finderCompare(left, right) == 0) != (left == right))
        std::abort();
    text::equalIgnoringCaseAndDiacritics(left, right);
    text::containsIgnoringCaseAndDiacritics(left, right);
    text::capitalizedWords(bytes);
    // Lengths run from 0 to 6, so the empty prefix is covered too.
    text::graphemePrefix(bytes, size % 7);
    text::normalizedNFC(bytes);

    static const Regex timestamp(R"(([0-9]{1,2}):([0-9]{2}):([0-9]{2})[,.]([0-9]{1,3}))");
    for (const auto& match : timestamp.searchAll(bytes))
        if (match.whole().end > size)
            std::abort();

    // Only the encoder's own spelling may decode. "YR==" carries stray low bits and would come
    // back as "YQ==", so it has to be refused.
    if (const auto decoded = crypto::base64Decoded(bytes); decoded && crypto::base64Encoded(*decoded) != bytes)
        std::abort();
    // Letter case is the only freedom a parsed UUID has, as its string form is upper case.
    if (const auto uuid = UUID::parse(bytes); uuid && text::uppercased(bytes) != uuid->uuidString())
        std::abort();
    number::parseDouble(bytes);
    number::parseInteger<std::int64_t>(bytes);
    return 0;
}
