/*
 * Answers the three video lookups by scanning the library folders and picking from the files
 * found. Each public method loads the folder list first, packs it with its arguments into a work
 * item and awaits that on the pool, where the scan runs. The scan's groups are flattened into
 * light entries, which are filtered and cut to their limits before entities are made from them.
 * The helpers share no state, so calls can overlap.
 */
#include "Vistagon/Core/Intents/VideoQuery.h"

#include <set>
#include <string_view>
#include <utility>

#include "Platform/Paths.h"
#include "Platform/Text.h"
#include "Platform/ThreadPool.h"
#include "VistagonServer/Library/LibraryFolders.h"
#include "VistagonServer/Library/LibraryGroup.h"
#include "VistagonServer/Playback/PlaybackResumeStore.h"

namespace vistagon {

namespace {

/// One library file with its path relative to its folder.
struct LibraryEntry {
    // Both pointers lead into the scanned groups, so the groups must outlive the entries and stay
    // unchanged while these are in use.
    const std::filesystem::path* file;
    const std::string* relativePath;
};

// files() and paths() of a group run in parallel: one index gives a file and its relative path.
// Pass a named vector, since a temporary one would leave the entries dangling.
std::vector<LibraryEntry> entriesOf(const std::vector<LibraryGroup>& groups) {
    std::vector<LibraryEntry> entries;
    for (const auto& group : groups)
        for (std::size_t index = 0; index < group.files().size(); ++index)
            entries.push_back({&group.files()[index], &group.paths()[index]});
    return entries;
}

VideoEntity entityOf(const LibraryEntry& entry) { return VideoEntity::make(*entry.file, *entry.relativePath); }

std::vector<VideoEntity> selected(const std::vector<std::filesystem::path>& folders,
                                  const std::set<std::string>& wanted) {
    const auto groups = LibraryGroup::scan(folders);
    std::vector<VideoEntity> found;
    // Walking the library rather than the wanted paths gives library order and drops what is gone.
    // Two library files that resolve to the same real path are both returned.
    for (const auto& entry : entriesOf(groups))
        if (wanted.contains(Paths::canonicalPath(*entry.file)))
            found.push_back(entityOf(entry));
    return found;
}

std::vector<VideoEntity> matching(const std::vector<std::filesystem::path>& folders, const std::string& text) {
    const auto groups = LibraryGroup::scan(folders);
    auto candidates = entriesOf(groups);
    // Word by word over the candidates left: each word's search is prepared once, and a word that matches nothing
    // ends the search, however many words follow.
    std::set<std::string_view> seen;
    for (const auto word : text::blankSeparatedWords(text)) {
        if (candidates.empty())
            break;
        // A repeated word cannot narrow the candidates further, so it is skipped.
        if (!seen.insert(word).second)
            continue;
        text::NeedleIgnoringCaseAndDiacritics needle(word);
        // The relative path includes folder names, so a word may match the folder and another the
        // file. Erasing keeps the order of those left.
        std::erase_if(candidates, [&](const LibraryEntry& entry) { return !needle.foundIn(*entry.relativePath); });
    }
    // Cut only after all words have been applied; cutting earlier could lose matches further down
    // the library.
    if (candidates.size() > VideoQuery::matchLimit)
        candidates.resize(VideoQuery::matchLimit);
    std::vector<VideoEntity> found;
    for (const auto& entry : candidates)
        found.push_back(entityOf(entry));
    return found;
}

std::vector<VideoEntity> suggested(const std::vector<std::filesystem::path>& folders,
                                   const PlaybackResumeStore& history) {
    const auto groups = LibraryGroup::scan(folders);
    const auto entries = entriesOf(groups);
    std::vector<std::filesystem::path> files;
    for (const auto& entry : entries)
        files.push_back(*entry.file);
    // Progress is asked for all files in one call, and the continue-watching list is then worked
    // out from it and the groups.
    const auto progress = history.progress(files);
    std::vector<VideoEntity> found;
    std::set<std::string> shown;
    for (const auto& item : LibraryGroup::continueWatching(groups, progress, VideoQuery::continueWatchingLimit)) {
        found.push_back(VideoEntity::make(item.file, item.relativePath));
        shown.insert(found.back().id);
    }
    // Counts only the videos added below, so the full list holds at most 5 + 30 = 35, and 30
    // others are still offered when nothing is being watched.
    std::size_t others = 0;
    for (const auto& entry : entries) {
        if (others == VideoQuery::otherSuggestionsLimit)
            break;
        auto entity = entityOf(entry);
        // Already among the continue-watching videos; skipped without using up one of the 30
        // places.
        if (shown.contains(entity.id))
            continue;
        found.push_back(std::move(entity));
        ++others;
    }
    return found;
}

}  // namespace

VideoQuery::VideoQuery(Defaults& defaults, PlaybackResumeStore& history, ThreadPool& pool)
    : defaults_(defaults), history_(history), pool_(pool) {}

asio::awaitable<std::vector<VideoEntity>> VideoQuery::entities(std::vector<std::string> identifiers) const {
    // The folder list is loaded here, before the work is handed over, so the pool thread gets its
    // own copy and never touches the settings.
    auto work = [folders = LibraryFolders::load(defaults_), identifiers = std::move(identifiers)] {
        std::set<std::string> wanted;
        for (const auto& identifier : identifiers) {
            const auto file = VideoEntity::file(identifier);
            // Relative and empty ids name no library file and are left out before any path is
            // resolved.
            if (file.is_absolute())
                wanted.insert(Paths::canonicalPath(file));
        }
        // With nothing to look for, the scan of the folders is spared.
        return wanted.empty() ? std::vector<VideoEntity>() : selected(folders, wanted);
    };
    co_return co_await pool_.run(std::move(work));
}

asio::awaitable<std::vector<VideoEntity>> VideoQuery::entitiesMatching(std::string text) const {
    auto work = [folders = LibraryFolders::load(defaults_), text = std::move(text)] { return matching(folders, text); };
    co_return co_await pool_.run(std::move(work));
}

asio::awaitable<std::vector<VideoEntity>> VideoQuery::suggestedEntities() const {
    // The store is captured by reference and read on the pool thread, so it must stay alive until
    // the work has ended.
    auto work = [folders = LibraryFolders::load(defaults_), &history = history_] {
        return suggested(folders, history);
    };
    co_return co_await pool_.run(std::move(work));
}

}  // namespace vistagon
