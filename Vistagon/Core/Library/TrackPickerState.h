#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "VistagonServer/Media/AudioPlan.h"
#include "VistagonServer/Media/TrackChoice.h"
#include "VistagonServer/Media/VideoPlan.h"
#include "VistagonServer/Media/VideoTracks.h"

namespace vistagon {

/// The panel in which the user picks, for one video on one TV, the DVD title, the audio track, the subtitles and
/// their delay, and whether the choice holds for this video or its whole folder. It only collects: `choice()` and
/// `appliedScope()` are what "Apply" hands on. Nothing is stored and no TV is touched before that.
class TrackPickerState {
public:
    /// A subtitle choice: a subtitle track by number, automatic, or off.
    struct SubtitleOption {
        enum class Kind { track, automatic, off };
        Kind kind = Kind::automatic;
        /// The track's number for `track`.
        std::int64_t number = 0;

        static SubtitleOption track(std::int64_t number) { return {Kind::track, number}; }
        static SubtitleOption automatic() { return {}; }
        static SubtitleOption off() { return {Kind::off, 0}; }
        bool operator==(const SubtitleOption&) const = default;
    };

    /// A menu entry of the title or audio picker, tagged with the title's or track's number.
    struct NumberedItem {
        std::int64_t number = 0;
        std::string text;
        bool operator==(const NumberedItem&) const = default;
    };

    /// An entry of the subtitles picker; a divider has no option.
    struct SubtitleItem {
        std::optional<SubtitleOption> option;
        std::string text;
        bool operator==(const SubtitleItem&) const = default;
    };

    /// The stepper's range and step, in seconds.
    static constexpr double delayLimit = 60;
    static constexpr double delayStep = 0.5;

    /// The picker as it comes on screen, its choices started from the saved `selection`.
    TrackPickerState(std::filesystem::path file, VideoTracks tracks, TrackSelection selection, AudioPlan audioPlan,
                     VideoPlan videoPlan, bool playsDTS);

    // The user's choices.
    std::int64_t audio = 0;
    SubtitleOption subtitles;
    TrackScope scope = TrackScope::file;
    /// Seconds; kept as set, only the stepper moves it, so a stored 0.25 s or 75 s is applied unchanged.
    double delay = 0;
    std::int64_t title = 0;

    // Derived values.

    /// The text subtitle tracks (inside the file and subtitle files), the only ones that can be chosen.
    std::vector<MediaTrack> textSubtitles() const;
    /// The file is a DVD title stream.
    bool isDVD() const;
    /// Another DVD title is chosen than the one loaded now.
    bool titleChanged() const;
    /// The number of the longest DVD title, the first of equal ones.
    std::optional<std::int64_t> mainTitle() const;

    // Rows, each shown only when its `shows…` holds.

    bool showsTitlePicker() const { return tracks_.titles.size() >= 2; }
    /// "Title 2 · 01:45:12".
    std::vector<NumberedItem> titleItems() const;
    bool showsAudioPicker() const { return tracks_.audio.size() >= 2; }
    /// Each track's label, with " ⚠︎" for TrueHD and MLP, and for DTS on a TV without DTS.
    std::vector<NumberedItem> audioItems() const;
    bool audioEnabled() const { return !titleChanged(); }
    /// The video plan's note, then the audio plan's message, those that exist.
    std::vector<std::string> notes() const;
    /// For a DVD, the note that stands in place of the subtitles picker.
    std::optional<std::string> dvdSubtitleNote() const;
    /// "Automatic", "Off", then the text subtitles inside the file and the subtitle files, each group after a divider.
    std::vector<SubtitleItem> subtitleItems() const;
    bool showsDelay() const;
    /// The delay as the locale writes seconds with its short unit, one fraction digit and a sign but for zero:
    /// "+1.5 sec", "0.0 sec" (en_US), "+1,5 Sek." (de_DE). Without a locale, the environment's for numbers.
    std::string delayLabel(std::optional<std::string_view> locale = std::nullopt) const;
    /// The stepper's arrows: `steps` × 0.5 s, then held within −60…60 s.
    void stepDelay(int steps);
    /// When some subtitle tracks are images, which cannot be chosen.
    std::optional<std::string> imageSubtitleNote() const;
    bool showsScope() const { return !isDVD(); }
    /// "This video" and "All videos in “<folder>”".
    std::vector<std::pair<TrackScope, std::string>> scopeItems() const;
    /// What the TV does on "Apply".
    std::string restartNote() const;

    // "Apply".

    TrackChoice choice() const;
    /// The scope "Apply" hands on: always `file` for a DVD.
    TrackScope appliedScope() const { return isDVD() ? TrackScope::file : scope; }

private:
    std::filesystem::path file_;
    VideoTracks tracks_;
    AudioPlan audioPlan_;
    VideoPlan videoPlan_;
    bool playsDTS_ = false;
};

}  // namespace vistagon
