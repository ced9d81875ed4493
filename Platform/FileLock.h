#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

namespace vistagon {

/// An exclusive advisory lock (`flock`) on the sibling file "<name>.lock" of a file that several processes share
/// (the application and an MCP session). Hold it for a whole lock, re-read, merge, write, unlock.
/// Blocks until the lock is had, or throws `UserError` when `timeout` passes first.
class FileLock {
public:
    explicit FileLock(const std::filesystem::path& guardedFile,
                      std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    /// "<name>.lock" beside `guardedFile`.
    static std::filesystem::path lockFileFor(const std::filesystem::path& guardedFile);

private:
    int fd_ = -1;
};

}  // namespace vistagon
