// The library list's sections, empty states, watch progress and selection.
#include "Vistagon/Core/Library/LibraryList.h"

#include <algorithm>

#include <boost/url/parse.hpp>

#include "Platform/Text.h"
#include "Vistagon/Core/Library/LibrarySearch.h"
#include "Vistagon/Core/TelevisionsModel.h"
#include "VistagonServer/Library/RecentStreams.h"
#include "VistagonServer/ResourceBundle.h"

namespace vistagon {

namespace {

// Applied before the search terms are matched, so a search can leave fewer rows than this.
constexpr std::size_t continueWatchingLimit = 5;

// The folder is all of the relative path before its last slash: "Show/Season 1/a.mkv" gives
// "Show/Season 1", and "a.mkv" gives an empty text. Title and folder are repaired for display,
// while the row's key keeps the exact path.
LibraryRow videoRow(const std::filesystem::path& file, std::string_view relativePath) {
    auto episode = LibraryGroup::episode(file);
    const auto slash = relativePath.rfind('/');
    const auto folder = slash == std::string_view::npos ? std::string_view() : relativePath.substr(0, slash);
    return {VideoURL::file(file), text::repairedUTF8(episode.title), std::move(episode.code),
            text::repairedUTF8(folder)};
}

/// The host of a link as people read it; empty for a link without one.
std::string linkHost(std::string_view link) {
    const auto parsed = boost::urls::parse_uri_reference(link);
    if (!parsed || !parsed->has_authority())
        return {};
    // host_address gives the host with its percent escapes decoded and without the brackets of an
    // IPv6 literal. Decoding can yield bytes that are no UTF-8, hence the repair.
    return text::repairedUTF8(parsed->host_address());
}

LibraryEmptyState emptyStateOf(std::string_view title, std::string_view symbol, std::string_view description) {
    return {localized(title), std::string(symbol), localized(description)};
}

/// The URLs of the rows in display order; a video shown twice is there twice.
std::vector<VideoURL> flattened(const std::vector<LibrarySection>& sections) {
    std::vector<VideoURL> files;
    for (const auto& section : sections)
        for (const auto& row : section.rows)
            files.push_back(row.file);
    return files;
}

// A video can stand in Continue Watching and again in its folder's section; the upper row is the
// one that counts for arrow keys and ranges.
std::optional<std::size_t> firstPosition(const std::vector<VideoURL>& files, const VideoURL& file) {
    const auto found = std::find(files.begin(), files.end(), file);
    return found == files.end() ? std::nullopt : std::optional(static_cast<std::size_t>(found - files.begin()));
}

}  // namespace

// Takes a snapshot: later changes in the model stay unseen until the next call. Progress,
// selection and anchor are kept, so they may name videos that are no longer in the content.
void LibraryList::read(const TelevisionsModel& model) {
    groups = model.libraryGroups.get();
    streams = model.storage.streams->entries();
}

std::vector<LibrarySection> LibraryList::sections() const {
    const auto terms = LibrarySearch::terms(search);
    std::vector<LibrarySection> result;
    if (scope.showsContinueWatching(!terms.empty())) {
        // The shared continueWatching function takes progress keyed by path, while `progress` is
        // keyed by URL and covers streams too. Those have no file path and drop out here.
        WatchProgressMap fileProgress;
        for (const auto& [video, watched] : progress)
            if (const auto* file = video.filePath())
                fileProgress.emplace(*file, watched);
        LibrarySection section{localized("Continue Watching"), {}};
        for (const auto& item : LibraryGroup::continueWatching(groups, fileProgress, continueWatchingLimit)) {
            auto row = videoRow(item.file, item.relativePath);
            // The unwatched-only filter is not asked for these rows; only the search can remove
            // one.
            if (LibrarySearch::matches(row.folder + " " + row.name, terms))
                section.rows.push_back(std::move(row));
        }
        if (!section.rows.empty())
            result.push_back(std::move(section));
    }
    for (const auto& group : groups) {
        if (!scope.showsGroup(group))
            continue;
        LibrarySection section{text::repairedUTF8(group.name()), {}};
        const auto& files = group.files();
        const auto& paths = group.paths();
        // The two vectors run in parallel, one relative path for each file. Stopping at the
        // shorter one keeps both indexes in range.
        for (std::size_t index = 0; index < files.size() && index < paths.size(); ++index) {
            if (!LibrarySearch::matches(paths[index], terms) || !isVisible(VideoURL::file(files[index])))
                continue;
            section.rows.push_back(videoRow(files[index], paths[index]));
        }
        if (!section.rows.empty())
            result.push_back(std::move(section));
    }
    if (scope.showsStreams()) {
        LibrarySection section{localized(TranslatorComment{"The library section of streams played before"}, "Streams"),
                               {}};
        for (const auto& stream : streams) {
            auto host = linkHost(stream.link);
            auto link = VideoURL::link(stream.link);
            // A stream is found by its title or its host; the rest of the link is not searched.
            if (!LibrarySearch::matches(stream.title + " " + host, terms) || !isVisible(link))
                continue;
            section.rows.push_back({std::move(link), text::repairedUTF8(stream.title), std::nullopt, std::move(host)});
        }
        if (!section.rows.empty())
            result.push_back(std::move(section));
    }
    return result;
}

std::vector<VideoURL> LibraryList::orderedFiles(const std::set<VideoURL>& files,
                                                const std::vector<LibrarySection>& sections) {
    std::vector<VideoURL> ordered;
    std::set<VideoURL> taken;
    for (const auto& section : sections)
        for (const auto& row : section.rows)
            if (files.contains(row.file) && taken.insert(row.file).second)
                ordered.push_back(row.file);
    return ordered;
}

bool LibraryList::isVisible(const VideoURL& video) const {
    if (!unwatchedOnly)
        return true;
    // A video without an entry counts as unwatched, so nothing is hidden before the first progress
    // load has ended.
    const auto found = progress.find(video);
    return found == progress.end() || !found->second.watched;
}

LibraryEmptyState LibraryList::emptyState() const {
    // Any text counts, a lone space too, although it makes no term.
    if (!search.empty())
        return emptyStateOf("No Matches", "magnifyingglass", "Try another title or episode code.");
    // Needs some content: with an empty library the filter is not the reason for the empty list,
    // and the scope's own text below is shown instead.
    if (unwatchedOnly && (!groups.empty() || !streams.empty()))
        return emptyStateOf("All Watched", "checkmark.circle", "Choose All to see watched videos.");
    switch (scope.kind) {
    case LibraryScope::Kind::continueWatching:
        return emptyStateOf("Nothing to Continue", "play.circle",
                            "Videos you started and the next episodes appear here.");
    case LibraryScope::Kind::streams:
        return emptyStateOf("No Streams", "dot.radiowaves.left.and.right",
                            "Streams you add to the library appear here.");
    case LibraryScope::Kind::all:
    case LibraryScope::Kind::folder: break;
    }
    return emptyStateOf("No Videos", "film.stack", "Add a folder of videos to the library.");
}

std::vector<VideoURL> LibraryList::progressVideos() const {
    std::vector<VideoURL> videos;
    for (const auto& group : groups)
        for (const auto& file : group.files())
            videos.push_back(VideoURL::file(file));
    for (const auto& stream : streams)
        videos.push_back(VideoURL::link(stream.link));
    return videos;
}

std::uint64_t LibraryList::startProgressLoad() { return ++progressLoads_; }

bool LibraryList::finishProgressLoad(std::uint64_t load, Progress loaded) {
    // If load 1 and then load 2 start and 2 ends first, its result is stored; when 1 ends, the
    // counter stands at 2 and its older result is dropped.
    if (load != progressLoads_)
        return false;
    progress = std::move(loaded);
    return true;
}

boost::asio::awaitable<void> LibraryList::loadProgress(TelevisionsModel& model) {
    // The number is drawn before the suspension, because another load may start while this one
    // waits.
    const auto load = startProgressLoad();
    auto loaded = co_await model.libraryProgress(progressVideos());
    finishProgressLoad(load, std::move(loaded));
}

bool LibraryList::move(int step, const std::vector<LibrarySection>& sections) {
    const auto files = flattened(sections);
    if (files.empty())
        return false;
    const auto count = static_cast<std::int64_t>(files.size());
    const auto anchored = anchor ? firstPosition(files, *anchor) : std::nullopt;
    // Without a shown anchor the start lies just outside the list, which is why the arithmetic is
    // signed. With 4 rows, down goes from -1 to row 0 and up goes from 4 to row 3. The clamp holds
    // the ends: down from row 3 gives 4, cut back to 3.
    const std::int64_t current = anchored ? static_cast<std::int64_t>(*anchored) : (step > 0 ? -1 : count);
    const auto target = static_cast<std::size_t>(std::clamp<std::int64_t>(current + step, 0, count - 1));
    selection = {files[target]};
    anchor = files[target];
    return true;
}

void LibraryList::select(const VideoURL& file, LibraryClick click, const std::vector<LibrarySection>& sections) {
    listFocused = true;
    // The click count comes first: a double click with a modifier plays too.
    if (click.count == 2) {
        // Without a play action the double click still ends here, with selection and anchor
        // untouched.
        if (actions.play)
            actions.play(file);
        return;
    }
    if (click.control) {
        // erase returns how many elements it removed, so zero means the row was not selected and
        // has to be added. The anchor moves to the row in both cases, even when it was just
        // deselected.
        if (!selection.erase(file))
            selection.insert(file);
        anchor = file;
        return;
    }
    // With no anchor yet, a shift-click falls through and acts as a plain click.
    if (click.shift && anchor) {
        const auto files = flattened(sections);
        const auto from = firstPosition(files, *anchor);
        const auto to = firstPosition(files, file);
        if (!from || !to)
            return;
        // The range works in both directions: anchor at row 5 and a click on row 2 select rows 2
        // to 5, the added 1 making the end inclusive. The anchor stays, so the next shift-click
        // spans anew from the same row.
        selection = std::set<VideoURL>(files.begin() + static_cast<std::ptrdiff_t>(std::min(*from, *to)),
                                       files.begin() + static_cast<std::ptrdiff_t>(std::max(*from, *to)) + 1);
        return;
    }
    selection = {file};
    anchor = file;
}

void LibraryList::removeSelectedStreams(TelevisionsModel& model) {
    // Collected first, because removeFromStreams erases from `selection`, which would disturb a
    // loop running over it.
    std::vector<std::string> links;
    for (const auto& video : selection)
        if (const auto* link = video.linkText())
            links.push_back(*link);
    if (!links.empty())
        removeFromStreams(links, model);
}

// Leaves `streams` alone; the rows go when read takes the model's entries again. The anchor may
// still name a removed link, which move and select allow for by looking it up among the rows.
void LibraryList::removeFromStreams(const std::vector<std::string>& links, TelevisionsModel& model) {
    model.removeStreams(links);
    for (const auto& link : links)
        selection.erase(VideoURL::link(link));
}

}  // namespace vistagon
