/*
 * Turns a track's raw fields into the text people see, and sorts tracks by codec identifier.
 * `label` takes one of two paths: a subtitle file beside the video is described as a file, while a
 * track inside a container shows its language and then its name or format. Format names come from
 * a fixed table, with the identifier's last piece as the fallback. The kind names and the hash at
 * the end must stay in step with the fields and enum of `MediaTrack`.
 */
#include "VistagonServer/Media/MediaTrack.h"

#include <array>
#include <utility>

#include <boost/container_hash/hash.hpp>

#include "Platform/Text.h"
#include "VistagonServer/ResourceBundle.h"

namespace vistagon {

namespace {

// Blank, middle dot, blank.
constexpr std::string_view separator = " \u00B7 ";

// Names the track pickers show for the codecs users meet most; anything else falls back to its last path piece.
constexpr std::array<std::pair<std::string_view, std::string_view>, 17> formatNames{{
    {"A_AC3", "AC3"},
    {"A_EAC3", "E-AC3"},
    {"A_DTS", "DTS"},
    {"A_AAC", "AAC"},
    {"A_MPEG/L3", "MP3"},
    {"A_OPUS", "Opus"},
    {"A_FLAC", "FLAC"},
    {"A_TRUEHD", "TrueHD"},
    {"A_LPCM", "LPCM"},
    {"A_MPEG/L2", "MP2"},
    {"S_TEXT/UTF8", "SRT"},
    {"S_TEXT/ASS", "ASS"},
    {"S_TEXT/SSA", "SSA"},
    {"S_HDMV/PGS", "PGS"},
    {"S_VOBSUB", "VobSub"},
    {"S_DVBSUB", "DVB"},
    {"S_TELETEXT", "Teletext"},
}};

// Indexed by the value of `Kind` in both directions, so the order must be that of the enum.
constexpr std::array<std::string_view, 3> kindNames{"video", "audio", "subtitle"};

// With a language "rus" and no name the label is "Rus · File"; a name "forced" makes the note
// "forced file". Without a language the name leads, and without either only the general wording is
// left.
std::string externalLabel(const MediaTrack& track) {
    if (!track.language) {
        if (track.name)
            return localized("{} file", text::capitalizedWords(*track.name));
        return localized("Subtitle file");
    }
    const std::string note =
        track.name
            ? localized(TranslatorComment{"A subtitle file with a note, such as “forced file”"}, "{} file", *track.name)
            : localized(TranslatorComment{"A subtitle file next to the video"}, "File");
    return text::capitalizedWords(*track.language) + std::string(separator) + note;
}

}  // namespace

std::string MediaTrack::label() const {
    if (isExternal())
        return externalLabel(*this);
    std::string label = text::capitalizedWords(language.value_or("und"));
    // An empty name counts as no name, so the format shows instead.
    const std::string detail = name && !name->empty() ? *name : formatName(codec);
    if (!detail.empty())
        label += std::string(separator) + detail;
    return label;
}

// The table needs an exact match, case included, and is asked first, as the last piece alone would
// turn "S_TEXT/UTF8" into "UTF8" instead of "SRT".
std::string MediaTrack::formatName(std::string_view codec) {
    for (const auto& [identifier, formatName] : formatNames)
        if (identifier == codec)
            return std::string(formatName);
    // The last non-empty piece between slashes: "V_MPEGH/ISO/HEVC" → "HEVC".
    std::string_view rest = codec;
    while (!rest.empty() && rest.back() == '/')
        rest.remove_suffix(1);
    // An identifier that is empty or made only of slashes comes back unchanged.
    if (rest.empty())
        return std::string(codec);
    const auto slash = rest.rfind('/');
    return std::string(slash == std::string_view::npos ? rest : rest.substr(slash + 1));
}

// Picture subtitles such as "S_HDMV/PGS" fail the codec tests. The kind is tested first, so an
// external codec on a track of another kind does not pass.
bool MediaTrack::isTextSubtitle() const {
    return kind == Kind::subtitle
           && (codec.starts_with("S_TEXT/") || codec == "S_SSA" || codec == "S_ASS" || isExternal());
}

std::string_view MediaTrack::rawValue(Kind kind) { return kindNames[static_cast<std::size_t>(kind)]; }

std::optional<MediaTrack::Kind> MediaTrack::kindFromRawValue(std::string_view rawValue) {
    for (std::size_t index = 0; index < kindNames.size(); ++index)
        if (kindNames[index] == rawValue)
            return static_cast<Kind>(index);
    return std::nullopt;
}

}  // namespace vistagon

// Covers the same seven fields that the defaulted equality compares, so equal tracks hash alike. A
// field may be left out here without breaking that, but one that equality ignores must not be
// added.
std::size_t std::hash<vistagon::MediaTrack>::operator()(const vistagon::MediaTrack& track) const noexcept {
    std::size_t seed = 0;
    boost::hash_combine(seed, track.number);
    boost::hash_combine(seed, static_cast<int>(track.kind));
    boost::hash_combine(seed, track.codec);
    boost::hash_combine(seed, track.language);
    boost::hash_combine(seed, track.name);
    boost::hash_combine(seed, track.ordinal);
    boost::hash_combine(seed, track.channels);
    return seed;
}
