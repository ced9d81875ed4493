/*
 * Serialises processes through `flock` on a sibling file, which the constructor opens and then
 * locks, either blocking in the kernel or polling until a deadline. The descriptor is a member, so
 * a throw after the open still closes it.
 */
#include "Platform/FileLock.h"

#include <algorithm>
#include <cerrno>
#include <thread>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include "Platform/UserError.h"

namespace vistagon {

std::filesystem::path FileLock::lockFileFor(const std::filesystem::path& guardedFile) {
    // Appended to the whole name, extension included: "a.json" gives "a.json.lock".
    auto lockFile = guardedFile;
    lockFile += ".lock";
    return lockFile;
}

FileLock::FileLock(const std::filesystem::path& guardedFile, std::optional<std::chrono::milliseconds> timeout) {
    const auto lockFile = lockFileFor(guardedFile);
    const auto name = guardedFile.filename().string();
    // O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor, which would hold
    // the lock after this object is gone.
    descriptor_.reset(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!descriptor_)
        throw UserError(fmt::format("The file “{}” could not be locked.", name));

    if (!timeout) {
        while (::flock(descriptor_.get(), LOCK_EX) != 0) {
            if (errno != EINTR)
                throw UserError(fmt::format("The file “{}” could not be locked.", name));
        }
        return;
    }
    // flock has no time-out of its own: poll, backing off up to 20 ms.
    const auto deadline = std::chrono::steady_clock::now() + *timeout;
    auto pause = std::chrono::milliseconds(1);
    while (::flock(descriptor_.get(), LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        // The deadline is checked only after a failed try, so a timeout of zero still makes one
        // attempt.
        if ((error != EWOULDBLOCK && error != EINTR) || std::chrono::steady_clock::now() >= deadline) {
            throw UserError(error == EWOULDBLOCK
                                ? fmt::format("The file “{}” stayed in use by another process for too long.", name)
                                : fmt::format("The file “{}” could not be locked.", name));
        }
        std::this_thread::sleep_for(pause);
        // The pauses run 1, 2, 4, 8, 16, then 20 ms.
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
}

}  // namespace vistagon
