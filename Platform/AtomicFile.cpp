#include "Platform/AtomicFile.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/FileDescriptor.h"

namespace vistagon {
namespace {

std::string displayName(const std::filesystem::path& file) {
    auto name = file.filename().string();
    return name.empty() ? file.string() : name;
}

std::string randomSuffix(const std::filesystem::path& file) {
    std::array<unsigned char, 8> bytes{};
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

void syncFolder(const std::filesystem::path& folder, const std::filesystem::path& file) {
    FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0)
        throw FileWriteError(file, errno);
    // Some file systems cannot sync a folder; the rename itself has happened.
    if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != EROFS && errno != ENOTSUP)
        throw FileWriteError(file, errno);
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
    if (existing == ModeOfExisting::kept && ::stat(file.c_str(), &status) == 0 && S_ISREG(status.st_mode))
        mode = status.st_mode & 07777;

    std::filesystem::path temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = folder / fmt::format(".{}.{}.tmp", file.filename().string(), randomSuffix(file));
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            throw FileWriteError(file, errno);
    }
    if (fd < 0)
        throw FileWriteError(file, EEXIST);

    FileDescriptor descriptor(fd);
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
    if (::fsync(fd) != 0)
        fail(errno);
    if (::close(descriptor.release()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throw FileWriteError(file, error);
    }
    if (::rename(temporary.c_str(), file.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throw FileWriteError(file, error);
    }
    syncFolder(folder, file);
}

std::optional<std::string> readIfPresent(const std::filesystem::path& file, std::size_t limit) {
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;
        throw FileReadError(file, errno);
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0)
        throw FileReadError(file, errno);
    if (!S_ISREG(status.st_mode))
        throw FileReadError(file, S_ISDIR(status.st_mode) ? EISDIR : EINVAL);
    if (static_cast<std::uint64_t>(status.st_size) > limit)
        throw FileReadError(file, EFBIG);

    std::string contents;
    contents.reserve(static_cast<std::size_t>(status.st_size));
    std::array<char, 65536> buffer{};
    for (;;) {
        const auto count = ::read(fd.get(), buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            throw FileReadError(file, errno);
        if (count == 0)
            break;
        // The file may grow while we read it; the cap holds all the same.
        if (contents.size() + static_cast<std::size_t>(count) > limit)
            throw FileReadError(file, EFBIG);
        contents.append(buffer.data(), static_cast<std::size_t>(count));
    }
    return contents;
}

std::string read(const std::filesystem::path& file, std::size_t limit) {
    if (auto contents = readIfPresent(file, limit))
        return std::move(*contents);
    throw FileReadError(file, ENOENT);
}

}  // namespace AtomicFile
}  // namespace vistagon
