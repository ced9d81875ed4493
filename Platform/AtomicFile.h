#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/UserError.h"

namespace vistagon {

/// A file that could not be read: missing, unreadable, not a regular file or larger than the cap.
class FileReadError : public UserError {
public:
    FileReadError(const std::filesystem::path& file, int errorNumber);
    int errorNumber() const { return errorNumber_; }  ///< `errno` of the failure (EFBIG for the size cap)

private:
    int errorNumber_;
};

/// A file that could not be written; the old content, if any, is still in place.
class FileWriteError : public UserError {
public:
    FileWriteError(const std::filesystem::path& file, int errorNumber);
    int errorNumber() const { return errorNumber_; }

private:
    int errorNumber_;
};

/// Whole-file reads and writes that never leave a partial file behind.
namespace AtomicFile {

/// The mode of a file that did not exist before: readable and writable by this user only.
inline constexpr mode_t defaultMode = 0600;
/// A read cap that no stored file of ours comes near.
inline constexpr std::size_t defaultReadLimit = 64 * 1024 * 1024;

/// What becomes of the mode of a file that is written over.
enum class ModeOfExisting {
    /// It keeps its mode: a user who widened or narrowed it keeps that.
    kept,
    /// It gets the mode of a new file: for files that must stay private whatever was done to them.
    replaced,
};

/// Writes `bytes` to `file` through a temporary file in the same folder (".<name>.<16 hexadecimal digits>.tmp",
/// O_EXCL|O_NOFOLLOW, locked with `flock` while it lives), fsync, rename over the target and fsync of the folder. A
/// new file gets `newFileMode`, an existing one as `existing` says. The folder must exist. Throws `FileWriteError` and
/// removes the temporary file on any failure.
void write(const std::filesystem::path& file, std::string_view bytes, mode_t newFileMode = defaultMode,
           ModeOfExisting existing = ModeOfExisting::kept);

/// How old a temporary file that nobody holds must be to count as left over. A writer locks its temporary file
/// right after making it: the age only covers that instant, with a wide margin.
inline constexpr std::chrono::seconds leftoverAge{10};

/// Removes the temporary files that writes of `file` cut short left beside it (a process killed between writing and
/// renaming): only names `write` gives for `file`, and only regular files at least `leftoverAge` old that no writer
/// holds. The file itself is whole whatever happened to them. Returns how many went; never throws.
std::size_t removeLeftovers(const std::filesystem::path& file);
/// The same for the temporary files of every file in `folder`, for a store that owns the whole folder.
std::size_t removeLeftoversIn(const std::filesystem::path& folder);

/// Reads a whole regular file of at most `limit` bytes. Throws `FileReadError` (a missing file included).
std::string read(const std::filesystem::path& file, std::size_t limit = defaultReadLimit);

/// As `read`, but a missing file (or a missing folder on its path) gives no value instead of an error.
std::optional<std::string> readIfPresent(const std::filesystem::path& file, std::size_t limit = defaultReadLimit);
/// As `readIfPresent`, for `file` taken from the open folder `folder` (a descriptor, or AT_FDCWD): one path lookup
/// per file for a caller that reads many files of one folder.
std::optional<std::string> readIfPresentIn(int folder, const std::filesystem::path& file,
                                           std::size_t limit = defaultReadLimit);

}  // namespace AtomicFile
}  // namespace vistagon
