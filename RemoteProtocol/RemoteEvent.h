#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "RemoteProtocol/RemoteState.h"

namespace vistagon::remote {

/// One message of the events socket.
struct RemoteEvent {
    struct State {
        RemoteState state;
        bool operator==(const State&) const = default;
    };
    struct LibraryChanged {
        std::int64_t revision = 0;
        bool operator==(const LibraryChanged&) const = default;
    };
    /// This phone's pairing was removed: its token no longer works.
    struct Revoked {
        bool operator==(const Revoked&) const = default;
    };
    std::variant<State, LibraryChanged, Revoked> value;
    bool operator==(const RemoteEvent&) const = default;

    /// Reads one event frame. Nothing for an event (or a value inside it) of a kind this side does not know;
    /// throws `DecodingError` for anything else that does not decode, text that is not JSON included.
    static std::optional<RemoteEvent> decode(std::string_view frame);
};

void to_json(Json& json, const RemoteEvent& event);
void from_json(const Json& json, RemoteEvent& event);

}  // namespace vistagon::remote
