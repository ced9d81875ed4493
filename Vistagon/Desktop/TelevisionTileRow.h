#pragma once

#include "Platform/Clock.h"
#include "Vistagon/Desktop/TelevisionListModel.h"

namespace vistagon {

class TelevisionsModel;
struct PositionSliderState;
struct Television;

/// What a tile row needs besides the model: the slider state, the time the position is estimated at, and whether
/// the audio-and-subtitles button shows for the playing file (asked off the GUI thread, so handed in).
struct TileRowInputs {
    const PositionSliderState* slider = nullptr;
    WallTime now{};
    bool trackButtonShown = false;
};

/// A TV's row of the main window's list: Core's tile decisions for it as the model stands, by role name. GUI thread.
TelevisionListModel::Row televisionTileRow(const TelevisionsModel& model, const Television& television,
                                           const TileRowInputs& inputs);

}  // namespace vistagon
