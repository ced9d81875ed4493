/*
 * Finds the photos below a folder in one recursive walk and sorts them afterwards. File system
 * queries report through an error code that photos turns into a FileReadError, so a failure during
 * the walk discards the whole list. A regular file counts as a photo by its extension, not by its
 * content.
 */
#include "VistagonServer/Conversion/PhotoFiles.h"

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>

#include "Platform/AtomicFile.h"
#include "Platform/FinderSortKeys.h"
#include "VistagonServer/Conversion/detail/FileLocation.h"
#include "VistagonServer/Media/PackageFolders.h"

namespace vistagon::PhotoFiles {

namespace {

namespace fs = std::filesystem;

bool isPackage(const fs::path& folder) { return PackageFolders::isPackage(folder.filename().native()); }

[[noreturn]] void throwReadError(const fs::path& path, const std::error_code& error) {
    // A zero code would read as success, so it becomes EIO.
    throw FileReadError(path, error.value() != 0 ? error.value() : EIO);
}

}  // namespace

const std::set<std::string, std::less<>>& extensions() {
    static const std::set<std::string, std::less<>> set = {"jpg", "jpeg", "png", "heic", "heif", "tif", "tiff"};
    return set;
}

bool isPhoto(const fs::path& file) {
    const auto extension = detail::fileExtension(file);
    return extension && extensions().contains(*extension);
}

std::vector<fs::path> photos(const fs::path& folder) {
    std::error_code error;
    fs::recursive_directory_iterator walk(folder, fs::directory_options::none, error);
    if (error)
        throwReadError(folder, error);

    std::vector<fs::path> found;
    for (; walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        if (error)
            throwReadError(folder, error);
        const fs::directory_entry& entry = *walk;
        // The link test comes first because the folder and file tests below follow links: a link
        // to a JPEG would otherwise pass as a regular file.
        const bool isLink = entry.is_symlink(error);
        if (error)
            throwReadError(entry.path(), error);
        if (isLink)
            continue;
        const bool isFolder = entry.is_directory(error);
        if (error)
            throwReadError(entry.path(), error);
        if (entry.path().filename().native().starts_with('.') || (isFolder && isPackage(entry.path()))) {
            // Skipping the entry alone is not enough: the next increment would still descend into
            // the folder.
            if (isFolder)
                walk.disable_recursion_pending();
            continue;
        }
        const bool isFile = entry.is_regular_file(error);
        if (error)
            throwReadError(entry.path(), error);
        if (isFile && isPhoto(entry.path()))
            found.push_back(entry.path());
    }
    // A failed increment leaves the end iterator, so the loop stops before its own check; without
    // this one a partial list would be returned.
    if (error)
        throwReadError(folder, error);

    // One collation key per path, so the sort compares bytes.
    text::FinderSortKeys sortKeys;
    std::vector<std::pair<std::string, fs::path>> keyed;
    keyed.reserve(found.size());
    for (auto& path : found)
        keyed.emplace_back(sortKeys.key(path.native()), std::move(path));
    std::sort(keyed.begin(), keyed.end(), [](const auto& left, const auto& right) {
        // Paths with equal keys fall back to their bytes, so the order does not depend on how the
        // walk met them.
        return left.first != right.first ? left.first < right.first : left.second.native() < right.second.native();
    });
    std::vector<fs::path> sorted;
    sorted.reserve(keyed.size());
    for (auto& [key, path] : keyed)
        sorted.push_back(std::move(path));
    return sorted;
}

}  // namespace vistagon::PhotoFiles
