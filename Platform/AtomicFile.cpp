/*
 * Replaces a file by writing a randomly named neighbour, syncing it and renaming it over the
 * target; also reads files up to a size cap and clears neighbours that interrupted writes left
 * behind. Writing and clearing depend on two shared conventions: the name pattern, built in
 * `write` and parsed back by `temporaryTarget`, and an exclusive `flock` that the writer takes and
 * the remover tries. A change to either must be made on both sides. Failed reads and writes throw
 * with an errno, while clearing passes over what it cannot remove.
 */
#include "Platform/AtomicFile.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "Platform/FileDescriptor.h"

namespace vistagon {
namespace {

// A path that ends in a slash has no file name, so "/a/" is shown whole while "/a/b.txt" is shown
// as "b.txt".
std::string displayName(const std::filesystem::path& file) {
    auto name = file.filename().string();
    return name.empty() ? file.string() : name;
}

constexpr std::size_t suffixBytes = 8;
/// What a read asks for at least once a file turns out longer than its size said.
constexpr std::size_t readChunk = 65536;
constexpr std::string_view temporaryExtension = ".tmp";

// Gives 16 lower-case hexadecimal digits for 8 random bytes, the form `temporaryTarget` looks for.
// `file` serves only the error.
std::string randomSuffix(const std::filesystem::path& file) {
    std::array<unsigned char, suffixBytes> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const auto count = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            throw FileWriteError(file, errno == 0 ? EIO : errno);
        filled += static_cast<std::size_t>(count);
    }
    std::string text;
    for (auto byte : bytes)
        text += fmt::format("{:02x}", byte);
    return text;
}

// One `write` may take just part of the bytes, so the rest is offered again until nothing is left.
// On false, errno is left for the caller to report.
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto count = ::write(fd, bytes.data(), bytes.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
}

// Makes the rename durable: the new directory entry belongs to the folder, so syncing the file
// alone does not cover it.
void syncFolder(const std::filesystem::path& folder, const std::filesystem::path& file) {
    FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0)
        throw FileWriteError(file, errno);
    // Some file systems cannot sync a folder; the rename itself has happened.
    if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != EROFS && errno != ENOTSUP)
        throw FileWriteError(file, errno);
}

/// The name of the file a temporary name of `write` stands for (".<name>.<hexadecimal digits>.tmp"), or nothing.
std::optional<std::string_view> temporaryTarget(std::string_view name) {
    constexpr std::size_t digits = 2 * suffixBytes;
    // The shortest match has 1 + 1 + 1 + 16 + 4 = 23 characters: a dot, a one-letter name, a dot,
    // the digits and the extension. This check also keeps the `substr` and `back` calls below in
    // range.
    if (name.size() < 1 + 1 + 1 + digits + temporaryExtension.size() || name.front() != '.'
        || !name.ends_with(temporaryExtension))
        return std::nullopt;
    name.remove_suffix(temporaryExtension.size());
    const auto suffix = name.substr(name.size() - digits);
    if (suffix.find_first_not_of("0123456789abcdef") != std::string_view::npos)
        return std::nullopt;
    name.remove_suffix(digits);
    if (name.back() != '.')
        return std::nullopt;
    // What is left is ".<name>.", so both dots go: ".notes.txt." gives "notes.txt". The result
    // points into the caller's string, which must outlive it.
    return name.substr(1, name.size() - 2);
}

bool removeIfLeftover(const std::filesystem::path& path) {
    // `O_NOFOLLOW` refuses a symbolic link and `O_NONBLOCK` keeps a FIFO from blocking the open.
    // The type and age are then taken from the descriptor, so they describe the file that gets
    // locked.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat status {};
    if (!fd || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // An age of 9 seconds keeps the file and 10 lets it go on to the lock test. A modification
    // time in the future gives a negative age and keeps it too.
    if (now.tv_sec - status.st_mtim.tv_sec < AtomicFile::leftoverAge.count())
        return false;
    // A writer that is still alive holds it.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return false;
    // The name must still be this file: never remove what replaced it meanwhile.
    struct stat named {};
    // If the writer renamed its file between the open and the lock, the temporary name is gone and
    // `lstat` fails; if another file took the name, the device or inode differs.
    if (::lstat(path.c_str(), &named) != 0 || named.st_dev != status.st_dev || named.st_ino != status.st_ino)
        return false;
    return ::unlink(path.c_str()) == 0;
}

// A null `target` accepts the temporary files of any name. Errors go into `error` instead of being
// thrown, so a folder that cannot be listed ends the loop with the count so far.
std::size_t removeTemporaries(const std::filesystem::path& folder, const std::string* target) {
    std::size_t removed = 0;
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        const auto name = entries->path().filename().string();
        const auto stands = temporaryTarget(name);
        // The name is tested first, so files that do not fit the pattern are never opened.
        if (stands && (!target || *stands == *target) && removeIfLeftover(entries->path()))
            ++removed;
    }
    return removed;
}

}  // namespace

FileReadError::FileReadError(const std::filesystem::path& file, int errorNumber)
    : UserError(errorNumber == EFBIG ? fmt::format("The file “{}” is too large to read.", displayName(file))
                                     : fmt::format("The file “{}” could not be read.", displayName(file))),
      errorNumber_(errorNumber) {}

