#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

#include "Platform/FileDescriptor.h"

namespace vistagon {

/// An exclusive advisory lock (`flock`) on the sibling file "<name>.lock" of a file that several processes share
/// (the application and an MCP session). Hold it for a whole lock, re-read, merge, write, unlock.
/// Blocks until the lock is had, or throws `UserError` when `timeout` passes first.
class FileLock {
public:
    explicit FileLock(const std::filesystem::path& guardedFile,
                      std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    FileLock(FileLock&&) noexcept = default;
    FileLock& operator=(FileLock&&) noexcept = default;

    /// "<name>.lock" beside `guardedFile`.
    static std::filesystem::path lockFileFor(const std::filesystem::path& guardedFile);

private:
    // Closing the only descriptor releases the lock; the lock file stays for the next user.
    FileDescriptor descriptor_;
};

}  // namespace vistagon
