/*
 * Wraps ICU regular expressions for UTF-8 text, and splits text into runs of letters and numbers
 * without them. A Regex compiles its pattern once; each matching call then builds its own
 * Matching, which ties a fresh matcher to the caller's text, so concurrent calls share only the
 * unchanging pattern. Results are copied out as byte offsets and strings, and so outlive the
 * matcher. ICU reports errors through a status that is checked after the calls; a bad pattern or
 * replacement becomes an InvalidRegexError.
 */
#include "Platform/Regex.h"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include "Platform/detail/ICUSupport.h"

namespace vistagon {

struct Regex::Compiled {
    std::unique_ptr<icu::RegexPattern> pattern;
    std::size_t groupCount = 0;
};

namespace {

/// A matcher over the UTF-8 text itself, so ICU's native indices are our byte offsets.
class Matching {
public:
    // The UText reads the caller's bytes in place, so the text must stay alive and unchanged as
    // long as this object. The matcher starts without input and can be used only after the reset
    // at the end.
    Matching(const icu::RegexPattern& pattern, std::string_view text) {
        UErrorCode status = U_ZERO_ERROR;
        text_.adoptInstead(utext_openUTF8(nullptr, text.data(), detail::icuLength(text.size()), &status));
        detail::checkICU(status, "read a text");
        matcher_.reset(pattern.matcher(status));
        detail::checkICU(status, "make a regular expression matcher");
        matcher_->reset(text_.getAlias());
    }

    icu::RegexMatcher& matcher() { return *matcher_; }

    // Valid only right after a successful find or match, and with the same text the matcher was
    // built on, since its offsets are used to cut from it.
    RegexMatch currentMatch(std::string_view text) {
        RegexMatch match;
        UErrorCode status = U_ZERO_ERROR;
        const int32_t count = matcher_->groupCount();
        match.groups.reserve(static_cast<std::size_t>(count) + 1);
        // Runs up to and including the count: group 0 is the whole match, which ICU leaves out of
        // groupCount.
        for (int32_t group = 0; group <= count; ++group) {
            const int64_t begin = matcher_->start64(group, status);
            const int64_t end = matcher_->end64(group, status);
            detail::checkICU(status, "read a regular expression match");
            // ICU gives -1 for a group that took no part. An empty entry is still added, so that
            // an index in the vector remains the group's number.
            if (begin < 0) {
                match.groups.emplace_back();
                continue;
            }
            const auto from = static_cast<std::size_t>(begin);
            const auto to = static_cast<std::size_t>(end);
            match.groups.emplace_back(RegexMatch::Group{from, to, std::string(text.substr(from, to - from))});
        }
        return match;
    }

private:
    icu::LocalUTextPointer text_;
    std::unique_ptr<icu::RegexMatcher> matcher_;
};

uint32_t icuFlags(const RegexOptions& options) {
    uint32_t flags = 0;
    if (options.caseInsensitive)
        flags |= UREGEX_CASE_INSENSITIVE;
    if (options.multiline)
        flags |= UREGEX_MULTILINE;
    if (options.dotMatchesLineEnds)
        flags |= UREGEX_DOTALL;
    return flags;
}

}  // namespace

// A number beyond the last group and a group without a value both read as empty text.
std::string RegexMatch::text(std::size_t group) const {
    if (group >= groups.size() || !groups[group])
        return {};
    return groups[group]->text;
}

Regex::Regex(std::string_view pattern, RegexOptions options)
    : pattern_(pattern), compiled_(std::make_unique<Compiled>()) {
    UParseError where{};
    UErrorCode status = U_ZERO_ERROR;
    compiled_->pattern.reset(
        icu::RegexPattern::compile(detail::unicodeFromUTF8(pattern), icuFlags(options), where, status));
    if (U_FAILURE(status)) {
        std::string reason = u_errorName(status);
        // ICU counts from 0 and the message from 1: offset 3 reads "character 4". A negative
        // offset means no known position.
        if (where.offset >= 0)
            reason += " at character " + std::to_string(where.offset + 1);
        throw InvalidRegexError("The regular expression “" + pattern_ + "” is not valid (" + reason + ").");
    }
    // The pattern keeps no group count of its own; a matcher knows it.
    const std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(status));
    detail::checkICU(status, "make a regular expression matcher");
    compiled_->groupCount = static_cast<std::size_t>(matcher->groupCount());
}

// Defined here, where Compiled is a complete type; the header only declares it, and unique_ptr
// needs the full type to delete it.
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

std::size_t Regex::groupCount() const { return compiled_->groupCount; }

