#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "Vistagon/Core/CommandContext.h"
#include "VistagonServer/Library/LibraryGroup.h"
#include "VistagonServer/Media/AudioPlan.h"
#include "VistagonServer/Media/TelevisionPlaybackState.h"
#include "VistagonServer/Media/VideoPlan.h"
#include "VistagonServer/Media/VideoTracks.h"

namespace vistagon {

class RunningMediaServer;
class TelevisionsModel;
struct Television;
struct TileFacts;
struct TileState;

/// What the transport row of a playing, paused or loading TV is built from.
struct TransportInputs {
    /// The catalogue or dropped video of the running server that the TV plays.
    std::optional<std::filesystem::path> playingFile;
    /// The playing file's neighbours in its library group; absent when it lies in none.
    std::optional<Neighbours> neighbours;
    bool seekable = false;
    TelevisionPlaybackState state = TelevisionPlaybackState::unknown;
    bool busy = false;
    /// The TV shows this computer's live slideshow stream.
    bool slideshowStream = false;
    bool hasUpNextQueue = false;
    /// `trackButtonShown` for the playing file.
    bool trackButtonShown = false;
};

/// The transport inputs of a tile.
TransportInputs transportInputs(const TileFacts& facts, const TileState& tile, bool trackButtonShown);

/// One button of a row: whether it is there, and whether it can be pressed.
struct RowButton {
    bool shown = false;
    bool enabled = false;

    bool operator==(const RowButton&) const = default;
};

/// The buttons of the transport row, left to right.
struct TransportRow {
    RowButton startOver;
    RowButton previous;
    RowButton back;
    /// Resume while paused, Pause in every other state.
    RowButton playPause;
    bool resume = false;
    RowButton forward;
    RowButton next;
    RowButton tracks;
    RowButton stop;

    bool operator==(const TransportRow&) const = default;
};

/// The row for these inputs. Pure.
TransportRow transportRow(const TransportInputs& inputs);

/// Seconds the skip buttons move the TV: back 10, forward 30.
inline constexpr std::int64_t backSkipSeconds = -10;
inline constexpr std::int64_t forwardSkipSeconds = 30;

/// The running server's answers about one file on one TV, each asked at most once and only when needed.
struct TrackLookups {
    std::function<VideoTracks()> tracks;
    std::function<AudioPlan()> audioPlan;
    std::function<VideoPlan()> videoPlan;
};

/// Whether the audio-and-subtitles button is shown: the tracks offer a choice; else the TV gets the sound in another
/// form (the audio plan has a message); else the picture (the video plan has a note). A later lookup is made only
/// when the earlier ones said no.
bool trackButtonShown(const TrackLookups& lookups);

/// The same for the playing file on `television`; false without a server or a file. The first question about a file
/// reads it (the server keeps the answer), so call it off the main thread when the file may be new.
bool trackButtonShown(const RunningMediaServer* server, const std::optional<std::filesystem::path>& playingFile,
                      const Television& television);

}  // namespace vistagon
