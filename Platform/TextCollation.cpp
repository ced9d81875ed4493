// Finder order and the case- and diacritic-insensitive comparisons, on ICU collators.
#include "Platform/Text.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/stsearch.h>
#include <unicode/tblcoll.h>

#include "Platform/detail/ICUSupport.h"

namespace vistagon::text {

namespace {

std::mutex pinnedMutex;
std::optional<std::string> pinnedLocale;  // guarded by pinnedMutex
std::atomic<unsigned> pinnedGeneration{0};

/// "de_DE.UTF-8@euro" → "de_DE"; the POSIX locale and an unset value → the root collation.
std::string_view icuLocaleFromPOSIX(std::string_view name) {
    const auto end = name.find_first_of(".@");
    if (end != std::string_view::npos)
        name = name.substr(0, end);
    if (name == "C" || name == "POSIX")
        return {};
    return name;
}

// Views, not copies: the locale is looked up on every comparison of a sort.
std::string_view environmentCollationLocale() {
    for (const char* variable : {"LC_ALL", "LC_COLLATE", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0')
            return icuLocaleFromPOSIX(value);
    }
    return {};
}

const std::optional<std::string>& currentPinnedLocale() {
    // Read under the lock only when a pin changed since this thread last looked.
    thread_local unsigned seenGeneration = ~0U;
    thread_local std::optional<std::string> seenLocale;
    const unsigned generation = pinnedGeneration.load(std::memory_order_acquire);
    if (generation != seenGeneration) {
        const std::lock_guard lock(pinnedMutex);
        seenLocale = pinnedLocale;
        seenGeneration = generation;
    }
    return seenLocale;
}

std::unique_ptr<icu::Collator> makeCollator(const icu::Locale& locale, UColAttributeValue strength, bool numeric) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
    detail::checkICU(status, "make a collator");
    collator->setStrength(static_cast<icu::Collator::ECollationStrength>(strength));
    collator->setAttribute(UCOL_NUMERIC_COLLATION, numeric ? UCOL_ON : UCOL_OFF, status);
    detail::checkICU(status, "set up a collator");
    return collator;
}

/// Finder-order collators of this thread, by locale; a handful at most in practice.
icu::Collator& finderCollator() {
    thread_local std::map<std::string, std::unique_ptr<icu::Collator>, std::less<>> collators;
    const std::optional<std::string>& pinned = currentPinnedLocale();
    const std::string_view locale = pinned ? std::string_view(*pinned) : environmentCollationLocale();
    auto found = collators.find(locale);
    if (found == collators.end()) {
        if (collators.size() >= 8)
            collators.clear();
        const std::string name(locale);
        found = collators.emplace(name, detail::makeFinderCollator(name)).first;
    }
    return *found->second;
}

/// The root collation at primary strength: only base letters count.
icu::RuleBasedCollator& primaryCollator() {
    thread_local std::unique_ptr<icu::Collator> collator = makeCollator(icu::Locale::getRoot(), UCOL_PRIMARY, false);
    return static_cast<icu::RuleBasedCollator&>(*collator);
}

icu::StringPiece piece(std::string_view utf8) { return icu::StringPiece(utf8.data(), detail::icuLength(utf8.size())); }

}  // namespace

void pinCollationLocale(std::optional<std::string> localeName) {
    const std::lock_guard lock(pinnedMutex);
    pinnedLocale = localeName ? std::optional(std::string(icuLocaleFromPOSIX(*localeName))) : std::nullopt;
    pinnedGeneration.fetch_add(1, std::memory_order_release);
}

std::string collationLocale() {
    if (const auto& pinned = currentPinnedLocale())
        return *pinned;
    return std::string(environmentCollationLocale());
}

int finderCompare(std::string_view left, std::string_view right) {
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult result = finderCollator().compareUTF8(piece(left), piece(right), status);
    detail::checkICU(status, "compare two texts");
    if (result != UCOL_EQUAL)
        return result == UCOL_LESS ? -1 : 1;
    // Byte order of UTF-8 is code point order; it makes the order total.
    const int exact = left.compare(right);
    return exact < 0 ? -1 : (exact > 0 ? 1 : 0);
}

bool finderLess(std::string_view left, std::string_view right) { return finderCompare(left, right) < 0; }

bool equalIgnoringCaseAndDiacritics(std::string_view left, std::string_view right) {
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult result = primaryCollator().compareUTF8(piece(left), piece(right), status);
    detail::checkICU(status, "compare two texts");
    return result == UCOL_EQUAL;
}

bool containsIgnoringCaseAndDiacritics(std::string_view haystack, std::string_view needle) {
    return NeedleIgnoringCaseAndDiacritics(needle).foundIn(haystack);
}

namespace {

bool isASCIILetterOrDigit(char byte) {
    const char lower = asciiLowercased(byte);
    return (byte >= '0' && byte <= '9') || (lower >= 'a' && lower <= 'z');
}

/// Printable ASCII, which the root collation weighs one character at a time (no contractions, nothing ignorable)
/// and which has no diacritics: letters and digits match it ignoring ASCII case alone.
bool isPrintableASCII(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char byte) { return byte >= 0x20 && byte <= 0x7E; });
}

}  // namespace

