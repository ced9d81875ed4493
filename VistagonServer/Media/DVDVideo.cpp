/*
 * Answers questions about parsed DVD titles and finds the VIDEO_TS folder of a disc. Seeking maps
 * a time to a cell and then to a byte in the title stream, relying on cells being stored in
 * playing order. The folder searches use error codes, so a directory that cannot be read looks
 * like one without a match.
 */
#include "VistagonServer/Media/DVDVideo.h"

#include <algorithm>
#include <system_error>

#include "Platform/Text.h"

namespace vistagon {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t packSize = 2048;

// `cells` must not be empty. A time before the first cell yields the first, a time past the end
// the last, and among cells with the same start time the later one wins.
const DVDVideo::Cell& cellAt(const std::vector<DVDVideo::Cell>& cells, double seconds) {
    const DVDVideo::Cell* chosen = &cells.front();
    for (const auto& cell : cells) {
        if (cell.time <= seconds)
            chosen = &cell;
    }
    return *chosen;
}

bool hasVideoManager(const fs::path& folder) {
    std::error_code error;
    fs::directory_iterator names(folder, error);
    for (; !error && names != fs::directory_iterator(); names.increment(error)) {
        if (text::uppercased(names->path().filename().string()) == "VIDEO_TS.IFO")
            return true;
    }
    return false;
}

}  // namespace

std::int64_t DVDVideo::Title::offset(double seconds) const {
    if (cells.empty())
        return 0;
    const auto& cell = cellAt(cells, seconds);
    double fraction = cell.duration > 0 ? (seconds - cell.time) / cell.duration : 0;
    fraction = fraction >= 0 ? std::min(fraction, 1.0) : 0;  // also catches NaN
    // For a cell at 10 s lasting 10 s, with start 4096 and length 20480, 13.5 s gives the fraction
    // 0.35 and a position of about 11264, which rounds down to 10240.
    const std::int64_t position = cell.start + static_cast<std::int64_t>(static_cast<double>(cell.length) * fraction);
    return position - position % packSize;
}

DVDVideo::Title::CellStart DVDVideo::Title::cellStart(double seconds) const {
    if (cells.empty())
        return {};
    const auto& cell = cellAt(cells, seconds);
    return {cell.time, cell.start};
}

std::optional<DVDVideo::Title> DVDVideo::mainTitle() const {
    const Title* longest = nullptr;
    for (const auto& candidate : titles) {
        if (!longest || candidate.duration > longest->duration)
            longest = &candidate;
    }
    if (!longest)
        return std::nullopt;
    return *longest;
}

std::optional<DVDVideo::Title> DVDVideo::title(std::optional<std::int64_t> number) const {
    if (number) {
        for (const auto& candidate : titles) {
            if (candidate.number == *number)
                return candidate;
        }
    }
    return mainTitle();
}

bool DVDVideo::isImage(const fs::path& url) { return text::lowercased(url.extension().string()) == ".iso"; }

std::optional<fs::path> DVDVideo::videoTSFolder(const fs::path& folder) {
    auto last = folder.lexically_normal();
    if (!last.has_filename())  // "Movie/VIDEO_TS/"
        last = last.parent_path();
    // A folder named VIDEO_TS that holds no manager file is not refused here; it is searched below
    // like a disc folder.
    if (text::uppercased(last.filename().string()) == "VIDEO_TS" && hasVideoManager(folder))
        return folder;
    std::error_code error;
    fs::directory_iterator names(folder, error);
    for (; !error && names != fs::directory_iterator(); names.increment(error)) {
        if (text::uppercased(names->path().filename().string()) != "VIDEO_TS")
            continue;
        // Only the first match counts, whether or not it holds a video manager.
        if (hasVideoManager(names->path()))
            return names->path();
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace vistagon
