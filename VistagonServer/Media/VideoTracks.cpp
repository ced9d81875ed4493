/*
 * Gathers the audio, subtitle and title choices of a video from its parsed header and from the
 * subtitle files beside it. `subtitleFileNames` lists a folder, `externalSubtitles` matches that
 * listing against one video's name and turns the words after it into a language and a track name,
 * and the constructor appends the resulting tracks to the header's own. An external track finds
 * its way back to its file by its number alone. The only shared state is a set of constant
 * language tables, built on first use.
 */
#include "VistagonServer/Media/VideoTracks.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <memory>
#include <system_error>
#include <unordered_map>

#include "Platform/Text.h"
#include "VistagonServer/Media/SubtitleText.h"

namespace vistagon {

namespace {

constexpr std::size_t sniffLimit = 64 * 1024;
constexpr std::string_view separators = ".-_ ";

using LanguageTable = std::unordered_map<std::string_view, std::string_view>;

// Words seen in subtitle file names: ISO 639-2 codes as written, ISO 639-1 codes and English names.
const LanguageTable& threeLetterCodes() {
    // Keys and values are views of string literals, which live as long as the program, so the
    // table owns no text.
    static const LanguageTable table = [] {
        LanguageTable result;
        for (const std::string_view code :
             {"eng", "ukr", "rus", "deu", "ger", "fra", "fre", "spa", "ita", "pol", "por", "nld",
              "dut", "ces", "cze", "slk", "slo", "swe", "nor", "nob", "dan", "fin", "tur", "ell",
              "gre", "heb", "ara", "hin", "jpn", "kor", "zho", "chi", "hun", "ron", "rum", "bul",
              "hrv", "srp", "lit", "lav", "est", "bel", "kat", "geo", "kaz"}) {
            result.emplace(code, code);
        }
        return result;
    }();
    return table;
}

const LanguageTable& twoLetterCodes() {
    static const LanguageTable table = {
        {"en", "eng"}, {"uk", "ukr"}, {"ua", "ukr"}, {"ru", "rus"}, {"de", "deu"}, {"fr", "fra"}, {"es", "spa"},
        {"it", "ita"}, {"pl", "pol"}, {"pt", "por"}, {"nl", "nld"}, {"cs", "ces"}, {"sk", "slk"}, {"sv", "swe"},
        {"no", "nor"}, {"nb", "nob"}, {"da", "dan"}, {"fi", "fin"}, {"tr", "tur"}, {"el", "ell"}, {"he", "heb"},
        {"ar", "ara"}, {"hi", "hin"}, {"ja", "jpn"}, {"ko", "kor"}, {"zh", "zho"}, {"hu", "hun"}, {"ro", "ron"},
        {"bg", "bul"}, {"hr", "hrv"}, {"sr", "srp"}, {"lt", "lit"}, {"lv", "lav"}, {"et", "est"}, {"be", "bel"},
        {"ka", "kat"}, {"kk", "kaz"},
    };
    return table;
}

const LanguageTable& languageNames() {
    static const LanguageTable table = {
        {"english", "eng"},  {"ukrainian", "ukr"}, {"russian", "rus"},   {"german", "deu"},     {"french", "fra"},
        {"spanish", "spa"},  {"italian", "ita"},   {"polish", "pol"},    {"portuguese", "por"}, {"dutch", "nld"},
        {"czech", "ces"},    {"swedish", "swe"},   {"norwegian", "nor"}, {"danish", "dan"},     {"finnish", "fin"},
        {"turkish", "tur"},  {"greek", "ell"},     {"hebrew", "heb"},    {"arabic", "ara"},     {"japanese", "jpn"},
        {"korean", "kor"},   {"chinese", "zho"},   {"hungarian", "hun"}, {"romanian", "ron"},   {"bulgarian", "bul"},
        {"croatian", "hrv"}, {"serbian", "srp"},
    };
    return table;
}

struct Candidate {
    std::string name;
    std::vector<std::string> notes;
};

// The name without the text after its last dot (the whole name when it has no dot).
std::string_view stemOf(std::string_view name) {
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos ? name : name.substr(0, dot);
}

std::string_view extensionOf(std::string_view name) {
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

std::vector<std::string> splitNotes(std::string_view text) {
    const auto notes = text::nonEmptyParts(text, separators);
    return {notes.begin(), notes.end()};
}

// Names are compared in composed form, so a decomposed listing matches the same name typed composed.
std::optional<Candidate> candidate(const VideoTracks::SubtitleFileName& file, std::string_view videoStem) {
    // An exact match has no notes; otherwise the video's stem must be followed by a separator. For
    // "Movie", the stem "Movie.en" yields the note "en", while "Movie2" is rejected because it
    // names another video.
    const std::string_view stem = file.composedStem;
    if (stem == videoStem)
        return Candidate{file.name, {}};
    if (stem.size() <= videoStem.size() || !stem.starts_with(videoStem)
        || separators.find(stem[videoStem.size()]) == std::string_view::npos) {
        return std::nullopt;
    }
    return Candidate{file.name, splitNotes(stem.substr(videoStem.size() + 1))};
}

bool isPlainFile(const std::filesystem::path& file) {
    std::error_code error;
    // `symlink_status` doesn't follow links, so a symbolic link is reported as a link and fails
    // the test even when its target is a regular file.
    const auto status = std::filesystem::symlink_status(file, error);
    return !error && status.type() == std::filesystem::file_type::regular;
}

// Sorts the notes into language and name: "en" and "forced" give language "eng" and name "forced".
// The first language word wins; a later one is dropped and doesn't enter the name either.
MediaTrack externalTrack(std::int64_t index, const std::vector<std::string>& notes, const std::filesystem::path& file) {
    MediaTrack track;
    track.number = VideoTracks::firstExternalNumber + index;
    track.kind = MediaTrack::Kind::subtitle;
    track.codec = std::string(MediaTrack::externalSubtitleCodec);
    track.ordinal = index;
    std::string name;
    for (const auto& note : notes) {
        if (auto code = VideoTracks::languageCode(note)) {
            if (!track.language)
                track.language = std::move(code);
        } else {
            if (!name.empty())
                name += ' ';
            name += note;
        }
    }
    if (!name.empty())
        track.name = std::move(name);
    // Files whose names carry a language are never opened.
    if (!track.language)
        track.language = VideoTracks::guessedLanguage(file);
    return track;
}

}  // namespace

VideoTracks::VideoTracks(std::optional<MediaTracks> header, const std::vector<External>& external,
                         std::vector<DVDVideo::Title> titles)
    : titles(std::move(titles)), header(std::move(header)) {
    // `this->` is needed: the parameter of the same name has been moved from by now, and only the
    // member holds the tracks.
    if (this->header) {
        audio = this->header->audioTracks();
        subtitles = this->header->subtitleTracks();
    }
    for (const auto& [track, file] : external) {
        subtitles.push_back(track);
        // The number is the key, so external numbers must be distinct; for a repeated one
        // `emplace` keeps the first file.
        externalFiles.emplace(track.number, file);
    }
}

bool VideoTracks::hasChoices() const { return audio.size() > 1 || !subtitles.empty() || titles.size() > 1; }

std::optional<std::filesystem::path> VideoTracks::externalFile(const MediaTrack& track) const {
    const auto found = externalFiles.find(track.number);
    if (found == externalFiles.end())
        return std::nullopt;
    return found->second;
}

std::optional<DVDVideo::Title> VideoTracks::dvdTitle() const { return header ? header->dvdTitle : std::nullopt; }

std::optional<std::string> VideoTracks::languageCode(std::string_view note) {
    const auto word = text::lowercased(note);
    // The three tables share no key, so their order doesn't affect the result. Codes with two
    // forms stay as written: "fre" gives "fre", but "french" gives "fra".
    for (const auto* table : {&threeLetterCodes(), &twoLetterCodes(), &languageNames()}) {
        if (const auto found = table->find(word); found != table->end())
            return std::string(found->second);
    }
    return std::nullopt;
}

std::optional<std::string> VideoTracks::guessedLanguage(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    if (!stream)
        return std::nullopt;
    std::string bytes(sniffLimit, '\0');
    stream.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A file shorter than the limit ends the read early, and `gcount` tells how much arrived;
    // without the cut the padding zeros would be taken for text.
    bytes.resize(static_cast<std::size_t>(stream.gcount()));
    if (bytes.empty())
        return std::nullopt;

    // 0xFF and 0xFE never occur in UTF-8 but begin a UTF-16 byte order mark, so such files go
    // straight to `decode`.
    const auto first = static_cast<unsigned char>(bytes[0]);
    if (first != 0xFF && first != 0xFE) {
        // A character cut at the 64 KiB boundary must not spoil the UTF-8 reading.
        for (std::size_t dropped = 0; dropped < 4 && dropped < bytes.size(); ++dropped) {
            // A UTF-8 character has at most four bytes, so a cut one leaves at most three to drop.
            // The first valid reading settles the answer, even when it yields no language.
            const std::string_view head(bytes.data(), bytes.size() - dropped);
            if (text::isValidUTF8(head))
                return SubtitleText::cyrillicLanguage(head);
        }
    }
    const auto decoded = SubtitleText::decode(bytes);
    return decoded ? SubtitleText::cyrillicLanguage(*decoded) : std::nullopt;
}

std::optional<std::vector<VideoTracks::SubtitleFileName>>
VideoTracks::subtitleFileNames(const std::filesystem::path& folder) {
    // Read with readdir, not as paths: a folder of thousands of videos is listed once for all of them, and only
    // its few subtitle files become strings.
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(folder.empty() ? "." : folder.c_str()), ::closedir);
    if (!listing)
        return std::nullopt;
    std::vector<SubtitleFileName> names;
    while (true) {
        // `readdir` returns null both at the end and on failure, and only `errno` tells them
        // apart, so it must be cleared before each call. A failure midway discards the partial
        // list.
        errno = 0;
        const auto* entry = ::readdir(listing.get());
        if (!entry) {
            if (errno != 0)
                return std::nullopt;
            break;
        }
        const std::string_view name = entry->d_name;
        // The leading dot test also drops the "." and ".." entries.
        if (name.starts_with('.') || text::lowercased(extensionOf(name)) != "srt")
            continue;
        auto composedStem = std::string(stemOf(text::normalizedNFC(name)));
        // The entry's name is copied because `readdir` may overwrite its buffer on the next call.
        // The original spelling is kept for opening the file, the composed one only for matching.
        names.push_back({std::string(name), std::move(composedStem)});
    }
    return names;
}

std::vector<VideoTracks::External> VideoTracks::externalSubtitles(const std::filesystem::path& video) {
    const auto names = subtitleFileNames(video.parent_path());
    return names ? externalSubtitles(video, *names) : std::vector<External>{};
}

std::vector<VideoTracks::External>
VideoTracks::externalSubtitles(const std::filesystem::path& video,
                               const std::vector<SubtitleFileName>& folderSubtitles) {
    // Most folders have no subtitle files: their videos need no name of theirs normalised.
    if (folderSubtitles.empty())
        return {};
    const auto folder = video.parent_path();
    const auto videoStem = text::normalizedNFC(stemOf(video.filename().string()));

    std::vector<Candidate> candidates;
    for (const auto& file : folderSubtitles) {
        if (auto found = candidate(file, videoStem))
            candidates.push_back(std::move(*found));
    }

    // The file named exactly like the video comes first, the rest follow by name; a stable sort
    // leaves equal names in listing order.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& left, const Candidate& right) {
        if (left.notes.empty() != right.notes.empty())
            return left.notes.empty();
        return text::finderLess(left.name, right.name);
    });

    std::vector<External> result;
    // The index counts skipped candidates too: if the second of three is a link, the tracks are
    // numbered 10000 and 10002.
    for (std::size_t index = 0; index < candidates.size(); ++index) {
        const auto file = folder / candidates[index].name;
        if (!isPlainFile(file))
            continue;
        result.push_back({externalTrack(static_cast<std::int64_t>(index), candidates[index].notes, file), file});
    }
    return result;
}

}  // namespace vistagon
