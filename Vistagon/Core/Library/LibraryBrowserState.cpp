/*
 * Backs a sheet that picks library entries for one television. The constructor fills the list from
 * the model and points its play and enqueue actions at this object, so a double click, a menu
 * command and the sheet's own buttons end in the same two methods. Those hand the work to the
 * model and then set `dismissed`.
 */
#include "Vistagon/Core/Library/LibraryBrowserState.h"

#include <algorithm>

#include "Platform/Defaults.h"
#include "Vistagon/Core/ModelReports.h"
#include "Vistagon/Core/TelevisionsModel.h"
#include "VistagonServer/ResourceBundle.h"

namespace vistagon {

LibraryBrowserState::LibraryBrowserState(TelevisionsModel& model, Television television, std::string televisionName,
                                         CommandContext context)
    : model_(model), television_(std::move(television)), televisionName_(std::move(televisionName)),
      context_(std::move(context)) {
    list.scope = LibraryScope::all();
    list.unwatchedOnly = model_.storage.preferences->boolValue(unwatchedOnlyKey).value_or(false);
    // The list is a member and this object cannot be copied, so the captured `this` stays right
    // for as long as the list can call it.
    list.actions.play = [this](const VideoURL& video) { play(video); };
    list.actions.enqueue = [this](std::vector<std::filesystem::path> files) { enqueue(std::move(files)); };
    list.read(model_);
    model_.countFeature(ModelFeature::library, context_);
}

std::string LibraryBrowserState::title() const { return localized("Play on {}", televisionName_); }

std::vector<std::pair<std::string, bool>> LibraryBrowserState::filterOptions() {
    return {{localized("All"), false}, {localized("Unwatched"), true}};
}

void LibraryBrowserState::setUnwatchedOnly(bool unwatchedOnly) {
    list.unwatchedOnly = unwatchedOnly;
    model_.storage.preferences->setBool(unwatchedOnlyKey, unwatchedOnly);
}

std::string LibraryBrowserState::hint() const {
    if (list.selection.size() < 2)
        return localized("Double-click a video to play it.");
    return localized("{} selected", list.selection.size());
}

bool LibraryBrowserState::canAddToQueue() const {
    // One file is enough; addSelectionToQueue leaves out the streams of a mixed selection.
    return std::any_of(list.selection.begin(), list.selection.end(),
                       [](const VideoURL& video) { return video.isFile(); });
}

bool LibraryBrowserState::canPlay() const { return list.selection.size() == 1; }

void LibraryBrowserState::play(const VideoURL& video) {
    model_.startPlaying(video, television_, context_);
    dismissed = true;
}

void LibraryBrowserState::enqueue(std::vector<std::filesystem::path> files) {
    model_.appendToQueue(files, television_.controlURL, context_);
    dismissed = true;
}

void LibraryBrowserState::addSelectionToQueue() {
    std::vector<std::filesystem::path> files;
    // A set has no display order and may hold rows that the search or the filter now hides.
    // orderedFiles settles both, and the path test then drops the streams.
    for (const auto& video : LibraryList::orderedFiles(list.selection, list.sections()))
        if (const auto* file = video.filePath())
            files.push_back(*file);
    enqueue(std::move(files));
}

void LibraryBrowserState::confirm() {
    // The count of exactly one is what makes it valid to dereference begin().
    if (canPlay())
        play(*list.selection.begin());
}

}  // namespace vistagon
