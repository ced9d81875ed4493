// Feeds arbitrary bytes to the track-choice file reader, resolves a choice, then saves one over what it read.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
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
    tracks.audio.push_back(MediaTrack {1, MediaTrack::Kind::audio, "A_DTS", "eng", std::nullopt, 0, 6});
    tracks.subtitles.push_back(MediaTrack {3, MediaTrack::Kind::subtitle, "S_TEXT/UTF8", "eng", std::nullopt, 0, {}});
    const auto selection = store.selection(video, tracks);
    if (!std::isfinite(selection.subtitleDelay))
        std::abort();

    // Whatever was read writes back as entries that read again to the same values.
    TrackChoice choice;
    choice.subtitles = TrackChoice::Off {};
    store.save(choice, TrackScope::folder, video);
    std::ifstream input(file, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    const auto json = JsonCoding::decode(written);
    if (!json.is_object())
        std::abort();
    for (const auto& [key, value] : json.items())
        if (JsonCoding::Json(value.get<TrackChoice>()) != value)
            std::abort();
    if (TrackChoices(file).choice(video) != std::pair(choice, TrackScope::folder))
        std::abort();
    return 0;
}
