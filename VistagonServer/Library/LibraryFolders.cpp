/*
 * Turns the stored folder setting into paths and back, and answers membership and naming questions
 * about them. Reading tries the JSON list first and falls back to the legacy single path, trimming
 * trailing slashes either way. Membership compares canonical paths as plain text; `libraryFile`
 * resolves an existing file first, then puts the result through that same test.
 */
#include "VistagonServer/Library/LibraryFolders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>

#include "Platform/Defaults.h"
#include "Platform/JsonCoding.h"

namespace vistagon::LibraryFolders {

namespace {

// Stops at one character so that the root survives: "/Movies//" becomes "/Movies", while "//"
// becomes "/" and not an empty path.
std::string withoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::vector<std::filesystem::path> directoryLocations(const std::vector<std::string>& paths) {
    std::vector<std::filesystem::path> folders;
    folders.reserve(paths.size());
    for (const auto& path : paths)
        folders.emplace_back(withoutTrailingSlash(Paths::fromStoredText(path).native()));
    return folders;
}

std::string lastComponent(const std::string& path) {
    const auto trimmed = withoutTrailingSlash(path);
    if (trimmed == "/")
        return trimmed;
    const auto slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// "/a/Movies" gives "/a" and "/Movies" gives "/"; a bare "Movies" has no slash and gives ".".
std::string parentPath(const std::string& path) {
    const auto trimmed = withoutTrailingSlash(path);
    const auto slash = trimmed.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : trimmed.substr(0, slash);
}

std::optional<std::string> storedList(Defaults& defaults) { return defaults.stringValue(storageKey); }

}  // namespace

std::optional<std::vector<std::filesystem::path>> folders(std::string_view json) {
    const auto decoded = JsonCoding::tryDecode(json);
    if (!decoded)
        return std::nullopt;
    const auto paths = JsonCoding::optionalStringList(*decoded);
    if (!paths)
        return std::nullopt;
    return directoryLocations(*paths);
}

std::vector<std::filesystem::path> load(Defaults& defaults) {
    // A stored "[]" decodes to an empty list and is returned as such, so a user who removed every
    // folder does not get the legacy one back. Only a missing or undecodable value falls through.
    if (const auto stored = storedList(defaults))
        if (auto list = folders(*stored))
            return std::move(*list);
    const auto legacy = defaults.stringValue(legacyKey);
    if (!legacy || legacy->empty())
        return {};
    return {std::filesystem::path(withoutTrailingSlash(Paths::fromStoredText(*legacy).native()))};
}

bool hasFolders(Defaults& defaults) {
    if (const auto stored = storedList(defaults); stored && folders(*stored))
        return true;
    const auto legacy = defaults.stringValue(legacyKey);
    return legacy && !legacy->empty();
}

std::string json(const std::vector<std::filesystem::path>& folders) {
    auto array = JsonCoding::Json::array();
    for (const auto& folder : folders)
        array.push_back(Paths::storedText(withoutTrailingSlash(folder.native())));
    try {
        return JsonCoding::encode(array, {.escapeSlashes = true});
    } catch (const std::exception&) {
        return "[]";
    }
}

bool contains(const std::filesystem::path& location, const std::vector<std::filesystem::path>& folders) {
    const auto path = canonicalPath(location);
    for (const auto& folder : folders) {
        auto folderPath = canonicalPath(folder);
        if (path == folderPath)
            return true;
        // The slash makes the prefix end at a component boundary, so "/Movies/" does not match
        // "/Movies2/a.mkv". The root "/" already ends in one; a second would make "//", which no
        // file under it starts with.
        if (folderPath.back() != '/')
            folderPath += '/';
        if (path.starts_with(folderPath))
            return true;
    }
    return false;
}

std::optional<std::filesystem::path> libraryFile(const std::filesystem::path& location,
                                                 const std::vector<std::filesystem::path>& folders) {
    // realpath requires every component to exist, so what is checked is the very file that will be opened.
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(location.c_str(), nullptr), &std::free);
    if (!resolved)
        return std::nullopt;
    std::filesystem::path real(resolved.get());
    if (!contains(real, folders))
        return std::nullopt;
    return real;
}

std::vector<std::string> displayNames(const std::vector<std::filesystem::path>& folders) {
    std::vector<std::string> names;
    std::map<std::string, int> counts;
    for (const auto& folder : folders) {
        auto name = lastComponent(folder.native());
        // A last component holds a slash only when the folder is "/" itself, which is therefore
        // shown as "-".
        for (char& character : name)
            if (character == '/')
                character = '-';
        ++counts[name];
        names.push_back(std::move(name));
    }
    // Needs the finished counts, so that the first of two equal names is marked too: "/a/Movies"
    // and "/b/Movies" become "Movies (a)" and "Movies (b)". Each count is looked up before its own
    // name is changed.
    for (std::size_t index = 0; index < names.size(); ++index)
        if (counts[names[index]] > 1)
            names[index] += " (" + lastComponent(parentPath(withoutTrailingSlash(folders[index].native()))) + ")";
    return names;
}

}  // namespace vistagon::LibraryFolders
