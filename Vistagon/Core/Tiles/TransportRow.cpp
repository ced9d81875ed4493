/*
 * Decides which transport buttons a tile shows and which can be pressed. The inputs are copied
 * from the tile's facts and state, and transportRow works from them alone. Whether the tracks
 * button appears is worked out separately by trackButtonShown and handed in as a plain flag,
 * because that answer may require reading the file.
 */
#include "Vistagon/Core/Tiles/TransportRow.h"

#include "Vistagon/Core/Tiles/TileState.h"
#include "VistagonServer/Playback/RunningMediaServer.h"

namespace vistagon {

TransportInputs transportInputs(const TileFacts& facts, const TileState& tile, bool trackButtonShown) {
    // Filled by position, so the order must match the fields of TransportInputs. The last four are
    // all bool, and swapping two of them would still compile.
    return {facts.servedFile, facts.neighbours,      tile.seekable,   tile.state,
            facts.busy,       facts.slideshowStream, facts.hasUpNext, trackButtonShown};
}

namespace {

/// A hidden button is never enabled, so that a view that only reads `enabled` cannot offer it.
RowButton rowButton(bool shown, bool enabled) { return {shown, shown && enabled}; }

}  // namespace

TransportRow transportRow(const TransportInputs& inputs) {
    using State = TelevisionPlaybackState;
    const bool free = !inputs.busy;
    const bool loading = inputs.state == State::loading;
    TransportRow row;
    row.startOver = rowButton(inputs.playingFile.has_value(), free);
    const bool neighbours = inputs.neighbours.has_value();
    // The check of neighbours must precede the arrow, which needs a value to be present.
    row.previous = rowButton(neighbours, free && neighbours && inputs.neighbours->previous.has_value());
    // The skips stay usable while a command runs: the model adds them up and seeks when it is free.
    row.back = rowButton(inputs.seekable, !loading);
    row.forward = rowButton(inputs.seekable, !loading);
    row.resume = inputs.state == State::paused;
    // While paused, only a running command blocks the button. Otherwise it means Pause and needs
    // the playing state, so it is disabled while loading and on a slideshow stream.
    row.playPause =
        rowButton(true, row.resume ? free : free && inputs.state == State::playing && !inputs.slideshowStream);
    // The last file of a group has no next neighbour, yet the button works if videos are queued.
    // Without a group it stays hidden, even with a queue.
    row.next =
        rowButton(neighbours, free && neighbours && (inputs.neighbours->next.has_value() || inputs.hasUpNextQueue));
    row.tracks = rowButton(inputs.playingFile && inputs.trackButtonShown, free);
    row.stop = rowButton(true, free);
    return row;
}

// A lookup left empty counts as a no.
bool trackButtonShown(const TrackLookups& lookups) {
    if (lookups.tracks && lookups.tracks().hasChoices())
        return true;
    if (lookups.audioPlan && lookups.audioPlan().message())
        return true;
    return lookups.videoPlan && lookups.videoPlan().note().has_value();
}

bool trackButtonShown(const RunningMediaServer* server, const std::optional<std::filesystem::path>& playingFile,
                      const Television& television) {
    if (!server || !playingFile)
        return false;
    const auto& file = *playingFile;
    return trackButtonShown(TrackLookups{
        [&] { return server->tracks(file); },
        [&] { return server->audioPlan(file, television); },
        [&] { return server->videoPlan(file, television); },
    });
}

}  // namespace vistagon
