/*
 * Turns the menu-bar model into a plain description of the tray's panel, and turns a pressed
 * button back into a call. `menuBarPanel` reads the observed fields once at `now`, so the progress
 * and the sleep timer's label move on only when a new panel is made. `perform` goes the other way,
 * from an `Action` to the model's closures or to the windows' row work. `PanelPlacement::place` is
 * separate arithmetic that keeps the panel's window on the screen.
 */
#include "Vistagon/Core/MenuBarPanel.h"

#include <algorithm>
#include <chrono>

#include "Vistagon/Core/MenuBarModel.h"
#include "VistagonServer/ResourceBundle.h"
#include "VistagonServer/Television/PlaybackTime.h"

namespace vistagon {

namespace {

using Action = MenuBarPanel::Action;
using Button = MenuBarPanel::Button;

Button button(Action action, std::string text, std::string symbol, bool enabled = true) {
    return {action, std::move(text), std::move(symbol), enabled};
}

// Estimates the position between samples by adding the time since the last one while the video
// plays. A missing, zero or negative duration gives no progress.
std::optional<MenuBarPanel::Progress> progressOf(const NowPlaying::Item& item, WallTime now) {
    if (!item.duration || *item.duration <= 0)
        return std::nullopt;
    const std::int64_t duration = *item.duration;
    std::int64_t extra = 0;
    // Whole seconds; a sample from the future (the clock set back) adds nothing rather than going below zero.
    if (item.playing)
        extra =
            std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - item.sampledAt).count(), 0);
    // The clamp stops an old sample from running past the end. Position 100 sampled 5 s ago with
    // duration 3600 gives 105, shown as 00:01:45 elapsed and 00:58:15 remaining; while paused it
    // stays 100.
    const std::int64_t position = std::clamp<std::int64_t>(item.position + extra, 0, duration);
    return MenuBarPanel::Progress{position, duration, PlaybackTime::format(position),
                                  "\u2212" + PlaybackTime::format(duration - position)};
}

// The six buttons are always present in this order; one that cannot act now is disabled rather
// than left out.
std::vector<Button> transportOf(const NowPlaying::Item& item) {
    return {
        button(Action::previous, localized("Previous video"), "backward.end.fill", item.hasPrevious),
        button(Action::back, localized("Back 10 seconds"), "gobackward.10", item.seekable),
        item.playing ? button(Action::playPause, localized("Pause"), "pause.fill")
                     : button(Action::playPause, localized("Resume"), "play.fill"),
        button(Action::forward, localized("Forward 30 seconds"), "goforward.30", item.seekable),
        button(Action::next, localized("Next video"), "forward.end.fill", item.hasNext),
        button(Action::stop, localized("Stop"), "stop.fill"),
    };
}

MenuBarPanel::Volume volumeOf(const MenuBarModel& model) {
    MenuBarPanel::Volume volume;
    volume.label = localized("TV volume");
    // An unknown level stays absent instead of showing as 0.
    if (const auto& level = model.volumeLevel.get())
        volume.level = localized("{}", *level);
    auto mute = *model.muted ? button(Action::mute, localized("Unmute"), "speaker.slash.fill")
                             : button(Action::mute, localized("Mute"), "speaker.fill");
    mute.highlighted = *model.muted;
    auto down = button(Action::volumeDown, localized("Volume down"), "speaker.minus.fill");
    auto up = button(Action::volumeUp, localized("Volume up"), "speaker.plus.fill");
    // Holding a volume button steps on; mute does not repeat, as it would flip back and forth.
    down.repeats = up.repeats = true;
    volume.buttons = {std::move(mute), std::move(down), std::move(up)};
    return volume;
}

}  // namespace

