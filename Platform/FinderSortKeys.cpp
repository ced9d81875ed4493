#include "Platform/FinderSortKeys.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include <unicode/coll.h>
#include <unicode/ustring.h>

#include "Platform/ForkJoin.h"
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

namespace {

/// A string's key and its position, side by side so that a sort reads both from one place.
struct Keyed {
    std::string_view key;
    std::size_t position;
};

/// Lists of this many strings or more make their keys on several threads; making keys is most of the cost.
constexpr std::size_t parallelSize = 20'000;
constexpr std::size_t maximumParts = 4;

}  // namespace

std::vector<std::size_t> finderOrder(const std::vector<std::string_view>& strings) {
    const std::size_t count = strings.size();
    const std::size_t parts = count >= parallelSize ? maximumParts : 1;
    const auto less = [&](const Keyed& left, const Keyed& right) {
        if (const int byKey = left.key.compare(right.key))
            return byKey < 0;
        // Equal keys: code point order, as `finderCompare` breaks such ties.
        return strings[left.position] < strings[right.position];
    };
    std::vector<Keyed> keyed(count);
    std::vector<std::string> buffers(parts);
    const auto begin = [&](std::size_t part) { return count * part / parts; };
    // Each part makes its keys into its own buffer and sorts itself; the sorted parts are merged afterwards.
    forkJoin(parts, [&](std::size_t part) {
        FinderSortKeys keys;
        auto& buffer = buffers[part];
        std::vector<std::pair<std::size_t, std::size_t>> spans;
        spans.reserve(begin(part + 1) - begin(part));
        for (auto position = begin(part); position < begin(part + 1); ++position) {
            const auto start = buffer.size();
            spans.emplace_back(start, keys.appendKey(buffer, strings[position]));
        }
        const std::string_view all = buffer;
        for (auto position = begin(part); position < begin(part + 1); ++position) {
            const auto [start, length] = spans[position - begin(part)];
            keyed[position] = {all.substr(start, length), position};
        }
        const auto first = keyed.begin() + static_cast<std::ptrdiff_t>(begin(part));
        std::stable_sort(first, keyed.begin() + static_cast<std::ptrdiff_t>(begin(part + 1)), less);
    });
    // Earlier parts hold earlier positions, so a merge that prefers its left run on ties keeps the sort stable.
    for (std::size_t width = 1; width < parts; width *= 2)
        for (std::size_t part = 0; part + width < parts; part += 2 * width) {
            const auto at = [&](std::size_t index) {
                return keyed.begin() + static_cast<std::ptrdiff_t>(begin(std::min(index, parts)));
            };
            std::inplace_merge(at(part), at(part + width), at(part + 2 * width), less);
        }
    std::vector<std::size_t> order;
    order.reserve(count);
    for (const auto& item : keyed)
        order.push_back(item.position);
    return order;
}

}  // namespace vistagon::text
