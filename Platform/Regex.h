#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/UserError.h"

namespace vistagon {

/// A pattern that does not compile; the sentence names the pattern and ICU's reason.
class InvalidRegexError : public UserError {
public:
    using UserError::UserError;
};

struct RegexOptions {
    bool caseInsensitive = false;
    /// "^" and "$" match at line ends too, not only at the ends of the text.
    bool multiline = false;
    /// "." matches line ends too.
    bool dotMatchesLineEnds = false;
};

/// One match: group 0 is the whole match, then the capture groups in pattern order. Offsets are byte offsets
/// into the searched UTF-8 text; a group that took no part in the match has no value.
struct RegexMatch {
    struct Group {
        std::size_t begin = 0;
        std::size_t end = 0;
        std::string text;
        bool operator==(const Group&) const = default;
    };
    std::vector<std::optional<Group>> groups;

    const Group& whole() const { return *groups.at(0); }
    /// The text of a group, empty when the group took no part in the match.
    std::string text(std::size_t group) const;
};

/// A Unicode-aware regular expression in ICU's syntax: "\d" is any Unicode decimal digit and "\w" any
/// Unicode word character, while "[0-9]" stays ASCII. Compiled once; const member functions may be called
/// from any thread at once.
class Regex {
public:
    /// Throws `InvalidRegexError` when the pattern does not compile.
    explicit Regex(std::string_view pattern, RegexOptions options = {});
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;

    const std::string& pattern() const { return pattern_; }
    std::size_t groupCount() const;

    /// Whether the whole text matches.
    bool matches(std::string_view text) const;
    /// The leftmost match starting at or after the byte offset `from`, which should begin a character
    /// (an offset a match gave does); past the end there is no match.
    std::optional<RegexMatch> search(std::string_view text, std::size_t from = 0) const;
    /// Every match, left to right, not overlapping.
    std::vector<RegexMatch> searchAll(std::string_view text) const;

    /// Replaces every match by the replacement, where "$1" or "${name}" insert a group and "\$" is a dollar.
    std::string replaceAll(std::string_view text, std::string_view replacement) const;
    /// Replaces every match by what the function makes of it.
    std::string replaceAll(std::string_view text, const std::function<std::string(const RegexMatch&)>& replace) const;

private:
    struct Compiled;
    std::string pattern_;
    std::unique_ptr<Compiled> compiled_;
};

namespace text {

/// The runs of letters and numbers of any script (Unicode categories L and N, what `[\p{L}\p{N}]+` finds) joined
/// by single spaces: "Show/Show.S01E02.mkv" reads "Show Show S01E02 mkv". Invalid bytes separate runs. Without a
/// matcher: searches read every file name of a library this way.
std::string letterAndNumberRuns(std::string_view utf8);

}  // namespace text

}  // namespace vistagon
