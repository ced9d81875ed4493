#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Vistagon/Core/NowPlaying.h"

namespace vistagon::test {

/// A library video on a TV, every command offered: the Now Playing item of the media player's and the tray's tests.
inline NowPlaying::Item nowPlayingItem(WallTime sampledAt, bool playing = true,
                                       std::optional<std::int64_t> duration = 105, std::int64_t position = 100) {
    NowPlaying::Item made;
    made.device = "http://192.0.2.1:1400/control";
    made.title = "Film";
    made.duration = duration;
    made.position = position;
    made.sampledAt = sampledAt;
    made.playing = playing;
    made.artworkSource = VideoURL::file("/media/Film.mkv");
    made.seekable = true;
    made.hasPrevious = true;
    made.hasNext = true;
    return made;
}

/// Handlers that write down each call ("toggle", "skip 30", "seek 83").
struct RecordedHandlers {
    std::vector<std::string> calls;

    NowPlaying::Handlers handlers() {
        return {
            [this](bool playing) { calls.push_back(playing ? "play" : "pause"); },
            [this] { calls.push_back("toggle"); },
            [this] { calls.push_back("stop"); },
            [this](std::int64_t seconds) { calls.push_back("skip " + std::to_string(seconds)); },
            [this](std::int64_t seconds) { calls.push_back("seek " + std::to_string(seconds)); },
            [this] { calls.push_back("previous"); },
            [this] { calls.push_back("next"); },
        };
    }
};

}  // namespace vistagon::test
