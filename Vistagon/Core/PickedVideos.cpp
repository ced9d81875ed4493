/*
 * Copies a chosen video into a private folder of its own, reporting progress as it goes, and later
 * clears out entries that have grown too old. The copy loop and whoever watches it share one
 * Transfer: the loop stores the size, adds to the copied count and looks at the cancel flag before
 * each block. A failure or a cancel after the new folder exists removes that folder and passes the
 * exception on. Purging works from the entries' dates alone and keeps no record of the copies
 * made.
 */
#include "Vistagon/Core/PickedVideos.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "Platform/FileDescriptor.h"
#include "Platform/Paths.h"
#include "Platform/UUID.h"
#include "Platform/UserError.h"
#include "VistagonServer/ResourceBundle.h"

namespace vistagon::PickedVideos {

namespace {

constexpr std::size_t blockSize = 1 << 20;

[[noreturn]] void unreadable() { throw UserError(localized("Vistagon could not get this video from Photos.")); }

/// When the entry came to be: its birth time where the file system keeps one, else its modification time.
std::optional<WallTime> bornAt(const std::filesystem::path& entry) {
    struct statx status {};
    // A symbolic link is judged by its own dates, not by those of its target.
    if (::statx(AT_FDCWD, entry.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &status) != 0)
        return std::nullopt;
    // The mask tells which times were really filled in; a call can succeed without a birth time.
    const auto& time = (status.stx_mask & STATX_BTIME) ? status.stx_btime : status.stx_mtime;
    return WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::seconds(time.tv_sec)
                                                                   + std::chrono::nanoseconds(time.tv_nsec)));
}

}  // namespace

std::filesystem::path importFolder() { return Paths::cachesFolder() / "Photos Library Videos"; }

std::filesystem::path phoneMediaFolder() { return Paths::cachesFolder() / "Phone Media"; }

int Transfer::percent() const {
    const auto total = size.load();
    if (total == 0)
        return 0;
    // A source that grows during the copy can push the count past the size, so it is capped: 250
    // of 200 bytes gives 100. Division rounds down, so 199 of 200 gives 99.
    return static_cast<int>(std::min<std::uint64_t>(copied.load(), total) * 100 / total);
}

std::filesystem::path copy(const std::filesystem::path& video, const std::filesystem::path& folder,
                           Transfer& transfer) {
    const FileDescriptor source(::open(video.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    // The check is made on the open descriptor, so it holds for the very file that is read below.
    // Folders and devices are refused.
    if (!source || ::fstat(source.get(), &status) != 0 || !S_ISREG(status.st_mode))
        unreadable();
    transfer.size = static_cast<std::uint64_t>(status.st_size);

    // An error here needs no test of its own: without the folder, the mkdir below fails and
    // throws.
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    ::chmod(folder.c_str(), 0700);
    const auto own = folder / UUID::random().uuidString();
    if (::mkdir(own.c_str(), 0700) != 0)
        unreadable();
    const auto target = own / video.filename();
    try {
        const FileDescriptor copy(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!copy)
            unreadable();
        // In the kernel where the two file systems allow it, as cp copies; a block at a time either way, so that
        // progress and cancellation are seen between blocks.
        bool inKernel = true;
        std::array<char, blockSize> block;
        for (;;) {
            if (transfer.cancelled)
                throw boost::system::system_error(boost::asio::error::operation_aborted);
            if (inKernel) {
                // Null offsets make the kernel use and advance both descriptors' own positions, so
                // the read and write fallback carries on exactly where this stopped.
                const auto moved = ::copy_file_range(source.get(), nullptr, copy.get(), nullptr, blockSize, 0);
                if (moved < 0 && errno == EINTR)
                    continue;
                if (moved < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                    inKernel = false;
                    continue;
                }
                if (moved < 0)
                    unreadable();
                // Zero means the end of the source; the size stored earlier does not decide when
                // the loop ends.
                if (moved == 0)
                    break;
                transfer.copied += static_cast<std::uint64_t>(moved);
                continue;
            }
            const auto read = ::read(source.get(), block.data(), block.size());
            if (read < 0 && errno == EINTR)
                continue;
            if (read < 0)
                unreadable();
            if (read == 0)
                break;
            // A write may take only part of the block, so the rest is offered again until all of
            // it is stored.
            for (std::size_t written = 0; written < static_cast<std::size_t>(read);) {
                const auto wrote =
                    ::write(copy.get(), block.data() + written, static_cast<std::size_t>(read) - written);
                if (wrote < 0 && errno == EINTR)
                    continue;
                if (wrote < 0)
                    unreadable();
                written += static_cast<std::size_t>(wrote);
            }
            transfer.copied += static_cast<std::uint64_t>(read);
        }
    } catch (...) {
        std::filesystem::remove_all(own, ignored);
        throw;
    }
    return target;
}

void purgeOldFiles(const std::filesystem::path& folder, WallTime now) {
    std::error_code failure;
    std::filesystem::directory_iterator entries(folder, failure);
    if (failure)
        return;
    for (const auto& entry : entries) {
        // An entry aged exactly 172,800 seconds stays, as does one dated after `now`, whose age is
        // negative.
        const auto born = bornAt(entry.path());
        // An entry whose date cannot be read is kept: it may be a fresh copy that is still playing or queued.
        if (!born || now - *born <= keptFor)
            continue;
        std::error_code ignored;
        std::filesystem::remove_all(entry.path(), ignored);
    }
}

}  // namespace vistagon::PickedVideos
