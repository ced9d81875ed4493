#include "Platform/FolderWatch.h"

#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vistagon {

namespace fs = std::filesystem;

namespace {

// File systems whose changes may come from other machines (or, for FUSE, from a process the kernel does not see
// write): inotify is silent about those, so folders there are looked at every time.
constexpr std::array<unsigned long, 12> unwatchableFileSystems{
    0x6969,      // NFS
    0x517B,      // SMB
    0xFF534D42,  // CIFS
    0xFE534D42,  // SMB2
    0x65735546,  // FUSE (sshfs, rclone, …)
    0x01021997,  // 9P
    0x00C36400,  // Ceph
    0x5346414F,  // AFS
    0x73757245,  // Coda
    0x0000564C,  // NCP
    0x7461636F,  // OCFS2
    0x01161970,  // GFS2
};

constexpr std::uint32_t folderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB
                                       | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;
// The watch is gone or no longer at the folder's path: place it again.
constexpr std::uint32_t moved = IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;

bool watchable(const fs::path& folder) {
    struct statfs status {};
    if (::statfs(folder.c_str(), &status) != 0)
        return false;
    const auto type = static_cast<unsigned long>(status.f_type) & 0xFFFFFFFFUL;
    return std::find(unwatchableFileSystems.begin(), unwatchableFileSystems.end(), type)
           == unwatchableFileSystems.end();
}

thread_local int settledScopes = 0;

}  // namespace

// One inotify descriptor for the whole process, read by whoever asks; never destroyed, so a watch handed out stays
// valid to the process's end.
class FolderWatcher {
public:
    static FolderWatcher& shared() {
        static auto* watcher = new FolderWatcher;
        return *watcher;
    }

    std::shared_ptr<const FolderWatch> watch(const fs::path& folder) {
        std::error_code error;
        auto absolute = fs::absolute(folder, error).lexically_normal();
        if (error)
            absolute = folder.lexically_normal();
        const std::lock_guard lock(mutex_);
        auto& entry = watches_[absolute];
        if (!entry) {
            entry = std::make_shared<FolderWatch>(absolute);
            place(*entry);
        }
        return entry;
    }

    /// Takes in the notes the kernel holds now. Notes left unread for long only pile up to the kernel's limit,
    /// which then says so (an overflow counts as a change everywhere).
    void settle() {
        if (descriptor_ < 0)
            return;
        alignas(inotify_event) std::array<char, 16 * 1024> buffer{};
        const std::lock_guard lock(mutex_);
        while (true) {
            const auto got = ::read(descriptor_, buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return;
            for (std::size_t offset = 0; offset + sizeof(inotify_event) <= static_cast<std::size_t>(got);) {
                inotify_event event{};
                std::memcpy(&event, buffer.data() + offset, sizeof(event));
                // The name is padded with zeros to its length.
                const std::string_view name(buffer.data() + offset + sizeof(inotify_event),
                                            ::strnlen(buffer.data() + offset + sizeof(inotify_event), event.len));
                offset += sizeof(inotify_event) + event.len;
                handle(event, name);
            }
        }
    }

private:
    FolderWatcher() : descriptor_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {}

    // With mutex_ held: on the folder when it exists, else on its nearest existing parent.
    void place(FolderWatch& watch) {
        unplace(watch);
        watch.reliable_.store(false, std::memory_order_release);
        if (descriptor_ < 0)
            return;
        auto candidate = watch.folder_;
        while (true) {
            const int placed = ::inotify_add_watch(descriptor_, candidate.c_str(), folderEvents | IN_ONLYDIR);
            if (placed >= 0) {
                watch.descriptor_ = placed;
                watch.onFolder_ = candidate == watch.folder_;
                watch.awaited_ =
                    watch.onFolder_ ? std::string() : watch.folder_.lexically_relative(candidate).begin()->string();
                placedOn_[placed].push_back(&watch);
                watch.reliable_.store(watchable(candidate), std::memory_order_release);
                return;
            }
            if ((errno != ENOENT && errno != ENOTDIR) || !candidate.has_relative_path())
                return;
            candidate = candidate.parent_path();
        }
    }

    void unplace(FolderWatch& watch) {
        if (watch.descriptor_ < 0)
            return;
        const auto found = placedOn_.find(watch.descriptor_);
        if (found != placedOn_.end()) {
            std::erase(found->second, &watch);
            if (found->second.empty()) {
                ::inotify_rm_watch(descriptor_, watch.descriptor_);
                placedOn_.erase(found);
            }
        }
        watch.descriptor_ = -1;
    }

    // With mutex_ held.
    void handle(const inotify_event& event, std::string_view name) {
        if (event.mask & IN_Q_OVERFLOW) {
            // Notes were lost: anything may have changed.
            for (auto& [folder, watch] : watches_)
                watch->count_.fetch_add(1, std::memory_order_acq_rel);
            return;
        }
        const auto found = placedOn_.find(event.wd);
        if (found == placedOn_.end())
            return;
        // Placed again before the count moves, so a caller that sees the new count looks after the new watch exists.
        const auto affected = found->second;
        for (auto* watch : affected) {
            // In the parent that stands in for a missing folder only the way to the folder matters: a busy parent
            // (a home folder) would otherwise count as a change of every folder missing under it.
            if (!watch->onFolder_ && !(event.mask & moved) && name != watch->awaited_)
                continue;
            if (event.mask & IN_IGNORED) {
                // The kernel already dropped this watch: forget it without removing it again.
                placedOn_.erase(event.wd);
                watch->descriptor_ = -1;
            }
            if ((event.mask & moved) || !watch->onFolder_)
                place(*watch);
            watch->count_.fetch_add(1, std::memory_order_acq_rel);
        }
    }

    const int descriptor_;
    std::mutex mutex_;
    std::map<fs::path, std::shared_ptr<FolderWatch>> watches_;
    std::unordered_map<int, std::vector<FolderWatch*>> placedOn_;
};

std::shared_ptr<const FolderWatch> FolderWatch::of(const fs::path& folder) {
    return FolderWatcher::shared().watch(folder);
}

bool FolderWatch::changedSince(std::uint64_t seen) const {
    if (settledScopes == 0)
        FolderWatcher::shared().settle();
    return !reliable_.load(std::memory_order_acquire) || count() != seen;
}

FolderWatch::Settled::Settled() {
    if (settledScopes++ == 0)
        FolderWatcher::shared().settle();
}

FolderWatch::Settled::~Settled() { --settledScopes; }

std::optional<FileVersion> watchedVersion(const fs::path& folder) {
    struct Known {
        std::shared_ptr<const FolderWatch> watch;
        std::uint64_t seen = 0;
        std::optional<FileVersion> version;
    };
    static std::mutex mutex;
    static std::map<fs::path, Known> known;
    std::shared_ptr<const FolderWatch> watch;
    {
        const std::lock_guard lock(mutex);
        const auto found = known.find(folder);
        if (found != known.end() && !found->second.watch->changedSince(found->second.seen))
            return found->second.version;
        if (found != known.end())
            watch = found->second.watch;
    }
    if (!watch)
        watch = FolderWatch::of(folder);
    // The count before the look: a change after it moves the count again.
    const auto seen = watch->count();
    auto version = FileVersion::of(folder);
    const std::lock_guard lock(mutex);
    known[folder] = Known{std::move(watch), seen, version};
    return version;
}

}  // namespace vistagon
