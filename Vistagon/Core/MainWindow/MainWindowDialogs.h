#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "VistagonServer/Television/Television.h"

namespace vistagon {

class MainWindowState;
class TelevisionsModel;
struct MainWindowServices;

// ---- "Rename TV" ----

/// "Rename…": the field starts with the TV's tile name, then the dialog opens for the TV.
void beginRename(MainWindowState& state, const Television& television);

/// The dialog's message: "Vistagon and your AI assistants will use this name. The TV calls itself “<device name>”
/// and keeps that name in its own menus."; none without a TV.
std::optional<std::string> renameMessage(const std::optional<Television>& television);

/// "Rename": the dialog closes, then its TV takes the draft as its name. Nothing without a TV.
void confirmRename(TelevisionsModel& model, MainWindowState& state, const MainWindowServices& services);

/// "Cancel", Escape or any other way of closing: the dialog closes; the draft stays for nothing.
void cancelRename(MainWindowState& state);

/// Stores `name`, trimmed, as the TV's own name, or clears it for none, a blank name or the device's name; the listed
/// TV with that device URL takes it at once and `updateNowPlaying` passes it on to the tray. A name the settings
/// cannot store changes nothing and shows the store's sentence as the model's error. Returns whether it was stored.
bool renameTelevision(TelevisionsModel& model, const Television& television, const std::optional<std::string>& name,
                      const std::function<void()>& updateNowPlaying);

// ---- "Play on Which TV?" ----

/// The dialog for the files that wait for a TV.
struct TelevisionChoice {
    /// "Play on Which TV?".
    std::string title;
    /// The file's name for one file (shown as it is), else "<n> files".
    std::string message;
    /// One button per reachable TV, in the model's order: its device URL and its tile name (shown as it is).
    struct Button {
        std::string device;
        std::string title;
        bool operator==(const Button&) const = default;
    };
    std::vector<Button> buttons;
};

/// The dialog while files wait for a TV; none otherwise.
std::optional<TelevisionChoice> televisionChoice(const TelevisionsModel& model, const MainWindowState& state);

/// A TV's button: the dialog closes with the files, which play on the listed TV with that device URL, from the file
/// manager, in a task on `main` that nobody keeps (the first video plays and the other videos are queued, or the
/// photos alone become its photo queue). A TV no longer listed gets nothing.
void chooseTelevision(TelevisionsModel& model, MainWindowState& state, const std::string& device,
                      boost::asio::any_io_executor main);

/// "Cancel", Escape or any other way of closing: the files are dropped and nothing plays.
void cancelTelevisionChoice(MainWindowState& state);

}  // namespace vistagon
