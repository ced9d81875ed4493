/*
 * Takes a file's identity from its `stat` data, reached by path, by name within an open folder or
 * by descriptor; the three lookups share one conversion, so their results compare equal for an
 * unchanged file. Setting a damaged file aside is separate and uses none of them.
 */
#include "Platform/FileVersion.h"

#include <sys/stat.h>

#include "Platform/AtomicFile.h"

namespace vistagon {

namespace {

FileVersion versionOf(const struct stat& status) {
    // Seconds are widened before multiplying, so the product is 64-bit: 5 s and 7 ns give
    // 5,000,000,007.
    return FileVersion{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
                       static_cast<std::uint64_t>(status.st_size),
                       static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec};
}

}  // namespace

std::optional<FileVersion> FileVersion::of(const std::filesystem::path& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0)
        return std::nullopt;
    return versionOf(status);
}

std::optional<FileVersion> FileVersion::of(int folder, const char* name) {
    struct stat status {};
    // A relative `name` is resolved against `folder`; an absolute one ignores it.
    if (::fstatat(folder, name, &status, 0) != 0)
        return std::nullopt;
    return versionOf(status);
}

std::optional<FileVersion> FileVersion::ofDescriptor(int descriptor) {
    struct stat status {};
    if (::fstat(descriptor, &status) != 0)
        return std::nullopt;
    return versionOf(status);
}

void keepDamagedFile(const std::filesystem::path& file, const std::filesystem::path& aside) {
    // A copy leaves the file in place should the caller's write fail.
    std::error_code error;
    std::filesystem::copy_file(file, aside, std::filesystem::copy_options::overwrite_existing, error);
    if (!error)
        return;
    error.clear();
    // A rename needs no read permission on the file itself, so it can work where the copy failed.
    std::filesystem::rename(file, aside, error);
    if (error)
        throw FileWriteError(aside, error.value());
}

}  // namespace vistagon
