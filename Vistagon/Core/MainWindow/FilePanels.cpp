#include "Vistagon/Core/MainWindow/FilePanels.h"

#include <system_error>
#include <utility>

#include "Platform/Defaults.h"
#include "Platform/Text.h"
#include "Platform/ThreadPool.h"
#include "Platform/UserError.h"
#include "Vistagon/Core/TelevisionsModel.h"
#include "VistagonServer/Conversion/PhotoFiles.h"
#include "VistagonServer/Conversion/VideoFiles.h"
#include "VistagonServer/Library/LibraryFolders.h"
#include "VistagonServer/ResourceBundle.h"

namespace vistagon {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

/// A name as a chooser shows it: UTF-8 with U+FFFD for bytes that are not, each run of those as one, since choosers
/// differ in how many they put for one bad sequence.
std::string shownName(std::string_view bytes) {
    const auto repaired = text::repairedUTF8(bytes);
    std::string_view rest = repaired;
    std::string shown;
    shown.reserve(repaired.size());
    while (!rest.empty()) {
        if (rest.starts_with(replacementCharacter)) {
            shown += replacementCharacter;
            while (rest.starts_with(replacementCharacter))
                rest.remove_prefix(replacementCharacter.size());
        } else {
            shown += rest.front();
            rest.remove_prefix(1);
        }
    }
    return shown;
}

/// The one entry of `folder` shown as `part`; none when no entry is.
std::optional<fs::path> entryShownAs(const fs::path& folder, const std::string& part) {
    const auto wanted = shownName(part);
    std::optional<fs::path> match;
    std::error_code error;
    for (fs::directory_iterator entries(folder, error), end; !error && entries != end; entries.increment(error)) {
        auto name = entries->path().filename();
        if (shownName(name.native()) != wanted)
            continue;
        if (match)
            throw UserError(localized(
                "Several files in that folder show the name you chose. Rename them so that their names differ, "
                "then choose again."));
        match = std::move(name);
    }
    return match;
}

/// The photo folder's start operation.
asio::awaitable<PlaybackResult> showFolderPhotos(TelevisionsModel& model, ThreadPool& pool, fs::path folder,
                                                 Television television, CommandContext context) {
    model.playbackStatus.set(localized("Finding photos…"));
    // The queue's items are made on the pool too, and the walk's list freed there: for a folder of many thousands
    // either holds the main executor up for tenths of a second.
    auto walk = [&folder] {
        auto photos = PhotoFiles::photos(folder);
        std::vector<PhotoSelection> items;
        items.reserve(photos.size());
        for (auto& photo : photos)
            items.push_back(PhotoSelection::file(std::move(photo)));
        return items;
    };
    auto items = co_await pool.run(std::move(walk));
    if (items.empty())
        throw UserError(std::string(PhotoFiles::noPhotosInFolder));
    auto show = model.showPhotos(std::move(items), std::move(television), std::move(context));
    co_return co_await std::move(show);
}

}  // namespace

FilePanelOptions playFilePanel(Defaults& defaults) {
    FilePanelOptions options;
    const auto stored = defaults.stringValue(LibraryFolders::storageKey);
    // An empty list is an answer of its own; only a value that does not decode falls back to the legacy folder.
    auto folders = LibraryFolders::folders(stored.value_or(""));
    if (!folders)
        folders = LibraryFolders::load(defaults);
    if (!folders->empty())
        options.startFolder = folders->front();
    for (const auto& extension : VideoFiles::extensions())
        options.extensions.push_back(extension);
    for (const auto& extension : PhotoFiles::extensions())
        options.extensions.push_back(extension);
    options.extensions.emplace_back("iso");
    options.choosesFolders = true;
    return options;
}

FilePanelOptions photoFolderPanel() {
    FilePanelOptions options;
    options.choosesFolders = true;
    options.prompt = localized("Choose Photos");
    options.message = localized("Show photos from this folder and its subfolders in filename order.");
    return options;
}

FilePanelOptions photosPickerPanel() {
    FilePanelOptions options;
    for (const auto& extension : PhotoFiles::extensions())
        options.extensions.push_back(extension);
    for (const auto& extension : VideoFiles::extensions())
        options.extensions.push_back(extension);
    options.choosesSeveral = true;
    return options;
}

bool takesFolderAsChoice(const std::filesystem::path& folder) { return VideoFiles::isDisc(folder); }

void clearSlideshowTelevision(TelevisionsModel& model) {
    model.slideshow.modify([](SlideshowConfiguration& configuration) { configuration.device.reset(); });
}

asio::awaitable<RunResult> showPhotoFolder(TelevisionsModel& model, std::filesystem::path folder, Television television,
                                           ThreadPool& pool, CommandContext context) {
    TelevisionsModel::StartOperation operation = [&model, &pool, folder, television, context] {
        return showFolderPhotos(model, pool, folder, television, context);
    };
    auto run =
        model.runPlayback({.keepingSlideshow = false, .counted = true}, std::move(context), std::move(operation));
    co_return co_await std::move(run);
}

std::filesystem::path chosenPath(std::string_view answer) {
    const fs::path given{std::string(answer)};
    if (answer.find(replacementCharacter) == std::string_view::npos)
        return given;
    fs::path resolved;
    for (const auto& part : given) {
        const auto& name = part.native();
        if (resolved.empty() || name.find(replacementCharacter) == std::string::npos) {
            resolved /= part;
            continue;
        }
        resolved /= entryShownAs(resolved, name).value_or(part);
    }
    return resolved;
}

}  // namespace vistagon