bool Regex::matches(std::string_view text) const {
    Matching matching(*compiled_->pattern, text);
    UErrorCode status = U_ZERO_ERROR;
    const bool matched = matching.matcher().matches(status);
    detail::checkICU(status, "match a regular expression");
    return matched;
}

std::optional<RegexMatch> Regex::search(std::string_view text, std::size_t from) const {
    // An offset equal to the size is let through, because a pattern such as "$" can still match
    // empty at the very end.
    if (from > text.size())
        return std::nullopt;
    Matching matching(*compiled_->pattern, text);
    UErrorCode status = U_ZERO_ERROR;
    const bool found = matching.matcher().find(static_cast<int64_t>(from), status);
    detail::checkICU(status, "search with a regular expression");
    if (!found)
        return std::nullopt;
    return matching.currentMatch(text);
}

std::vector<RegexMatch> Regex::searchAll(std::string_view text) const {
    Matching matching(*compiled_->pattern, text);
    std::vector<RegexMatch> matches;
    // find() without a position steps past an empty match by itself.
    while (matching.matcher().find())
        matches.push_back(matching.currentMatch(text));
    return matches;
}

std::string Regex::replaceAll(std::string_view text, std::string_view replacement) const {
    Matching matching(*compiled_->pattern, text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString replaced = matching.matcher().replaceAll(detail::unicodeFromUTF8(replacement), status);
    // These errors come from the replacement's group references, so they are told apart from other
    // ICU failures and reported with both texts.
    if (status == U_REGEX_INVALID_CAPTURE_GROUP_NAME || status == U_INDEX_OUTOFBOUNDS_ERROR
        || status == U_REGEX_NUMBER_TOO_BIG)
        throw InvalidRegexError("The replacement “" + std::string(replacement)
                                + "” names a group that the regular expression “" + pattern_ + "” does not have.");
    detail::checkICU(status, "replace with a regular expression");
    return detail::utf8FromUnicode(replaced);
}

// Walks the text once, remembering where the current run began; a run is copied as a slice of the
// input when it ends, so its characters are never re-encoded.
std::string text::letterAndNumberRuns(std::string_view utf8) {
    const auto* data = reinterpret_cast<const uint8_t*>(utf8.data());
    const int32_t length = detail::icuLength(utf8.size());
    std::string runs;
    runs.reserve(utf8.size());
    // -1 means that no run is open.
    int32_t runStart = -1;
    const auto endRun = [&](int32_t end) {
        if (!runs.empty())
            runs += ' ';
        runs.append(utf8.substr(static_cast<std::size_t>(runStart), static_cast<std::size_t>(end - runStart)));
        runStart = -1;
    };
    int32_t index = 0;
    while (index < length) {
        const int32_t start = index;
        UChar32 character = data[index];
        bool kept = false;
        // ASCII, nearly every byte of a file name, without a property lookup.
        if (character < 0x80) {
            ++index;
            // Setting this bit folds capitals onto small letters: 'A' (0x41) becomes 'a' (0x61).
            // The neighbours stay outside the range: '@' becomes 0x60 and '[' becomes 0x7B.
            const auto lower = character | 0x20;
            kept = (character >= '0' && character <= '9') || (lower >= 'a' && lower <= 'z');
        } else {
            // Steps over the whole sequence and gives a negative character for malformed bytes,
            // which then count as a separator.
            U8_NEXT(data, index, length, character);
            kept = character >= 0 && (U_GET_GC_MASK(character) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
        }
        // Compares with the character's first byte, not with index, which is already past it: in
        // "ab-c" the dash closes the run at 2.
        if (kept && runStart < 0)
            runStart = start;
        else if (!kept && runStart >= 0)
            endRun(start);
    }
    // A run that reaches the end of the text has no separator after it to close it.
    if (runStart >= 0)
        endRun(length);
    return runs;
}

// Copies the gaps between matches and puts the function's result in place of each match. For
// "a1b22" and "[0-9]+", the gaps are bytes 0 to 1 and 2 to 3, and copied ends at 5. Results are
// inserted as they are, so "$1" in them has no special meaning.
std::string Regex::replaceAll(std::string_view text,
                              const std::function<std::string(const RegexMatch&)>& replace) const {
    std::string result;
    std::size_t copied = 0;
    for (const RegexMatch& match : searchAll(text)) {
        result.append(text.substr(copied, match.whole().begin - copied));
        result += replace(match);
        copied = match.whole().end;
    }
    result.append(text.substr(copied));
    return result;
}

}  // namespace vistagon
