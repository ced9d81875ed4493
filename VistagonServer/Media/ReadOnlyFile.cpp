/*
 * Owns one POSIX descriptor and reads byte ranges from it by position. Opening accepts regular
 * files alone, moving hands the descriptor over and leaves -1 behind, and destruction closes what
 * is still held. Reading repeats short reads, so a result below the requested count means the end
 * of the file and an empty optional means an error.
 */
#include "VistagonServer/Media/ReadOnlyFile.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace vistagon {

std::optional<ReadOnlyFile> ReadOnlyFile::open(const std::filesystem::path& path) {
    // Non-blocking so that a pipe named like a video cannot hang the open; regular files ignore the flag.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0)
        return std::nullopt;
    // Checks the opened descriptor, not the path, so the answer holds for the very file that will
    // be read.
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        return std::nullopt;
    }
    return ReadOnlyFile(descriptor);
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
    // Without this test a self-move would close the descriptor it is meant to keep.
    if (this != &other) {
        if (descriptor_ >= 0)
            ::close(descriptor_);
        descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
}

ReadOnlyFile::~ReadOnlyFile() {
    if (descriptor_ >= 0)
        ::close(descriptor_);  // an error on closing a file only read changes nothing
}

std::optional<std::vector<std::uint8_t>> ReadOnlyFile::read(std::int64_t offset, std::size_t count) const {
    if (offset < 0)
        return std::nullopt;
    std::vector<std::uint8_t> bytes(count);
    std::size_t done = 0;
    while (done < count) {
        // Stops before offset plus done would exceed the largest file offset.
        if (offset > std::numeric_limits<off_t>::max() - static_cast<off_t>(done))
            break;
        // Positional, so the descriptor's own file position does not change between calls.
        const ssize_t got = ::pread(descriptor_, bytes.data() + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            // A signal interrupted the call before it read anything, so the same range is asked
            // for again.
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
    return bytes;
}

std::optional<std::vector<std::uint8_t>> ReadOnlyFile::head(const std::filesystem::path& path, std::size_t count) {
    const auto file = open(path);
    if (!file)
        return std::nullopt;
    auto bytes = file->read(0, count);
    if (!bytes || bytes->empty())
        return std::nullopt;
    return bytes;
}

bool ReadOnlyFile::hasExtension(const std::filesystem::path& path, std::initializer_list<std::string_view> extensions) {
    std::string extension = path.extension().string();
    if (extension.empty())
        return false;
    extension.erase(0, 1);
    // Lowers ASCII letters alone, independent of the locale. The given extensions must be lower
    // case and have no dot.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c); });
    return std::find(extensions.begin(), extensions.end(), extension) != extensions.end();
}

}  // namespace vistagon
