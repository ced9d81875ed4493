/*
 * Turns a video's track list, its saved selection and the two playback plans into the rows of a
 * picker, and turns the user's picks back into a TrackChoice. The constructor seeds the public
 * choice fields, which may then be changed directly. Rows, notes and choice() are computed from
 * those fields and the stored tracks on every call, so nothing needs refreshing after a change.
 * Whether the file is a DVD, and whether another title is picked than the loaded one, decides
 * which picks count.
 */
#include "Vistagon/Core/Library/TrackPickerState.h"

#include <algorithm>
#include <cmath>

#include "Platform/LocaleFormat.h"
#include "Platform/Text.h"
#include "VistagonServer/ResourceBundle.h"
#include "VistagonServer/Television/PlaybackTime.h"

namespace vistagon {

namespace {

/// TrueHD and MLP reach no TV as they are; DTS only a TV that plays it.
bool warnsOf(const MediaTrack& track, bool playsDTS) {
    // DTS is matched by prefix, so variants such as A_DTS/EXPRESS count too; the other two codec
    // names must match whole.
    return track.codec == "A_TRUEHD" || track.codec == "A_MLP" || (track.codec.starts_with("A_DTS") && !playsDTS);
}

}  // namespace

// The parameters are moved into the members first, so the body has to read tracks_, as tracks is
// already emptied by then.
TrackPickerState::TrackPickerState(std::filesystem::path file, VideoTracks tracks, TrackSelection selection,
                                   AudioPlan audioPlan, VideoPlan videoPlan, bool playsDTS)
    : file_(std::move(file)), tracks_(std::move(tracks)), audioPlan_(std::move(audioPlan)),
      videoPlan_(std::move(videoPlan)), playsDTS_(playsDTS) {
    // A saved track wins over the first one. Without audio tracks and without a saved one the
    // number stays 0.
    if (selection.audio)
        audio = selection.audio->number;
    else if (!tracks_.audio.empty())
        audio = tracks_.audio.front().number;
    // When neither branch applies, the field keeps its default, automatic.
    if (const auto* track = selection.subtitleTrack())
        subtitles = SubtitleOption::track(track->number);
    else if (selection.subtitlesOff())
        subtitles = SubtitleOption::off();
    // A saved folder scope is ignored for a DVD. appliedScope() checks again, because this field
    // can be written from outside.
    scope = isDVD() ? TrackScope::file : selection.scope.value_or(TrackScope::file);
    delay = selection.subtitleDelay;
    if (isDVD())
        title = tracks_.header->dvdTitle->number;
}

std::vector<MediaTrack> TrackPickerState::textSubtitles() const {
    std::vector<MediaTrack> text;
    std::copy_if(tracks_.subtitles.begin(), tracks_.subtitles.end(), std::back_inserter(text),
                 [](const MediaTrack& track) { return track.isTextSubtitle(); });
    return text;
}

bool TrackPickerState::isDVD() const { return tracks_.header && tracks_.header->dvdTitle; }

bool TrackPickerState::titleChanged() const { return isDVD() && title != tracks_.header->dvdTitle->number; }

std::optional<std::int64_t> TrackPickerState::mainTitle() const {
    // The strict comparison lets the earlier of two equally long titles win.
    const auto longest = std::max_element(
        tracks_.titles.begin(), tracks_.titles.end(),
        [](const DVDVideo::Title& left, const DVDVideo::Title& right) { return left.duration < right.duration; });
    return longest == tracks_.titles.end() ? std::nullopt : std::optional(longest->number);
}

std::vector<TrackPickerState::NumberedItem> TrackPickerState::titleItems() const {
    std::vector<NumberedItem> items;
    for (const auto& dvdTitle : tracks_.titles) {
        // Rounded to whole seconds before formatting: 6311.5 s becomes 6312 and reads 01:45:12.
        const auto seconds = static_cast<std::int64_t>(std::llround(dvdTitle.duration));
        items.push_back({dvdTitle.number, localized("Title {} · {}", dvdTitle.number, PlaybackTime::format(seconds))});
    }
    return items;
}

std::vector<TrackPickerState::NumberedItem> TrackPickerState::audioItems() const {
    std::vector<NumberedItem> items;
    // The sign is followed by a variation selector that asks for its plain text form instead of an
    // emoji.
    for (const auto& track : tracks_.audio)
        items.push_back({track.number, track.label() + (warnsOf(track, playsDTS_) ? " \u26A0\uFE0E" : "")});
    return items;
}

std::vector<std::string> TrackPickerState::notes() const {
    std::vector<std::string> notes;
    if (auto note = videoPlan_.note())
        notes.push_back(std::move(*note));
    if (auto message = audioPlan_.message())
        notes.push_back(std::move(*message));
    return notes;
}

std::optional<std::string> TrackPickerState::dvdSubtitleNote() const {
    if (!isDVD())
        return std::nullopt;
    return localized("DVD subtitles aren\u2019t sent to the TV yet.");
}

std::vector<TrackPickerState::SubtitleItem> TrackPickerState::subtitleItems() const {
    std::vector<SubtitleItem> items{{SubtitleOption::automatic(), localized("Automatic")},
                                    {SubtitleOption::off(), localized("Off")}};
    const auto text = textSubtitles();
    // Tracks inside the file come first, then the subtitle files.
    for (const bool external : {false, true}) {
        bool divided = false;
        for (const auto& track : text) {
            if (track.isExternal() != external)
                continue;
            // The exchange returns false only for a group's first track, so the divider goes in
            // just before it and an empty group adds none. Two inner tracks and one file give
            // seven entries: two fixed, a divider, two tracks, a divider, one track.
            if (!std::exchange(divided, true))
                items.push_back({std::nullopt, {}});
            items.push_back({SubtitleOption::track(track.number), track.label()});
        }
    }
    return items;
}

bool TrackPickerState::showsDelay() const {
    // Automatic keeps the stepper visible as well, since it may still end in a text track being
    // shown.
    return subtitles.kind != SubtitleOption::Kind::off && !textSubtitles().empty();
}

std::string TrackPickerState::delayLabel(std::optional<std::string_view> locale) const {
    return locale ? localeFormat::signedSeconds(delay, std::string(*locale)) : localeFormat::signedSeconds(delay);
}

// The limit applies to the sum, so a stored 75 s lands on 60 with one step either way, while a
// stored 0.25 s steps to 0.75.
void TrackPickerState::stepDelay(int steps) { delay = std::clamp(delay + delayStep * steps, -delayLimit, delayLimit); }

std::optional<std::string> TrackPickerState::imageSubtitleNote() const {
    // The text tracks are a subset of all subtitle tracks, so equal sizes mean there is no image
    // track. That includes a video without subtitles.
    if (textSubtitles().size() >= tracks_.subtitles.size())
        return std::nullopt;
    return localized("Image subtitles such as PGS can't be sent to the TV.");
}

std::vector<std::pair<TrackScope, std::string>> TrackPickerState::scopeItems() const {
    // File names may hold bytes that are not UTF-8, so the name is repaired before it goes into a
    // displayed text.
    const auto folder = text::repairedUTF8(file_.parent_path().filename().native());
    return {{TrackScope::file, localized("This video")},
            {TrackScope::folder, localized("All videos in \u201C{}\u201D", folder)}};
}

std::string TrackPickerState::restartNote() const {
    return titleChanged() ? localized("The TV starts the title from its beginning.")
                          : localized("The TV restarts the video at the same position.");
}

TrackChoice TrackPickerState::choice() const {
    TrackChoice choice;
    // The audio list belongs to the loaded title, so a pick from it is not carried over to another
    // title.
    if (!titleChanged()) {
        // A number that matches no track leaves the audio choice unset.
        const auto chosen = std::find_if(tracks_.audio.begin(), tracks_.audio.end(),
                                         [&](const MediaTrack& track) { return track.number == audio; });
        // The first track is what plays without a choice.
        if (chosen != tracks_.audio.end() && !(*chosen == tracks_.audio.front()))
            choice.audio = TrackKey(*chosen);
    }
    switch (subtitles.kind) {
    case SubtitleOption::Kind::automatic: choice.subtitles = TrackChoice::Automatic{}; break;
    case SubtitleOption::Kind::off: choice.subtitles = TrackChoice::Off{}; break;
    case SubtitleOption::Kind::track: {
        // Kept in a local because textSubtitles() returns a new vector and the iterator found
        // below points into it.
        const auto text = textSubtitles();
        const auto chosen = std::find_if(text.begin(), text.end(),
                                         [&](const MediaTrack& track) { return track.number == subtitles.number; });
        // A number that is not among the text tracks, such as that of an image track, falls back
        // to automatic.
        if (chosen != text.end())
            choice.subtitles = TrackKey(*chosen);
        else
            choice.subtitles = TrackChoice::Automatic{};
        break;
    }
    }
    // Taken while the stepper is hidden too: subtitles switched off keep their delay for later.
    if (delay != 0)
        choice.subtitleDelay = delay;
    // The longest title is left out of the choice. With titles of 600 s and 6312 s, picking the
    // first stores its number and picking the second stores nothing, even if the first is loaded
    // now. Without a title list there is no longest to compare with, so the number is handed on.
    if (isDVD() && (tracks_.titles.empty() || title != mainTitle()))
        choice.title = title;
    return choice;
}

}  // namespace vistagon
