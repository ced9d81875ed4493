#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Clock.h"

namespace vistagon {

class MenuBarModel;

/// What the tray's panel and its menu show, one description for both: the item of the TV that plays, its transport
/// and volume buttons, and the rows that open the windows or quit. Made from the menu-bar model at a moment.
struct MenuBarPanel {
    enum class Action {
        previous,
        back,
        playPause,
        forward,
        next,
        stop,
        mute,
        volumeDown,
        volumeUp,
        openMain,
        settings,
        library,
        quit,
    };

    struct Button {
        Action action = Action::openMain;
        std::string text;
        /// The system symbol's name (see `SymbolIcons`).
        std::string symbol;
        bool enabled = true;
        /// Drawn in the accent colour (muted).
        bool highlighted = false;
        /// Repeats while held down (the volume steps).
        bool repeats = false;

        bool operator==(const Button&) const = default;
    };

    /// Where the video stands, for a video of known, positive length.
    struct Progress {
        std::int64_t position = 0;
        std::int64_t duration = 0;
        /// "00:01:45".
        std::string elapsed;
        /// "−00:58:15", with a real minus sign.
        std::string remaining;

        bool operator==(const Progress&) const = default;
    };

    struct Volume {
        /// "TV volume".
        std::string label;
        /// The level as text; none while unknown.
        std::optional<std::string> level;
        /// Mute, volume down, volume up.
        std::vector<Button> buttons;

        bool operator==(const Volume&) const = default;
    };

    struct NowPlaying {
        std::string title;
        std::string televisionName;
        /// The sleep timer's label; none without a timer.
        std::optional<std::string> sleepTimer;
        std::optional<Progress> progress;
        /// Previous, back 10 s, play/pause, forward 30 s, next, stop.
        std::vector<Button> transport;

        bool operator==(const NowPlaying&) const = default;
    };

    /// The header without an item: "Nothing is playing from Vistagon".
    std::string nothingPlaying;
    static constexpr const char* nothingPlayingSymbol = "tv";
    std::optional<NowPlaying> nowPlaying;
    /// Only for a TV whose volume can be changed.
    std::optional<Volume> volume;
    std::vector<Button> rows;

    bool operator==(const MenuBarPanel&) const = default;

    /// The windows' side of the rows.
    struct RowWork {
        std::function<void()> openMain;
        std::function<void()> openSettings;
        std::function<void()> quit;
    };

    /// Whether the action is one of the rows, which close the panel before their work.
    static bool isRow(Action action);

    /// Runs a button's work through the model's actions, or a row's through `rows` (the library's opens the main
    /// window first); an action whose closure is unset does nothing.
    static void perform(Action action, const MenuBarModel& model, const RowWork& rows);
};

/// Where the panel window goes on screen (pixels, the screen's coordinates).
struct PanelPlacement {
    struct Rect {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
    };
    struct Point {
        int x = 0;
        int y = 0;
        bool operator==(const Point&) const = default;
    };

    /// Next to the tray icon when its place is known (below it on a panel at the top half of the screen, else above,
    /// its left edges lined up), otherwise at the pointer; always inside the screen's free area.
    static Point place(std::optional<Rect> icon, Point pointer, Rect screen, int width, int height);
};

/// The panel of `model` at `now`.
MenuBarPanel menuBarPanel(const MenuBarModel& model, WallTime now);

}  // namespace vistagon
