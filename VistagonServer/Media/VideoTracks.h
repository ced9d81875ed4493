#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VistagonServer/Media/DVDVideo.h"
#include "VistagonServer/Media/MediaTrack.h"
#include "VistagonServer/Media/MediaTracks.h"

namespace vistagon {

/// What a video offers to choose from: its audio tracks, its subtitles (inside the file and in subtitle files
/// beside it) and, for a copied DVD, its titles.
struct VideoTracks {
    /// A subtitle file beside a video, as a track numbered from 10000.
    struct External {
        MediaTrack track;
        std::filesystem::path file;
        bool operator==(const External&) const = default;
    };

    static constexpr std::int64_t firstExternalNumber = 10000;

    std::vector<MediaTrack> audio;
    /// The header's subtitle tracks, then the external ones.
    std::vector<MediaTrack> subtitles;
    std::vector<DVDVideo::Title> titles;
    std::optional<MediaTracks> header;
    std::map<std::int64_t, std::filesystem::path> externalFiles;

    VideoTracks() = default;
    VideoTracks(std::optional<MediaTracks> header, const std::vector<External>& external,
                std::vector<DVDVideo::Title> titles);

    /// More than one audio track, any subtitle, or more than one title.
    bool hasChoices() const;
    /// The file of an external track; nothing for tracks inside the file.
    std::optional<std::filesystem::path> externalFile(const MediaTrack& track) const;
    std::optional<DVDVideo::Title> dvdTitle() const;

    /// The ".srt" files beside a video that belong to it ("Movie.en.srt" for "Movie.mkv"), in number order.
    /// Never fails: a folder that cannot be listed gives none, and unreadable files, folders and symbolic links
    /// are left out (their numbers are not reused).
    static std::vector<External> externalSubtitles(const std::filesystem::path& video);

    /// A ".srt" file of a folder, with its name's stem in composed form, as videos' names are matched against it.
    struct SubtitleFileName {
        std::string name;
        std::string composedStem;
        bool operator==(const SubtitleFileName&) const = default;
    };
    /// The ".srt" files of a folder, hidden ones left out, in listing order: read once and matched against each of
    /// its videos. Nothing when the folder cannot be listed.
    static std::optional<std::vector<SubtitleFileName>> subtitleFileNames(const std::filesystem::path& folder);
    /// `externalSubtitles` from a listing of the video's folder made by `subtitleFileNames`.
    static std::vector<External> externalSubtitles(const std::filesystem::path& video,
                                                   const std::vector<SubtitleFileName>& folderSubtitles);
    /// The three-letter code of a language word ("pt" → "por", "English" → "eng", "ger" stays "ger").
    static std::optional<std::string> languageCode(std::string_view note);
    /// "rus" or "ukr" guessed from the first 64 KiB of a subtitle file's text, or nothing.
    static std::optional<std::string> guessedLanguage(const std::filesystem::path& file);
};

}  // namespace vistagon