struct NeedleIgnoringCaseAndDiacritics::Search {
    icu::UnicodeString pattern;
    /// The needle in lower case when it is ASCII letters and digits only; empty otherwise.
    std::string asciiNeedle;
    /// Made with the first text: ICU's search takes no empty one.
    std::unique_ptr<icu::StringSearch> search;
};

NeedleIgnoringCaseAndDiacritics::NeedleIgnoringCaseAndDiacritics(std::string_view needle) {
    // A needle of characters the collation ignores (controls, zero-width marks) is as good as empty;
    // the string search would find it nowhere.
    if (!equalIgnoringCaseAndDiacritics(needle, ""))
        search_ = std::make_unique<Search>(Search{detail::unicodeFromUTF8(needle), {}, nullptr});
    if (search_ && std::all_of(needle.begin(), needle.end(), isASCIILetterOrDigit))
        search_->asciiNeedle = asciiLowercased(needle);
}

NeedleIgnoringCaseAndDiacritics::~NeedleIgnoringCaseAndDiacritics() = default;
NeedleIgnoringCaseAndDiacritics::NeedleIgnoringCaseAndDiacritics(NeedleIgnoringCaseAndDiacritics&&) noexcept = default;
NeedleIgnoringCaseAndDiacritics&
NeedleIgnoringCaseAndDiacritics::operator=(NeedleIgnoringCaseAndDiacritics&&) noexcept = default;

bool NeedleIgnoringCaseAndDiacritics::foundIn(std::string_view haystack) {
    if (!search_)
        return true;
    if (haystack.empty())
        return false;
    // File names are mostly ASCII: searched without ICU, as its collation would find them.
    if (!search_->asciiNeedle.empty() && isPrintableASCII(haystack)) {
        const auto& needle = search_->asciiNeedle;
        return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                           [](char byte, char lower) { return asciiLowercased(byte) == lower; })
               != haystack.end();
    }
    const icu::UnicodeString text = detail::unicodeFromUTF8(haystack);
    UErrorCode status = U_ZERO_ERROR;
    if (search_->search)
        search_->search->setText(text, status);
    else
        search_->search =
            std::make_unique<icu::StringSearch>(search_->pattern, text, &primaryCollator(), nullptr, status);
    detail::checkICU(status, "search a text");
    const int32_t position = search_->search->first(status);
    detail::checkICU(status, "search a text");
    return position != USEARCH_DONE;
}

}  // namespace vistagon::text

namespace vistagon::detail {

std::unique_ptr<icu::Collator> makeFinderCollator(const std::string& locale) {
    return text::makeCollator(icu::Locale(locale.c_str()), UCOL_SECONDARY, true);
}

}  // namespace vistagon::detail
