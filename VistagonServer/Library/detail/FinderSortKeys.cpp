/*
 * Turns text into ICU sort keys, byte strings whose plain byte order is the collator's order, so
 * sorting need not collate the texts again for each comparison. The constructor prepares one
 * collator or throws, and key() uses it for each text.
 */
#include "VistagonServer/Library/detail/FinderSortKeys.h"

#include <limits>
#include <stdexcept>

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "Platform/Text.h"

namespace vistagon::detail {

// The same collation as Finder order in Platform/TextCollation.cpp: secondary strength (accents count, case
// and width do not) and digit runs by value.
struct FinderSortKeys::Collator {
    std::unique_ptr<icu::Collator> collator;
};

FinderSortKeys::FinderSortKeys() : collator_(std::make_unique<Collator>()) {
    UErrorCode status = U_ZERO_ERROR;
    const auto locale = text::collationLocale();
    collator_->collator.reset(icu::Collator::createInstance(icu::Locale(locale.c_str()), status));
    // A failed creation leaves no collator to configure. The check after this block catches that
    // failure as well as one from setting the attribute.
    if (U_SUCCESS(status)) {
        collator_->collator->setStrength(icu::Collator::SECONDARY);
        collator_->collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    }
    if (U_FAILURE(status))
        throw std::runtime_error(std::string("ICU could not make a collator: ") + u_errorName(status));
}

FinderSortKeys::~FinderSortKeys() = default;

std::string FinderSortKeys::key(std::string_view utf8) {
    // ICU takes lengths as int32_t, so a larger size would not survive the casts below.
    if (utf8.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max()))
        throw std::length_error("The text is too long to be sorted.");
    const auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    std::string key(64, '\0');
    for (;;) {
        // The result is the full length needed, terminating zero included, even when the buffer is
        // too small. A key needing 100 bytes returns 100 against the first 64, the buffer grows to
        // 100, and the second pass fills it and returns 99 bytes.
        const int32_t length = collator_->collator->getSortKey(text, reinterpret_cast<uint8_t*>(key.data()),
                                                               static_cast<int32_t>(key.size()));
        if (length <= 0)
            return {};
        if (static_cast<std::size_t>(length) <= key.size()) {
            key.resize(static_cast<std::size_t>(length) - 1);  // without the terminating zero
            return key;
        }
        key.resize(static_cast<std::size_t>(length));
    }
}

}  // namespace vistagon::detail
