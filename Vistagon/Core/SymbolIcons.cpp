#include "Vistagon/Core/SymbolIcons.h"

#include <array>
#include <utility>

namespace vistagon::SymbolIcons {

namespace {

// freedesktop.org's standard icon names, which every desktop theme provides.
constexpr std::array<std::pair<std::string_view, std::string_view>, 31> symbolIcons{{
    {"magnifyingglass", "edit-find"},
    {"xmark.circle.fill", "edit-clear"},
    {"checkmark.circle", "emblem-default"},
    {"checkmark.circle.fill", "emblem-default"},
    {"film.stack", "video-x-generic"},
    {"play.circle", "media-playback-start"},
    {"dot.radiowaves.left.and.right", "network-wireless"},
    {"exclamationmark.triangle", "dialog-warning"},
    // The main window and its tiles: Adwaita draws these symbolic names where the desktop's theme lacks them.
    {"arrow.clockwise", "view-refresh-symbolic"},
    {"books.vertical", "accessories-dictionary-symbolic"},
    {"gearshape", "preferences-system-symbolic"},
    {"gearshape.fill", "preferences-system-symbolic"},
    {"tv", "video-display-symbolic"},
    {"film", "video-x-generic-symbolic"},
    {"play.fill", "media-playback-start-symbolic"},
    {"pause.fill", "media-playback-pause-symbolic"},
    {"stop.fill", "media-playback-stop-symbolic"},
    {"circle.fill", "media-record-symbolic"},
    {"backward.end.alt.fill", "go-first-symbolic"},
    {"backward.end.fill", "media-skip-backward-symbolic"},
    {"forward.end.fill", "media-skip-forward-symbolic"},
    {"forward.fill", "media-skip-forward-symbolic"},
    {"gobackward.10", "media-seek-backward-symbolic"},
    {"goforward.30", "media-seek-forward-symbolic"},
    {"captions.bubble", "preferences-desktop-locale-symbolic"},
    {"chevron.left", "go-previous-symbolic"},
    {"chevron.right", "go-next-symbolic"},
    {"xmark", "window-close-symbolic"},
    {"text.badge.plus", "list-add-symbolic"},
    {"folder", "folder"},
    {"exclamationmark.circle", "dialog-error-symbolic"},
}};

}  // namespace

std::string_view iconName(std::string_view symbol) {
    for (const auto& [name, icon] : symbolIcons)
        if (name == symbol)
            return icon;
    return symbol;
}

}  // namespace vistagon::SymbolIcons
