#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace vistagon {

/// Identity of one version of a file. Every atomic write puts a new inode in place, so with the size and the
/// modification time to the nanosecond this tells two versions apart where the time alone may not.
struct FileVersion {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified = 0;  ///< nanoseconds since the Unix epoch

    bool operator==(const FileVersion&) const = default;

    /// The version of the file there now; nothing when it does not exist or cannot be examined.
    static std::optional<FileVersion> of(const std::filesystem::path& file);
    /// The version of the file `name` in the open folder `folder` (a link followed, as `of` does); nothing as there.
    static std::optional<FileVersion> of(int folder, const char* name);
    /// The version of an open file.
    static std::optional<FileVersion> ofDescriptor(int descriptor);
};

/// Keeps a damaged file for the user before it is overwritten: a copy at `aside` (replacing an older one), or, when
/// the file cannot be read, the file itself moved there. Throws `FileWriteError` when neither works.
void keepDamagedFile(const std::filesystem::path& file, const std::filesystem::path& aside);

}  // namespace vistagon
