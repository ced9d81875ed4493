#pragma once

#include <filesystem>
#include <string_view>

namespace vistagon::remote {

/// The phone remote's own files: private to this user and never half written.
namespace RemoteFiles {

/// Creates the file's folder (and missing parents, all with mode 0700) and sets it to mode 0700, also when it existed;
/// then writes `bytes` atomically (a hidden unpredictable temporary file beside it, then a rename) with mode 0600,
/// also over a file that had another mode.
/// Throws `RemoteError` (reason `failed`) when the file cannot be written, `UserError` when the folder cannot be
/// made; the old content stays in place either way.
void write(std::string_view bytes, const std::filesystem::path& file);

/// Creates `folder` and its missing parents (mode 0700) or checks an existing one: a real folder (not a link) owned
/// by this user, set to 0700. Throws `UserError` otherwise.
void preparePrivateFolder(const std::filesystem::path& folder);

/// Moves a file, within a file system by renaming, across file systems by copying (to a temporary name beside
/// the destination, then renamed into place) and removing the source. Throws `UserError` when it fails; the
/// destination is then untouched and the source still there.
void move(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace RemoteFiles
}  // namespace vistagon::remote
