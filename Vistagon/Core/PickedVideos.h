#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>

#include "Platform/Clock.h"

namespace vistagon {

/// Videos picked for a TV are served from copies of their own in the cache, each in a folder named by a fresh UUID
/// (so two picks with one name never meet), kept for two days and then purged.
namespace PickedVideos {

/// How long a copy (and a phone's media) stays: two days.
inline constexpr std::chrono::seconds keptFor{172'800};

/// "<cache home>/Vistagon/Photos Library Videos" and "<cache home>/Vistagon/Phone Media"; not created here.
std::filesystem::path importFolder();
std::filesystem::path phoneMediaFolder();

/// The progress of one copy, shared with whoever shows it; `cancelled` ends the copy at its next block.
struct Transfer {
    std::atomic<std::uint64_t> copied{0};
    std::atomic<std::uint64_t> size{0};
    std::atomic<bool> cancelled{false};

    /// Whole percent copied, 0 before the size is known.
    int percent() const;
};

/// Copies `video` into a new UUID folder of `folder` (created 0700 on demand) under its own name, with `O_EXCL` and
/// `O_NOFOLLOW`, and returns the copy. Throws `UserError` when it cannot be read or written and
/// `operation_aborted` once cancelled; the partial copy and its folder are removed then. Blocks: run it on the pool.
std::filesystem::path copy(const std::filesystem::path& video, const std::filesystem::path& folder, Transfer& transfer);

/// Removes the entries of `folder` (a whole subfolder at a time) born more than two days before `now`: by the birth
/// time where the file system keeps one, else by the modification time. Nothing when the folder cannot be listed;
/// an entry that cannot be read or removed is left alone. Blocks.
void purgeOldFiles(const std::filesystem::path& folder, WallTime now);

}  // namespace PickedVideos

}  // namespace vistagon