FileWriteError::FileWriteError(const std::filesystem::path& file, int errorNumber)
    : UserError(fmt::format("The file “{}” could not be saved.", displayName(file))), errorNumber_(errorNumber) {}

namespace AtomicFile {

void write(const std::filesystem::path& file, std::string_view bytes, mode_t newFileMode, ModeOfExisting existing) {
    const auto folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    mode_t mode = newFileMode;
    struct stat status {};
    // The mask drops the file type and keeps the permission and special bits: 0100644 becomes
    // 0644. `stat` follows a symbolic link, so the mode is that of the file it points to.
    if (existing == ModeOfExisting::kept && ::stat(file.c_str(), &status) == 0 && S_ISREG(status.st_mode))
        mode = status.st_mode & 07777;

    std::filesystem::path temporary;
    int fd = -1;
    // Only a name already taken leads to another attempt, with fresh random digits; any other
    // error ends the write at once. The file starts as 0600, so nobody else can open it before its
    // final mode is set.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = folder / fmt::format(".{}.{}{}", file.filename().string(), randomSuffix(file), temporaryExtension);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            throw FileWriteError(file, errno);
    }
    if (fd < 0)
        throw FileWriteError(file, EEXIST);
    // Held until the descriptor closes: a later start takes only a temporary file nobody holds for a leftover. A file
    // system without locks still has the age rule.
    (void)::flock(fd, LOCK_EX | LOCK_NB);

    FileDescriptor descriptor(fd);
    // Takes the error number by value because `close` and `unlink` may overwrite errno. Releasing
    // the descriptor first keeps its destructor from closing the same number again.
    auto fail = [&](int errorNumber) {
        ::close(descriptor.release());
        ::unlink(temporary.c_str());
        throw FileWriteError(file, errorNumber);
    };
    // fchmod rather than the open mode, so the umask does not narrow the mode an existing file had.
    if (::fchmod(fd, mode) != 0)
        fail(errno);
    if (!writeAll(fd, bytes))
        fail(errno == 0 ? EIO : errno);
    // Must come before the rename: otherwise a crash could leave the target's name on content that
    // never reached the disk.
    if (::fsync(fd) != 0)
        fail(errno);
    // Closed by hand because `close` can still report a write error, which a destructor could not
    // pass on. The target is untouched at this point.
    if (::close(descriptor.release()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throw FileWriteError(file, error);
    }
    // Both names are in one folder, hence on one file system, where the rename replaces the target
    // atomically: a reader opens either the old file or the new one.
    if (::rename(temporary.c_str(), file.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throw FileWriteError(file, error);
    }
    syncFolder(folder, file);
}

std::size_t removeLeftovers(const std::filesystem::path& file) {
    const auto name = file.filename().string();
    return removeTemporaries(file.has_parent_path() ? file.parent_path() : std::filesystem::path("."), &name);
}

std::size_t removeLeftoversIn(const std::filesystem::path& folder) { return removeTemporaries(folder, nullptr); }

std::optional<std::string> readIfPresent(const std::filesystem::path& file, std::size_t limit) {
    return readIfPresentIn(AT_FDCWD, file, limit);
}

std::optional<std::string> readIfPresentIn(int folder, const std::filesystem::path& file, std::size_t limit) {
    // `O_NONBLOCK` lets the open of a FIFO return at once, so that the type check below can reject
    // it.
    FileDescriptor fd(::openat(folder, file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        // `ENOTDIR` means that a part of the path is not a folder, so the file cannot exist
        // either.
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;
        throw FileReadError(file, errno);
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0)
        throw FileReadError(file, errno);
    if (!S_ISREG(status.st_mode))
        throw FileReadError(file, S_ISDIR(status.st_mode) ? EISDIR : EINVAL);
    // Checked before the buffer is made, so an oversized file costs no memory.
    if (static_cast<std::uint64_t>(status.st_size) > limit)
        throw FileReadError(file, EFBIG);

    // Read straight into the result, one byte more than the size so that the end of a file that kept its size
    // comes with the second read. The file may grow while we read it; the cap holds all the same.
    const std::size_t most = limit < SIZE_MAX ? limit + 1 : limit;
    std::string contents(static_cast<std::size_t>(status.st_size) + 1, '\0');
    std::size_t filled = 0;
    for (;;) {
        // With a limit of 10 and a size of 4, the buffer has 5 bytes; a first read of 4 leaves
        // room for the read that returns 0. If the file grew and fills all 5, the buffer becomes
        // min(max(10, 65536), 11) = 11 bytes, and an eleventh byte exceeds the limit and throws.
        // Files that report size 0 yet have content, as under /proc, grow the same way.
        if (filled == contents.size())
            contents.resize(std::min(std::max(contents.size() * 2, readChunk), most));
        const auto count = ::read(fd.get(), contents.data() + filled, contents.size() - filled);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            throw FileReadError(file, errno);
        if (count == 0)
            break;
        filled += static_cast<std::size_t>(count);
        if (filled > limit)
            throw FileReadError(file, EFBIG);
    }
    // Cuts off the spare bytes that were never filled.
    contents.resize(filled);
    return contents;
}

std::string read(const std::filesystem::path& file, std::size_t limit) {
    if (auto contents = readIfPresent(file, limit))
        return std::move(*contents);
    throw FileReadError(file, ENOENT);
}

}  // namespace AtomicFile
}  // namespace vistagon
