// Which paths are playable copied DVDs, and the process-wide cache of their parsed titles.
#include "VistagonServer/Media/DVDVideo.h"

#include <map>
#include <mutex>
#include <sys/stat.h>
#include <system_error>

#include <fmt/format.h>

#include "Platform/Text.h"

namespace vistagon {

namespace fs = std::filesystem;

namespace {

// `mutex` guards `discs`. Failed parses are stored too, as empty optionals, so an unplayable disc
// is not parsed again while its key stays the same.
struct DiscCache {
    std::mutex mutex;
    std::map<std::string, std::optional<DVDVideo>> discs;  // never shrinks: a rewritten disc gets a new key
};

DiscCache& discCache() {
    static DiscCache cache;
    return cache;
}

// A failed `stat` gives 0, so a key can still be formed without the time.
double modificationSeconds(const fs::path& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0)
        return 0;
    return static_cast<double>(status.st_mtim.tv_sec) + static_cast<double>(status.st_mtim.tv_nsec) / 1e9;
}

/// The path without "." and ".." and without a trailing separator.
fs::path standardized(const fs::path& url) {
    auto path = url.lexically_normal();
    // Normalizing keeps a trailing separator, which shows as an empty file name; the parent path
    // drops it. The root "/" has no relative part and stays as it is.
    if (!path.has_filename() && path.has_relative_path())
        path = path.parent_path();
    return path;
}

}  // namespace

std::optional<DVDVideo> DVDVideo::load(const fs::path& disc) {
    const auto listing = DiscFiles::files(disc);
    if (!listing)
        return std::nullopt;
    const auto manager = listing->find("VIDEO_TS.IFO");
    if (manager == listing->end())
        return std::nullopt;
    const auto& file = manager->second;
    // The key describes the video manager's file alone, so a change confined to another file of a
    // folder disc leaves the cached titles in use.
    const std::string key =
        fmt::format("{}|{}|{}|{}", file.url.string(), file.offset, file.size, modificationSeconds(file.url));
    auto& cache = discCache();
    {
        std::lock_guard lock(cache.mutex);
        if (const auto found = cache.discs.find(key); found != cache.discs.end())
            return found->second;
    }
    // Parsed without the lock so that a slow disc holds up no other; a race parses twice to equal results.
    auto video = parse(*listing);
    std::lock_guard lock(cache.mutex);
    cache.discs.insert_or_assign(key, video);
    return video;
}

std::optional<fs::path> DVDVideo::discRoot(const fs::path& url) {
    if (url.empty())
        return std::nullopt;
    if (isImage(url)) {
        if (load(url))
            return url;
        return std::nullopt;
    }
    std::error_code error;
    if (!fs::is_directory(url, error) || error)
        return std::nullopt;
    const auto videoTS = videoTSFolder(url);
    if (!videoTS)
        return std::nullopt;
    // `videoTSFolder` returns its argument when that is the VIDEO_TS folder itself, and then the
    // root is one level up: "/films/A/VIDEO_TS/" gives "/films/A", while "/films/A" stays. Both
    // sides are standardized so that a trailing separator cannot hide the match.
    const auto root = standardized(*videoTS) == standardized(url) ? standardized(url).parent_path() : standardized(url);
    if (load(root))
        return root;
    return std::nullopt;
}

std::optional<fs::path> DVDVideo::ifoFile(const fs::path& disc) {
    if (isImage(disc))
        return std::nullopt;
    const auto folder = videoTSFolder(disc);
    if (!folder)
        return std::nullopt;
    std::error_code error;
    fs::directory_iterator names(*folder, error);
    for (; !error && names != fs::directory_iterator(); names.increment(error)) {
        // The comparison ignores case, but the returned path keeps the spelling on disk, which a
        // case-sensitive file system needs to open it.
        if (text::uppercased(names->path().filename().string()) == "VIDEO_TS.IFO")
            return *folder / names->path().filename();
    }
    return std::nullopt;
}

}  // namespace vistagon
