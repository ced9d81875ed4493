/*
 * Translates symbol names into freedesktop icon names through one constant table. The plain lookup
 * searches that table and passes unlisted names through. The lookup with a fill handles the one
 * volume symbol itself, choosing an icon by level, and leaves other symbols to the plain lookup.
 * No state is kept, so calls may come in any order.
 */
#include "Vistagon/Core/SymbolIcons.h"

#include <array>
#include <utility>

namespace vistagon::SymbolIcons {

namespace {

// freedesktop.org's standard icon names, which every desktop theme provides.
constexpr std::array<std::pair<std::string_view, std::string_view>, 51> symbolIcons{{
    {"magnifyingglass", "edit-find"},
    {"xmark.circle.fill", "edit-clear"},
    {"checkmark.circle", "emblem-default"},
    {"checkmark.circle.fill", "emblem-default"},
    {"film.stack", "video-x-generic"},
    {"play.circle", "media-playback-start"},
    {"dot.radiowaves.left.and.right", "network-wireless"},
    {"exclamationmark.triangle", "dialog-warning"},
    {"speaker.wave.3.fill", "audio-volume-high"},
    {"speaker.fill", "audio-volume-high"},
    {"speaker.slash.fill", "audio-volume-muted"},
    {"headphones", "audio-headphones"},
    {"tv", "video-display"},
    {"minus", "list-remove"},
    {"plus", "list-add"},
    {"moon.zzz", "appointment-soon"},
    {"moon.zzz.fill", "appointment-soon"},
    {"exclamationmark.triangle.fill", "dialog-warning"},
    {"exclamationmark.circle", "dialog-error"},
    {"gearshape", "preferences-system"},
    {"iphone", "phone"},
    {"ipad", "input-tablet"},
    {"sparkles", "starred"},
    {"hand.raised", "security-high"},
    {"trash", "user-trash"},
    {"square.stack", "view-list"},
    {"folder", "folder"},
    {"checkmark", "object-select"},
    {"arrow.clockwise", "view-refresh"},
    {"macwindow", "window-new"},
    {"power", "application-exit"},
    {"backward.end.fill", "media-skip-backward"},
    {"gobackward.10", "media-seek-backward"},
    {"play.fill", "media-playback-start"},
    {"pause.fill", "media-playback-pause"},
    {"goforward.30", "media-seek-forward"},
    {"forward.end.fill", "media-skip-forward"},
    {"stop.fill", "media-playback-stop"},
    {"speaker.minus.fill", "audio-volume-low"},
    {"speaker.plus.fill", "audio-volume-high"},
    // The main window and its tiles: Adwaita draws these symbolic names where the desktop's theme lacks them.
    {"books.vertical", "accessories-dictionary-symbolic"},
    {"gearshape.fill", "preferences-system-symbolic"},
    {"film", "video-x-generic-symbolic"},
    {"circle.fill", "media-record-symbolic"},
    {"backward.end.alt.fill", "go-first-symbolic"},
    {"forward.fill", "media-skip-forward-symbolic"},
    {"captions.bubble", "preferences-desktop-locale-symbolic"},
    {"chevron.left", "go-previous-symbolic"},
    {"chevron.right", "go-next-symbolic"},
    {"xmark", "window-close-symbolic"},
    {"text.badge.plus", "list-add-symbolic"},
}};

// A speaker's waves by its fill, as the desktop's own volume icons show a level.
constexpr std::string_view volumeSymbol = "speaker.wave.3.fill";

}  // namespace

// The table is searched from the top and the first exact match wins, so a second entry for the
// same symbol would have no effect. Case and suffixes count: "film" and "film.stack" are separate
// entries.
std::string_view iconName(std::string_view symbol) {
    for (const auto& [name, icon] : symbolIcons)
        if (name == symbol)
            return icon;
    // This view points at the caller's own text, unlike the table's literals, which live as long
    // as the program. A caller that passes a temporary string must copy the result before that
    // string goes.
    return symbol;
}

std::string_view iconName(std::string_view symbol, double fill) {
    // Just the exact volume symbol reacts to the fill; "speaker.fill" has the table's fixed icon
    // at every level.
    if (symbol != volumeSymbol)
        return iconName(symbol);
    // Written as a negation so that NaN counts as muted along with zero and negative fills; `fill
    // <= 0` would let NaN fall through to the loudest icon.
    if (!(fill > 0))
        return "audio-volume-muted";
    // The `1.0` keeps this a floating-point division; `1 / 3` would be 0. A fill of 0.2 gives the
    // low icon, 0.5 the medium one, and exactly one third is already medium.
    if (fill < 1.0 / 3)
        return "audio-volume-low";
    if (fill < 2.0 / 3)
        return "audio-volume-medium";
    // Fills above 1 also end here, with the same icon the table gives the symbol without a fill.
    return "audio-volume-high";
}

}  // namespace vistagon::SymbolIcons
