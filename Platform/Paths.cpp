/*
 * Finds the user's base folders from the environment, makes the product's private folders in them,
 * and turns paths into stored text and canonical form. The product folder getters go through
 * `productFolder` to `createPrivateFolder`, so calling one touches the disk and may throw.
 * `runtimeHome` leans on `cachesFolder` when the environment offers no private folder.
 * `storedText` and `fromStoredText` are a pair: a change to the encoding in one must be matched in
 * the other. `canonicalPath` reads links from the disk but does not create anything.
 */
#include "Platform/Paths.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/Http/HttpRequest.h"
#include "Platform/Text.h"
#include "Platform/UserError.h"

namespace vistagon::Paths {
namespace {

/// Symbolic links followed in one resolution before the rest is taken as written (the kernel's own limit).
constexpr int maximumLinks = 40;

// Puts the parts of `path` in front of those already waiting, in their own order, and skips empty
// ones: "/a//b/" before a waiting "c" gives a, b, c. A link's target is thus walked before the
// rest of the path.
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

// Expects a path that begins with "/": "/a/b" becomes "/a", "/a" becomes "/", and "/" stays as it
// is, so ".." cannot climb above the root.
void dropLastComponent(std::string& path) {
    const auto slash = path.rfind('/');
    path.erase(slash == 0 ? 1 : slash);
}

constexpr const char* productFolderName = "Vistagon";

// The XDG rules: a value that is unset, empty or relative is invalid and the default applies.
std::optional<std::filesystem::path> absoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/')
        return std::nullopt;
    return std::filesystem::path(value);
}

std::filesystem::path xdgFolder(const char* variable, const char* fallbackUnderHome) {
    if (auto value = absoluteVariable(variable))
        return *value;
    return homeFolder() / fallbackUnderHome;
}

// `lstat` does not follow links, so a link to a folder is refused. The mask 077 covers the group
// and other bits: 0700 gives 0 and passes, 0750 gives 050 and fails.
bool isPrivateFolderOfThisUser(const std::filesystem::path& folder) {
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0)
        return false;
    return S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() && (status.st_mode & 077) == 0;
}

[[noreturn]] void throwFolderError(const std::filesystem::path& folder) {
    throw UserError(fmt::format("The folder “{}” could not be created.", folder.string()));
}

std::filesystem::path productFolder(const std::filesystem::path& base) {
    auto folder = base / productFolderName;
    createPrivateFolder(folder);
    return folder;
}

}  // namespace

std::filesystem::path homeFolder() {
    if (auto home = absoluteVariable("HOME"))
        return *home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* result = nullptr;
    // `getpwuid_r` returns 0 with a null `result` when the user has no entry, so both are checked.
    // `pw_dir` points into `buffer`; the returned path copies it before the buffer goes.
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr
        && result->pw_dir != nullptr && result->pw_dir[0] == '/')
        return result->pw_dir;
    throw UserError("The home folder of this user could not be found.");
}

std::filesystem::path dataHome() { return xdgFolder("XDG_DATA_HOME", ".local/share"); }
std::filesystem::path cacheHome() { return xdgFolder("XDG_CACHE_HOME", ".cache"); }
std::filesystem::path configHome() { return xdgFolder("XDG_CONFIG_HOME", ".config"); }

std::filesystem::path runtimeHome() {
    if (auto runtime = absoluteVariable("XDG_RUNTIME_DIR"); runtime && isPrivateFolderOfThisUser(*runtime))
        return *runtime;
    // Sockets and work files of this user only: a folder in the user's own cache, checked like the real one.
    const auto fallback = cachesFolder() / "runtime";
    createPrivateFolder(fallback);
    // `createPrivateFolder` accepts an existing folder of any owner or mode, and a link to one, so
    // the owner and type are checked again here. A folder of this user that is too open is
    // tightened: 0755 becomes 0700.
    struct stat status {};
    if (::lstat(fallback.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid())
        throw UserError(fmt::format("The folder “{}” is not private to this user.", fallback.string()));
    if ((status.st_mode & 077) != 0 && ::chmod(fallback.c_str(), 0700) != 0)
        throwFolderError(fallback);
    return fallback;
}

void createPrivateFolder(const std::filesystem::path& folder) {
    std::error_code error;
    // An error from making the parents is ignored here because the `mkdir` below then fails and
    // reports it. Parents get the default mode, not 0700.
    if (folder.has_parent_path())
        std::filesystem::create_directories(folder.parent_path(), error);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throwFolderError(folder);
    // EEXIST may also mean a plain file of that name; only a folder, or a link to one, passes.
    if (!std::filesystem::is_directory(folder, error))
        throwFolderError(folder);
}

std::filesystem::path applicationSupportFolder() { return productFolder(dataHome()); }
std::filesystem::path cachesFolder() { return productFolder(cacheHome()); }
std::filesystem::path configFolder() { return productFolder(configHome()); }
std::filesystem::path runtimeFolder() { return productFolder(runtimeHome()); }

namespace {

constexpr std::string_view storedURLScheme = "file://";

// "%" is not kept, so it becomes "%25" and a name that contains "%41" survives the round trip. The
// ranges are spelled out to stay independent of the locale.
bool keptInStoredURL(unsigned char byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '-'
           || byte == '.' || byte == '_' || byte == '~' || byte == '/';
}

}  // namespace

std::string storedText(const std::filesystem::path& path) {
    const std::string& bytes = path.native();
    // "file:" is kept for the URL form, so a path that looks like one cannot be read back as another.
    if (!isFileURL(bytes) && text::repairedUTF8(bytes) == bytes)
        return bytes;
    return fileURL(path);
}

bool isFileURL(std::string_view text) { return text.starts_with("file:"); }

std::string fileURL(const std::filesystem::path& path) {
    std::string url(storedURLScheme);
    for (const char character : path.native()) {
        // Without the cast, a byte such as 0xE9 could be negative where `char` is signed and would
        // not format as "%E9".
        const auto byte = static_cast<unsigned char>(character);
        if (keptInStoredURL(byte))
            url.push_back(character);
        else
            url += fmt::format("%{:02X}", byte);
    }
    return url;
}

std::filesystem::path fromStoredText(std::string_view text) {
    if (!text.starts_with(storedURLScheme))
        return std::filesystem::path(std::string(text));
    return std::filesystem::path(percentDecode(text.substr(storedURLScheme.size())));
}

// `current` is the part resolved so far and `components` the parts still to walk. With /a/l
// linking to /b/c, "/a/l/../x" restarts at "/", walks b and c, drops c for "..", and ends as
// "/b/x", where removing ".." from the text alone would give "/a/x".
std::string canonicalPath(const std::filesystem::path& location) {
    std::deque<std::string> components;
    std::string_view start = location.native();
    std::string current = "/";
    if (start.empty() || start.front() != '/') {
        std::error_code error;
        // The current folder is pushed second so that it lands in front. If it cannot be read, the
        // path is resolved from the root.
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
            // The missing component may be the one just dropped, so the disk is asked again; if
            // the parent is missing too, the next `lstat` says so.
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
                // `readlink` cuts a long target silently, so a result that fills the buffer may be
                // incomplete and the link is kept as written.
                if (length > 0 && static_cast<std::size_t>(length) < target.size()) {
                    ++links;
                    target.resize(static_cast<std::size_t>(length));
                    // A relative target continues from `current`, which is still the folder that
                    // holds the link: /a/l linking to "b" gives "/a/b".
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

}  // namespace vistagon::Paths
