#pragma once

#include <optional>

#include "RemoteProtocol/ListeningContent.h"
#include "RemoteProtocol/ListeningState.h"
#include "RemoteProtocol/TelevisionClock.h"

namespace vistagon::remote {

/// What one look at a TV found. `playing` may come without a sample (no clock update that poll) or without content
/// (nothing listenable: the session ends).
struct ListeningSnapshot {
    ListeningState state = ListeningState::opening;
    std::optional<ListeningContent> content;
    std::optional<TelevisionClock::Sample> sample;

    bool operator==(const ListeningSnapshot&) const = default;
};

}  // namespace vistagon::remote
