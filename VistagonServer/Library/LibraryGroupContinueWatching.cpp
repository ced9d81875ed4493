// The continue-watching list.
#include "VistagonServer/Library/LibraryGroup.h"

#include <algorithm>
#include <set>

namespace vistagon {

namespace {

// Gathers one candidate for each started, unfinished video and one for each unstarted successor of
// a finished video, then sorts them newest first and keeps one per folder up to the limit.
// Candidates only point into the groups' lists; paths are copied once an item makes the result.
struct Candidate {
    const std::filesystem::path* file;
    const std::string* relativePath;
    WatchProgress::Date date;
};

// "Show/S1/a.mkv" gives "Show/S1"; a path without a slash gives an empty part, so two top-level
// files count as sharing a folder.
std::string_view folderPart(std::string_view relativePath) {
    const auto slash = relativePath.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : relativePath.substr(0, slash);
}

}  // namespace

std::vector<ContinueWatchingItem> LibraryGroup::continueWatching(const std::vector<LibraryGroup>& groups,
                                                                 const WatchProgressMap& progress, std::size_t limit) {
    if (progress.empty() || limit == 0)
        return {};
    std::vector<Candidate> candidates;
    for (const auto& group : groups) {
        const auto& files = group.files();
        const auto& paths = group.paths();
        for (std::size_t index = 0; index < files.size(); ++index) {
            const auto entry = progress.find(files[index]);
            if (entry == progress.end())
                continue;
            if (!entry->second.watched) {
                candidates.push_back({&files[index], &paths[index], entry->second.updated});
                continue;
            }
            // After a finished video only the very next file counts, when it was never started and shares the
            // sub-folder; a started one is listed through its own entry.
            const auto next = index + 1;
            // The successor has no progress of its own, so it takes the finished video's date and
            // sorts as recently as that one.
            if (next < files.size() && !progress.contains(files[next])
                && folderPart(paths[next]) == folderPart(paths[index]))
                candidates.push_back({&files[next], &paths[next], entry->second.updated});
        }
    }
    // Stable, so equal dates keep the order of the groups and of their files.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& left, const Candidate& right) { return left.date > right.date; });
    std::vector<ContinueWatchingItem> result;
    std::set<std::filesystem::path> usedFolders;
    for (const auto& candidate : candidates) {
        if (result.size() >= limit)
            break;
        // The newest candidate claims its folder: with dates 5 and 3 in one folder, only 5 is
        // listed.
        if (!usedFolders.insert(candidate.file->parent_path()).second)
            continue;
        result.push_back({*candidate.file, *candidate.relativePath});
    }
    return result;
}

}  // namespace vistagon
