#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "Platform/UserError.h"
#include "VistagonServer/Media/Movie.h"

namespace vistagon {

/// A folder to walk that does not exist or cannot be listed (or a walk asked for fewer than one item).
class FolderNotFoundError : public UserError {
public:
    explicit FolderNotFoundError(const std::filesystem::path& folder);
};

namespace MovieCatalog {

/// The playable items under `folder` in listing order: video files by extension, ISO images and copied-DVD
/// folders (one item each, never entered), each kept when `Movie::make` accepts it. Hidden entries are skipped
/// and symbolic links to folders are not followed. A folder that is itself a copied DVD gives that one item.
/// With `words`, only items whose relative path (its letters and digits) contains every word, ignoring case
/// and accents. Stops at `limit` items. Throws `FolderNotFoundError` when `limit` is below 1 or the folder
/// cannot be listed; unreadable sub-folders are skipped. Blocks on the file system; any thread.
std::vector<Movie> collectMovies(const std::filesystem::path& folder, const std::vector<std::string>& words = {},
                                 std::int64_t limit = std::numeric_limits<std::int64_t>::max());

/// The `file` of each movie that `collectMovies` gives, in the same order, without reading sizes or looking for
/// subtitles: a video file counts when the folder listing calls it a regular file. For the library scan and
/// searches, which need only the locations; about as fast as listing the folders.
std::vector<std::filesystem::path> collectMovieFiles(const std::filesystem::path& folder,
                                                     const std::vector<std::string>& words = {},
                                                     std::int64_t limit = std::numeric_limits<std::int64_t>::max());

/// The library search: `collectMovieFiles` of the folder with its symbolic links resolved, so the files come
/// back under the folder's real path. Throws as the walk does.
std::vector<std::filesystem::path> scanMovies(const std::filesystem::path& folder,
                                              const std::vector<std::string>& words = {},
                                              std::int64_t limit = std::numeric_limits<std::int64_t>::max());

}  // namespace MovieCatalog

}  // namespace vistagon
