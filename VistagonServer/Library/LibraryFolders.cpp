#include "VistagonServer/Library/LibraryFolders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>

#include "Platform/Defaults.h"
#include "Platform/JsonCoding.h"

namespace vistagon::LibraryFolders {

namespace {

/// Symbolic links followed in one resolution before the rest is taken as written (the kernel's own limit).
constexpr int maximumLinks = 40;

std::string withoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::vector<std::filesystem::path> directoryLocations(const std::vector<std::string>& paths) {
    std::vector<std::filesystem::path> folders;
    folders.reserve(paths.size());
    for (const auto& path : paths)
        folders.emplace_back(withoutTrailingSlash(path));
    return folders;
}

std::string lastComponent(const std::string& path) {
    const auto trimmed = withoutTrailingSlash(path);
    if (trimmed == "/")
        return trimmed;
    const auto slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

std::string parentPath(const std::string& path) {
    const auto trimmed = withoutTrailingSlash(path);
    const auto slash = trimmed.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : trimmed.substr(0, slash);
}

void pushComponents(std::deque<std::string>& components, std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        const auto end = slash == std::string_view::npos ? path.size() : slash;
        if (end > start)
            parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    components.insert(components.begin(), parts.begin(), parts.end());
}

void dropLastComponent(std::string& path) {
    const auto slash = path.rfind('/');
    path.erase(slash == 0 ? 1 : slash);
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
    if (const auto stored = storedList(defaults))
        if (auto list = folders(*stored))
            return std::move(*list);
    const auto legacy = defaults.stringValue(legacyKey);
    if (!legacy || legacy->empty())
        return {};
    return {std::filesystem::path(withoutTrailingSlash(*legacy))};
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
        array.push_back(withoutTrailingSlash(folder.native()));
    try {
        return JsonCoding::encode(array, {.escapeSlashes = true});
    } catch (const std::exception&) {
        return "[]";
    }
}

std::string canonicalPath(const std::filesystem::path& location) {
    std::deque<std::string> components;
    std::string_view start = location.native();
    std::string current = "/";
    if (start.empty() || start.front() != '/') {
        std::error_code error;
        pushComponents(components, start);
        const auto here = std::filesystem::current_path(error);
        if (!error)
            pushComponents(components, here.native());
    } else {
        pushComponents(components, start);
    }
    int links = 0;
    bool exists = true;  // once a component is missing, nothing below it can be a link
    while (!components.empty()) {
        auto component = std::move(components.front());
        components.pop_front();
        if (component == ".")
            continue;
        if (component == "..") {
            dropLastComponent(current);
            exists = true;
            continue;
        }
        std::string next = current;
        if (next.back() != '/')
            next += '/';
        next += component;
        if (exists) {
            struct stat status {};
            if (::lstat(next.c_str(), &status) != 0) {
                exists = false;
            } else if (S_ISLNK(status.st_mode) && links < maximumLinks) {
                std::string target(static_cast<std::size_t>(PATH_MAX), '\0');
                const auto length = ::readlink(next.c_str(), target.data(), target.size());
                if (length > 0 && static_cast<std::size_t>(length) < target.size()) {
                    ++links;
                    target.resize(static_cast<std::size_t>(length));
                    if (target.front() == '/')
                        current.erase(1);  // back to "/"
                    pushComponents(components, target);
                    continue;
                }
            }
        }
        current = std::move(next);
    }
    return current;
}

bool contains(const std::filesystem::path& location, const std::vector<std::filesystem::path>& folders) {
    const auto path = canonicalPath(location);
    for (const auto& folder : folders) {
        auto folderPath = canonicalPath(folder);
        if (path == folderPath)
            return true;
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
        for (char& character : name)
            if (character == '/')
                character = '-';
        ++counts[name];
        names.push_back(std::move(name));
    }
    for (std::size_t index = 0; index < names.size(); ++index)
        if (counts[names[index]] > 1)
            names[index] += " (" + lastComponent(parentPath(withoutTrailingSlash(folders[index].native()))) + ")";
    return names;
}

}  // namespace vistagon::LibraryFolders
