#include "VistagonServer/Media/detail/MediaFile.h"

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace vistagon::detail {

std::optional<MediaFile> MediaFile::open(const std::filesystem::path& path) {
    FileDescriptor descriptor;
    do {
        descriptor.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    } while (!descriptor && errno == EINTR);
    struct stat status {};
    if (!descriptor || ::fstat(descriptor.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return MediaFile(std::move(descriptor), static_cast<std::uint64_t>(status.st_size));
}

std::optional<std::size_t> MediaFile::read(std::uint64_t offset, std::span<std::uint8_t> into) const {
    constexpr auto largestOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
    if (offset > largestOffset)
        return std::nullopt;
    std::size_t done = 0;
    while (done < into.size()) {
        if (offset + done > largestOffset)
            break;
        const ssize_t count =
            ::pread(descriptor_.get(), into.data() + done, into.size() - done, static_cast<off_t>(offset + done));
        if (count < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return std::nullopt;
        }
        if (count == 0)
            break;
        done += static_cast<std::size_t>(count);
        // A short read that reached the length the file had when opened is at its end: asking again would cost a
        // call that returns nothing, once per probed file whose last box is read.
        if (offset + done >= length_)
            break;
    }
    return done;
}

std::optional<ByteBuffer> MediaFile::read(std::uint64_t offset, std::size_t count) const {
    ByteBuffer buffer(count);
    const auto done = read(offset, buffer.storage());
    if (!done)
        return std::nullopt;
    buffer.setSize(*done);
    return buffer;
}

}  // namespace vistagon::detail
