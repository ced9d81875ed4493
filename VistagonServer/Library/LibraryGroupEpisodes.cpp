// Episodes of file names and the neighbours of a file in its group.
#include "VistagonServer/Library/LibraryGroup.h"

#include "Platform/Regex.h"
#include "Platform/Text.h"
#include "VistagonServer/Library/LibraryFolders.h"

namespace vistagon {

namespace {

// \d is any Unicode decimal digit; the classes in brackets are ASCII only.
const Regex& episodeCodePattern() {
    static const Regex pattern(R"((?i)(?:^|[^a-z0-9])(s\d{1,2}e\d{1,3})(?![0-9]))");
    return pattern;
}

// White space and line ends (Unicode's White_Space) and "-", trimmed from a title's ends. Byte-wise, so a name
// that is not valid UTF-8 keeps its bytes.
constexpr std::string_view trimmed[] = {
    " ",      "\t",     "\n",     "\v",     "\f",     "\r",     "-",      "\u0085", "\u00A0",
    "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007",
    "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
};

std::string cleanedTitle(std::string_view prefix) {
    std::string title;
    for (std::size_t index = 0; index < prefix.size(); ++index) {
        if (prefix[index] != '.' && prefix[index] != '_')
            title += prefix[index];
        else if (index == 0 || (prefix[index - 1] != '.' && prefix[index - 1] != '_'))
            title += ' ';
    }
    std::string_view rest = title;
    for (bool changed = true; changed && !rest.empty();) {
        changed = false;
        for (const auto piece : trimmed) {
            if (rest.starts_with(piece)) {
                rest.remove_prefix(piece.size());
                changed = true;
            }
            if (rest.ends_with(piece)) {
                rest.remove_suffix(piece.size());
                changed = true;
            }
        }
    }
    return std::string(rest);
}

}  // namespace

Episode LibraryGroup::episode(const std::filesystem::path& file) {
    const auto name = file.filename().stem().string();
    std::optional<RegexMatch> match;
    try {
        match = episodeCodePattern().search(name);
    } catch (const std::exception&) {
        // A failed search is no match.
    }
    if (!match || !match->groups.at(1))
        return {name, std::nullopt};
    const auto& code = *match->groups[1];
    auto title = cleanedTitle(std::string_view(name).substr(0, code.begin));
    return {title.empty() ? name : std::move(title), text::uppercased(code.text)};
}

std::optional<Neighbours> LibraryGroup::neighbours(const std::filesystem::path& file,
                                                   const std::vector<LibraryGroup>& groups) {
    // Resolved at most once per call; every group keeps its files' canonical paths.
    std::optional<std::string> canonical;
    for (const auto& group : groups) {
        const auto index = group.position(file, canonical);
        if (!index)
            continue;
        const auto& files = group.files();
        Neighbours result;
        if (*index > 0)
            result.previous = files[*index - 1];
        if (*index + 1 < files.size())
            result.next = files[*index + 1];
        return result;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> LibraryGroup::nextEpisode(const std::filesystem::path& file,
                                                               const std::vector<LibraryGroup>& groups) {
    const auto around = neighbours(file, groups);
    if (!around || !around->next)
        return std::nullopt;
    const auto& next = *around->next;
    const bool sameFolder =
        LibraryFolders::canonicalPath(next.parent_path()) == LibraryFolders::canonicalPath(file.parent_path());
    if (sameFolder)
        return next;
    const auto current = episode(file);
    const auto following = episode(next);
    if (current.code && following.code && text::equalIgnoringCaseAndDiacritics(current.title, following.title))
        return next;
    return std::nullopt;
}

}  // namespace vistagon
