// The library list's rows and their context menu.
#include "Vistagon/Core/Library/LibraryList.h"

#include <algorithm>

#include "Platform/Text.h"
#include "Vistagon/Core/TelevisionsModel.h"
#include "VistagonServer/ResourceBundle.h"
#include "VistagonServer/Television/PlaybackTime.h"

namespace vistagon {

namespace {

// Keeps the given order and drops streams, which have no file path.
std::vector<std::filesystem::path> filesAmong(const std::vector<VideoURL>& videos) {
    std::vector<std::filesystem::path> files;
    for (const auto& video : videos)
        if (const auto* file = video.filePath())
            files.push_back(*file);
    return files;
}

LibraryMenuItem menuDivider() { return {std::nullopt, {}, true}; }

LibraryMenuItem menuEntry(LibraryMenuCommand command, std::string_view title, bool enabled = true) {
    return {command, localized(title), enabled};
}

}  // namespace

// Fills in what every row has, then returns early for a video without progress or one already
// watched, so that status and bar stay absent for both.
LibraryRowLook LibraryList::look(const LibraryRow& row, bool lastOfSection) const {
    LibraryRowLook look;
    look.selected = selection.contains(row.file);
    look.separator = !lastOfSection;
    look.tooltip = row.file.description();
    const auto found = progress.find(row.file);
    if (found == progress.end())
        return look;
    const auto& watch = found->second;
    look.watched = watch.watched;
    if (watch.watched)
        return look;
    look.status = remainingText(watch);
    // The lower limit keeps a zero duration out of the division, and the casts keep the fraction:
    // 900 of 3600 seconds gives 0.25. A position past the end, such as 3700 of 3600, is cut to 1.
    if (watch.duration && *watch.duration >= 1)
        look.bar = std::min(1.0, static_cast<double>(watch.seconds) / static_cast<double>(*watch.duration));
    return look;
}

std::string LibraryList::remainingText(const WatchProgress& progress) {
    // At or past the end the time left would be zero or negative, so the position is shown
    // instead.
    if (!progress.duration || progress.seconds >= *progress.duration)
        return localized("At {}", PlaybackTime::format(progress.seconds));
    const std::int64_t remaining = *progress.duration - progress.seconds;
    // Adding 30 before the whole-number division rounds half up: 89 s give 119 / 60 = 1 and 90 s
    // give 120 / 60 = 2. With 10 s left the division gives 0, which is raised to 1.
    return localized("{} min left", std::max<std::int64_t>(1, (remaining + 30) / 60));
}

std::set<VideoURL> LibraryList::menuTargets(const VideoURL& row) const {
    // A copy either way, so the targets of an open menu stay as they were when the selection
    // changes.
    return selection.contains(row) ? selection : std::set<VideoURL>{row};
}

std::vector<LibraryMenuItem> LibraryList::menuItems(const std::set<VideoURL>& targets) const {
    const auto isFile = [](const VideoURL& video) { return video.isFile(); };
    const bool anyFile = std::any_of(targets.begin(), targets.end(), isFile);
    const auto streamCount =
        std::count_if(targets.begin(), targets.end(), [](const auto& video) { return !video.isFile(); });
    std::vector<LibraryMenuItem> items{menuEntry(LibraryMenuCommand::play, "Play", targets.size() == 1)};
    if (anyFile)
        items.push_back(menuEntry(LibraryMenuCommand::addToQueue, "Add to Queue"));
    // Needs no condition: a target without progress brings Mark as Watched and one with progress
    // brings Mark as Unwatched, so an entry follows whenever there is a target.
    items.push_back(menuDivider());
    // A started video can offer both.
    if (std::any_of(targets.begin(), targets.end(), [&](const VideoURL& video) {
            const auto found = progress.find(video);
            return found == progress.end() || !found->second.watched;
        }))
        items.push_back(menuEntry(LibraryMenuCommand::markWatched, "Mark as Watched"));
    if (std::any_of(targets.begin(), targets.end(), [&](const VideoURL& video) { return progress.contains(video); }))
        items.push_back(menuEntry(LibraryMenuCommand::markUnwatched, "Mark as Unwatched"));
    if (anyFile) {
        items.push_back(menuDivider());
        items.push_back(menuEntry(LibraryMenuCommand::showInFolder, "Show in Folder"));
    }
    if (streamCount == 0)
        return items;
    items.push_back(menuDivider());
    if (streamCount == 1) {
        // The count of one guarantees that the search finds a target. The entry then depends on
        // `streams` still holding that link, since a selection can outlast the stream it names.
        const auto target = std::find_if_not(targets.begin(), targets.end(), isFile);
        if (std::any_of(streams.begin(), streams.end(),
                        [&](const RecentStream& stream) { return *target->linkText() == stream.link; }))
            items.push_back(menuEntry(LibraryMenuCommand::editStream, "Edit Stream\u2026"));
    }
    items.push_back(menuEntry(LibraryMenuCommand::removeFromStreams, "Remove from Streams"));
    return items;
}

void LibraryList::perform(LibraryMenuCommand command, const std::set<VideoURL>& targets,
                          const std::vector<LibrarySection>& sections, TelevisionsModel& model) {
    // Copied up front, because `targets` may be the selection itself, from which the removal below
    // erases.
    std::vector<std::string> links;
    for (const auto& video : targets)
        if (const auto* link = video.linkText())
            links.push_back(*link);
    switch (command) {
    case LibraryMenuCommand::play: {
        // A single target that no row shows (hidden by the search or the filter) plays nothing.
        const auto ordered = orderedFiles(targets, sections);
        if (targets.size() == 1 && !ordered.empty() && actions.play)
            actions.play(ordered.front());
        return;
    }
    case LibraryMenuCommand::addToQueue:
        // Queued in display order, without streams and without targets that no row shows.
        if (actions.enqueue)
            actions.enqueue(filesAmong(orderedFiles(targets, sections)));
        return;
    case LibraryMenuCommand::markWatched:
    case LibraryMenuCommand::markUnwatched:
        // Here every target counts, streams and hidden rows included. `progress` is not touched,
        // so the marks shown change only with a later progress load.
        model.applyWatched(command == LibraryMenuCommand::markWatched,
                           std::vector<VideoURL>(targets.begin(), targets.end()));
        return;
    case LibraryMenuCommand::showInFolder: {
        // Unlike queueing, this also takes files that no row shows, in the order of the set.
        auto files = filesAmong(std::vector<VideoURL>(targets.begin(), targets.end()));
        if (!files.empty() && actions.showInFolder)
            actions.showInFolder(std::move(files));
        return;
    }
    case LibraryMenuCommand::editStream: {
        const auto edited = std::find_if(streams.begin(), streams.end(), [&](const RecentStream& stream) {
            // The size is tested first, so front() is reached only when there is a link. With none
            // or several, nothing matches and `editedStream` keeps its value.
            return links.size() == 1 && stream.link == links.front();
        });
        if (edited != streams.end())
            editedStream = *edited;
        return;
    }
    case LibraryMenuCommand::removeFromStreams:
        if (!links.empty())
            removeFromStreams(links, model);
        return;
    }
}

void LibraryList::saveStream(const RecentStream& stream, std::string_view link, std::string title,
                             TelevisionsModel& model) {
    // Comes before any change, so a refused link leaves selection and model as they were.
    if (!RecentStream::isValidLink(link))
        return;
    // The selection is keyed by link, so the key has to move along with the edit. A stream that
    // was not selected stays so, and when only the title changed the same key is taken out and put
    // back.
    if (selection.erase(VideoURL::link(stream.link)))
        selection.insert(VideoURL::link(std::string(link)));
    // The link is copied into a string of its own, because the rename goes on in a task after this
    // call, when the caller's text may be gone.
    model.startRenameStream(stream.link, std::string(link), std::move(title));
}

}  // namespace vistagon
