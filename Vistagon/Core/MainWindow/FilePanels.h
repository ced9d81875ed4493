#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Vistagon/Core/CommandContext.h"
#include "VistagonServer/Television/Television.h"

namespace vistagon {

class Defaults;
class TelevisionsModel;
class ThreadPool;
enum class RunResult;

/// What a file chooser of a TV offers.
struct FilePanelOptions {
    /// Where it opens; none: where the desktop chooses.
    std::optional<std::filesystem::path> startFolder;
    /// The extensions of the files it offers, lower case: videos, then photos, then "iso"; none: no file.
    std::vector<std::string> extensions;
    /// A folder can be the choice.
    bool choosesFolders = false;
    /// Any number of files can be the choice, handed back in the order picked.
    bool choosesSeveral = false;
    /// The confirming button's text and the chooser's message; none: the desktop's own.
    std::optional<std::string> prompt;
    std::optional<std::string> message;

    bool operator==(const FilePanelOptions&) const = default;
};

/// "Video or Photo File…": one video, photo, disc image or folder, opened in the first library folder of
/// "mediaFolders" (the legacy folder when that does not decode; none for an empty list).
FilePanelOptions playFilePanel(Defaults& defaults);

/// "Photo Folder…": one folder, "Choose Photos", with a line on what it shows.
FilePanelOptions photoFolderPanel();

/// "Photos Library…": any number of photos and videos, no folder and no disc image, where the desktop chooses.
FilePanelOptions photosPickerPanel();

/// Whether a chooser takes a confirmed folder as the choice instead of entering it: a copied DVD. Reads the disk.
bool takesFolderAsChoice(const std::filesystem::path& folder);

/// Before either chooser opens: the slideshow leaves every TV, and stays so when the chooser is cancelled.
void clearSlideshowTelevision(TelevisionsModel& model);

/// A confirmed photo folder as a start command: "Finding photos…" while the folder and its subfolders are walked on
/// `pool`, then the photos in path order become the TV's photo queue from the first. A folder without photos, or one
/// that cannot be read, ends with its sentence as the model's error. Runs on the main executor.
boost::asio::awaitable<RunResult> showPhotoFolder(TelevisionsModel& model, std::filesystem::path folder,
                                                  Television television, ThreadPool& pool, CommandContext context = {});

/// The file a chooser's answer names. A chooser shows names that are not UTF-8 with U+FFFD in place of their bytes,
/// so each such part of the answer is matched back to the one entry of its folder that shows the same way. Throws
/// `UserError` when several entries do; a part that matches none stays as it is (and names nothing). Reads the disk.
std::filesystem::path chosenPath(std::string_view answer);

}  // namespace vistagon
