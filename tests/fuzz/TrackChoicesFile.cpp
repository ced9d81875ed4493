// Feeds arbitrary bytes to the track-choice file reader, resolves a choice, then saves one over what it read.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "Platform/JsonCoding.h"
#include "VistagonServer/Media/TrackChoices.h"
#include "tests/fuzz/ScratchFile.h"

using namespace vistagon;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto& file = fuzz::scratchFile("TrackChoices.json");
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(size));

    TrackChoices store(file);
    const auto video = std::filesystem::path("/Movies/Series/Episode 1.mkv");
    VideoTracks tracks;
    tracks.audio.push_back(MediaTrack{1, MediaTrack::Kind::audio, "A_DTS", "eng", std::nullopt, 0, 6});
    tracks.subtitles.push_back(MediaTrack{3, MediaTrack::Kind::subtitle, "S_TEXT/UTF8", "eng", std::nullopt, 0, {}});
    const auto selection = store.selection(video, tracks);
    if (!std::isfinite(selection.subtitleDelay))
        std::abort();

    // Every entry that decodes encodes to what decodes to the same choice.
    if (const auto json = JsonCoding::tryDecode(bytes); json && json->is_object()) {
        for (const auto& [key, value] : json->items()) {
            TrackChoice decoded;
            try {
                decoded = value.get<TrackChoice>();
            } catch (const std::exception&) {
                continue;
            }
            if (JsonCoding::decode(JsonCoding::encode(JsonCoding::Json(decoded))).get<TrackChoice>() != decoded)
                std::abort();
        }
    }

    // A save writes to disk (with fsync), so only some inputs take that path (the seeds hold some): what was read
    // stays readable.
    if (size % 16 != 0)
        return 0;
    TrackChoice choice;
    choice.subtitles = TrackChoice::Off{};
    store.save(choice, TrackScope::folder, video);
    if (TrackChoices(file).choice(video) != std::pair(choice, TrackScope::folder))
        std::abort();
    return 0;
}
