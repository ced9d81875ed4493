#include "Platform/Paths.h"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/UserError.h"

namespace vistagon::Paths {
namespace {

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
    passwd entry {};
    passwd* result = nullptr;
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
    struct stat status {};
    if (::lstat(fallback.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid())
        throw UserError(fmt::format("The folder “{}” is not private to this user.", fallback.string()));
    if ((status.st_mode & 077) != 0 && ::chmod(fallback.c_str(), 0700) != 0)
        throwFolderError(fallback);
    return fallback;
}

void createPrivateFolder(const std::filesystem::path& folder) {
    std::error_code error;
    if (folder.has_parent_path())
        std::filesystem::create_directories(folder.parent_path(), error);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throwFolderError(folder);
    if (!std::filesystem::is_directory(folder, error))
        throwFolderError(folder);
}

std::filesystem::path applicationSupportFolder() { return productFolder(dataHome()); }
std::filesystem::path cachesFolder() { return productFolder(cacheHome()); }
std::filesystem::path configFolder() { return productFolder(configHome()); }
std::filesystem::path runtimeFolder() { return productFolder(runtimeHome()); }

}  // namespace vistagon::Paths
