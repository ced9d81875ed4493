#include "Vistagon/Core/SymbolIcons.h"

#include <array>
#include <utility>

namespace vistagon::SymbolIcons {

namespace {

// freedesktop.org's standard icon names, which every desktop theme provides.
constexpr std::array<std::pair<std::string_view, std::string_view>, 14> symbolIcons{{
    {"magnifyingglass", "edit-find"},
    {"xmark.circle.fill", "edit-clear"},
    {"checkmark.circle", "emblem-default"},
    {"checkmark.circle.fill", "emblem-default"},
    {"film.stack", "video-x-generic"},
    {"play.circle", "media-playback-start"},
    {"dot.radiowaves.left.and.right", "network-wireless"},
    {"exclamationmark.triangle", "dialog-warning"},
    {"square.stack", "view-list"},
    {"folder", "folder"},
    {"plus", "list-add"},
    {"tv", "video-display"},
    {"checkmark", "object-select"},
    {"arrow.clockwise", "view-refresh"},
}};

}  // namespace

std::string_view iconName(std::string_view symbol) {
    for (const auto& [name, icon] : symbolIcons)
        if (name == symbol)
            return icon;
    return symbol;
}

}  // namespace vistagon::SymbolIcons
