/*
 * Gives tests an independent view of a media file by running ffprobe and translating its JSON into
 * ProbedFile, so the values can be compared with those of our own readers. ffprobe() runs the
 * tool, parses the output and fills one ProbedStream per entry, using integer() and transferCode()
 * to bring fields to a common form. A field that ffprobe leaves out stays empty instead of
 * becoming a made-up zero. ffprobeCodecName() translates the other way, from a Matroska codec
 * identifier to the name ffprobe would report.
 */
#include "tests/VistagonServer/Media/FFprobeStreams.h"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "tests/support/ExternalTools.h"

namespace vistagon::test {

namespace {

// ffprobe writes some numbers as JSON numbers and others as strings, such as "10" for
// bits_per_raw_sample, so both are accepted. A missing key or a value of another type gives
// nothing.
std::optional<std::int64_t> integer(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end())
        return std::nullopt;
    if (found->is_number_integer())
        return found->get<std::int64_t>();
    // std::stoll throws when the text does not start with a number, so ask only for keys whose
    // strings are numeric.
    if (found->is_string())
        return std::stoll(found->get<std::string>());
    return std::nullopt;
}

// A name outside the table, including the empty one passed for a missing field, gives nothing. Add
// a row here when a test needs another transfer function.
std::optional<std::int64_t> transferCode(const std::string& name) {
    static const std::map<std::string, std::int64_t> codes = {
        {"bt709", 1}, {"smpte2084", 16}, {"arib-std-b67", 18}, {"bt2020-10", 14}, {"smpte170m", 6}};
    const auto found = codes.find(name);
    return found == codes.end() ? std::nullopt : std::optional(found->second);
}

}  // namespace

// Returns copies in file order, so the result stays valid after the ProbedFile is gone.
std::vector<ProbedStream> ProbedFile::ofType(const std::string& codecType) const {
    std::vector<ProbedStream> matching;
    for (const auto& stream : streams)
        if (stream.codecType == codecType)
            matching.push_back(stream);
    return matching;
}

ProbedFile ffprobe(const std::filesystem::path& file) {
    const auto result =
        runCommand({"ffprobe", "-v", "error", "-show_streams", "-show_format", "-of", "json", file.string()});
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. The run therefore goes on with whatever was printed.
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    ProbedFile probed;
    // The last argument turns off exceptions: unparsable output gives a discarded value, and the
    // caller receives an empty ProbedFile.
    const auto json = nlohmann::json::parse(result.standardOutput, nullptr, false);
    if (json.is_discarded())
        return probed;
    // ffprobe writes the duration as a string of seconds, hence the conversion from text.
    if (json.contains("format") && json["format"].contains("duration"))
        probed.duration = std::stod(json["format"]["duration"].get<std::string>());
    // Without a "streams" key the loop runs over an empty array. A rotation of -90 in the side
    // data ends as 90, and 90 ends as (-90 + 360) % 360 = 270, so the result stays within 0 to
    // 359.
    for (const auto& entry : json.value("streams", nlohmann::json::array())) {
        ProbedStream stream;
        stream.codecType = entry.value("codec_type", "");
        stream.codecName = entry.value("codec_name", "");
        if (entry.contains("tags") && entry["tags"].contains("language")) {
            const auto language = entry["tags"]["language"].get<std::string>();
            if (language != "und")
                stream.language = language;
        }
        stream.channels = integer(entry, "channels");
        stream.width = integer(entry, "width");
        stream.height = integer(entry, "height");
        stream.bitDepth = integer(entry, "bits_per_raw_sample");
        // Falls back to the pixel format only when no raw depth was given: "yuv420p10le" contains
        // "p10" and means 10 bits.
        if (!stream.bitDepth && entry.value("pix_fmt", "").find("p10") != std::string::npos)
            stream.bitDepth = 10;
        stream.transfer = transferCode(entry.value("color_transfer", ""));
        // ffprobe gives the display matrix's counter-clockwise angle; the track header says clockwise.
        for (const auto& side : entry.value("side_data_list", nlohmann::json::array()))
            if (const auto angle = integer(side, "rotation"))
                stream.rotation = ((-*angle) % 360 + 360) % 360;
        if (entry.contains("disposition"))
            stream.isDefault = entry["disposition"].value("default", 0) == 1;
        probed.streams.push_back(std::move(stream));
    }
    return probed;
}

std::string ffprobeCodecName(const std::string& matroskaCodec) {
    static const std::map<std::string, std::string> names = {{"V_MPEG4/ISO/AVC", "h264"},
                                                             {"V_MPEGH/ISO/HEVC", "hevc"},
                                                             {"V_MPEG2", "mpeg2video"},
                                                             {"V_MPEG1", "mpeg1video"},
                                                             {"A_AAC", "aac"},
                                                             {"A_AC3", "ac3"},
                                                             {"A_EAC3", "eac3"},
                                                             {"A_MPEG/L2", "mp2"},
                                                             {"A_OPUS", "opus"},
                                                             {"A_FLAC", "flac"},
                                                             {"A_ALAC", "alac"},
                                                             {"S_DVBSUB", "dvb_subtitle"},
                                                             {"A_DTS", "dts"},
                                                             {"A_TRUEHD", "truehd"},
                                                             {"V_VP8", "vp8"},
                                                             {"S_TEXT/UTF8", "subrip"}};
    const auto found = names.find(matroskaCodec);
    // The fallback cannot equal a real ffprobe name, so a comparison fails and its message shows
    // the identifier that needs a row.
    return found == names.end() ? "(unknown " + matroskaCodec + ")" : found->second;
}

}  // namespace vistagon::test