MenuBarPanel menuBarPanel(const MenuBarModel& model, WallTime now) {
    MenuBarPanel panel;
    panel.nothingPlaying = localized("Nothing is playing from Vistagon");
    const auto& item = model.item.get();
    if (item) {
        MenuBarPanel::NowPlaying playing;
        playing.title = item->title;
        playing.televisionName = *model.televisionName;
        if (const auto& timer = model.sleepTimer.get())
            playing.sleepTimer = MenuBarModel::sleepTimerLabel(*timer, now);
        playing.progress = progressOf(*item, now);
        playing.transport = transportOf(*item);
        panel.nowPlaying = std::move(playing);
        // Needs the installed action as well as the TV's support, and sits inside the item's
        // branch, so no volume shows when nothing plays.
        if (*model.supportsVolume && model.changeVolume)
            panel.volume = volumeOf(model);
    }
    panel.rows.push_back(button(Action::openMain, localized("Open Vistagon"), "macwindow"));
    panel.rows.push_back(button(Action::settings, localized("Settings…"), "gearshape"));
    if (item && model.openLibrary)
        panel.rows.push_back(button(Action::library, localized("Library…"), "film.stack"));
    panel.rows.push_back(button(Action::quit, localized("Quit Vistagon"), "power"));
    return panel;
}

bool MenuBarPanel::isRow(Action action) {
    return action == Action::openMain || action == Action::settings || action == Action::library
           || action == Action::quit;
}

void MenuBarPanel::perform(Action action, const MenuBarModel& model, const RowWork& rows) {
    // An empty `std::function` throws when called, so an unset action is skipped here.
    const auto call = [](const auto& function, auto... arguments) {
        if (function)
            function(arguments...);
    };
    const auto& handlers = model.handlers;
    // Takes a pointer to a member of `Handlers`, so that the missing-handlers check is written
    // once for the transport actions.
    const auto transport = [&](const auto member, auto... arguments) {
        if (handlers)
            call((*handlers).*member, arguments...);
    };
    using Handlers = vistagon::NowPlaying::Handlers;
    switch (action) {
    case Action::previous: return transport(&Handlers::previous);
    // Skips are signed seconds relative to the current position, matching the button's text.
    case Action::back: return transport(&Handlers::skip, std::int64_t{-10});
    case Action::playPause: return transport(&Handlers::togglePlayPause);
    case Action::forward: return transport(&Handlers::skip, std::int64_t{30});
    case Action::next: return transport(&Handlers::next);
    case Action::stop: return transport(&Handlers::stop);
    case Action::mute: return call(model.toggleMute);
    case Action::volumeDown: return call(model.changeVolume, std::int64_t{-1});
    case Action::volumeUp: return call(model.changeVolume, std::int64_t{1});
    case Action::openMain: return call(rows.openMain);
    case Action::settings: return call(rows.openSettings);
    // The main window comes first because the library browser opens in it.
    case Action::library: call(rows.openMain); return call(model.openLibrary);
    case Action::quit: return call(rows.quit);
    }
}

PanelPlacement::Point PanelPlacement::place(std::optional<Rect> icon, Point pointer, Rect screen, int width,
                                            int height) {
    Point point = pointer;
    // An icon without a size counts as unknown, and the pointer's place is kept.
    if (icon && icon->width > 0 && icon->height > 0) {
        // Compares the middles: on a screen from 0 to 1080, an icon at y 0 with height 24 has its
        // middle at 12, under 540, so the panel starts at 24. At y 1056 a panel 400 high starts at
        // 656.
        const bool top = icon->y + icon->height / 2 < screen.y + screen.height / 2;
        point = {icon->x, top ? icon->y + icon->height : icon->y - height};
    }
    // A panel larger than the screen keeps its top left corner on it.
    point.x = std::max(std::min(point.x, screen.x + screen.width - width), screen.x);
    // The order matters: for a panel 700 high on a screen 600 high at y 0, `min` gives at most
    // -100 and the outer `max` brings it back to 0.
    point.y = std::max(std::min(point.y, screen.y + screen.height - height), screen.y);
    return point;
}

}  // namespace vistagon
