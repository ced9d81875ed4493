#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "Platform/FileVersion.h"

namespace vistagon {

/// Cheap notice that a folder may have changed. The kernel notes each change of the folder or of an entry in it
/// (inotify) and the notes advance the folder's count; a cache reads the count before it looks at the disk and looks
/// again only once the count moved. The notes of all folders are taken in with one system call, and a `Settled`
/// scope lets all the checks of one request share it, so asking about unchanged folders costs one call, not a look
/// at each. A folder that does not exist yet is watched through its nearest existing parent, so its creation
/// counts too.
///
/// Where the kernel cannot tell (no watch to be had, or a network or FUSE file system whose other clients' changes
/// it never sees), `changedSince` always answers true and callers look at the disk each time, as without a watch.
/// Thread-safe.
class FolderWatch {
public:
    /// The process's watch on `folder` (made on first use; the same object for the same path afterwards).
    static std::shared_ptr<const FolderWatch> of(const std::filesystem::path& folder);

    /// The count now: read it before looking at the disk.
    std::uint64_t count() const { return count_.load(std::memory_order_acquire); }

    /// Whether a change may have come since `count()` returned `seen`. Takes in the kernel's notes first, unless a
    /// `Settled` scope on this thread already did.
    bool changedSince(std::uint64_t seen) const;

    /// While one lives, `changedSince` on this thread trusts the notes taken in when the outermost began: one system
    /// call for all the checks of a request, which sees the disk as it was when it started. Never held across a
    /// suspension (`co_await`): it belongs to the thread.
    class Settled {
    public:
        Settled();
        ~Settled();
        Settled(const Settled&) = delete;
        Settled& operator=(const Settled&) = delete;
    };

    const std::filesystem::path& folder() const { return folder_; }

    /// Whether the kernel's notes tell of every change: the folder (or its nearest existing parent) is watched on a
    /// file system of this machine.
    bool local() const { return reliable_.load(std::memory_order_acquire); }

    explicit FolderWatch(std::filesystem::path folder) : folder_(std::move(folder)) {}

private:
    friend class FolderWatcher;
    const std::filesystem::path folder_;
    std::atomic<std::uint64_t> count_{0};
    std::atomic<bool> reliable_{false};
    int descriptor_ = -1;    // the kernel's watch, under the watcher's mutex
    bool onFolder_ = false;  // false: placed on a parent while the folder is missing
    std::string awaited_;    // then the name in that parent that leads to the folder
};

/// `FileVersion::of(folder)`, looked up again only after the watch on the folder reported a change. Thread-safe.
std::optional<FileVersion> watchedVersion(const std::filesystem::path& folder);

}  // namespace vistagon
