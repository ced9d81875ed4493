#include "Vistagon/Core/SymbolIcons.h"

#include <array>
#include <utility>

namespace vistagon::SymbolIcons {

namespace {

// freedesktop.org's standard icon names, which every desktop theme provides.
constexpr std::array<std::pair<std::string_view, std::string_view>, 24> symbolIcons{{
    {"magnifyingglass", "edit-find"},
    {"xmark.circle.fill", "edit-clear"},
    {"checkmark.circle", "emblem-default"},
    {"checkmark.circle.fill", "emblem-default"},
    {"film.stack", "video-x-generic"},
    {"play.circle", "media-playback-start"},
    {"dot.radiowaves.left.and.right", "network-wireless"},
    {"exclamationmark.triangle", "dialog-warning"},
    {"tv", "video-display"},
    {"macwindow", "window-new"},
    {"gearshape", "preferences-system"},
    {"power", "application-exit"},
    {"backward.end.fill", "media-skip-backward"},
    {"gobackward.10", "media-seek-backward"},
    {"play.fill", "media-playback-start"},
    {"pause.fill", "media-playback-pause"},
    {"goforward.30", "media-seek-forward"},
    {"forward.end.fill", "media-skip-forward"},
    {"stop.fill", "media-playback-stop"},
    {"speaker.fill", "audio-volume-medium"},
    {"speaker.slash.fill", "audio-volume-muted"},
    {"speaker.minus.fill", "audio-volume-low"},
    {"speaker.plus.fill", "audio-volume-high"},
    {"moon.zzz.fill", "weather-clear-night"},
}};

}  // namespace

std::string_view iconName(std::string_view symbol) {
    for (const auto& [name, icon] : symbolIcons)
        if (name == symbol)
            return icon;
    return symbol;
}

}  // namespace vistagon::SymbolIcons
