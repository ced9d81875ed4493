#include "Platform/FinderSortKeys.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include <unicode/coll.h>
#include <unicode/ustring.h>

#include "Platform/Text.h"
#include "Platform/detail/ICUSupport.h"

namespace vistagon::text {

struct FinderSortKeys::Collator {
    std::unique_ptr<icu::Collator> collator;
    std::u16string text;
};

FinderSortKeys::FinderSortKeys() : collator_(std::make_unique<Collator>()) {
    collator_->collator = detail::makeFinderCollator(collationLocale());
}

FinderSortKeys::~FinderSortKeys() = default;

std::string FinderSortKeys::key(std::string_view utf8) {
    std::string key;
    appendKey(key, utf8);
    return key;
}

std::size_t FinderSortKeys::appendKey(std::string& keys, std::string_view utf8) {
    if (utf8.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 2))
        throw std::length_error("The text is too long to be sorted.");
    // UTF-16 in a buffer kept between calls; ill-formed UTF-8 becomes U+FFFD as in the collator's own reading.
    auto& text = collator_->text;
    text.resize(utf8.size() + 1);
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(text.data(), static_cast<int32_t>(text.size()), &length, utf8.data(),
                         static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status))
        throw std::runtime_error(std::string("ICU could not read a text to sort: ") + u_errorName(status));
    const auto start = keys.size();
    keys.resize(start + 2 * utf8.size() + 32);
    for (;;) {
        const int32_t room = static_cast<int32_t>(std::min<std::size_t>(keys.size() - start, INT32_MAX));
        const int32_t needed =
            collator_->collator->getSortKey(text.data(), length, reinterpret_cast<uint8_t*>(keys.data() + start), room);
        if (needed <= 0) {
            keys.resize(start);
            return 0;
        }
        if (needed <= room) {
            keys.resize(start + static_cast<std::size_t>(needed) - 1);  // without the terminating zero
            return static_cast<std::size_t>(needed) - 1;
        }
        keys.resize(start + static_cast<std::size_t>(needed));
    }
}

}  // namespace vistagon::text
