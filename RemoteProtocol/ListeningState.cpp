/*
 * Converts ListeningState to and from its text and JSON forms, all through one table, so encoding
 * and decoding cannot drift apart.
 */
#include "RemoteProtocol/ListeningState.h"

#include "RemoteProtocol/detail/CodingSupport.h"

namespace vistagon::remote {

namespace {
// A new enumerator needs its own row here and a larger count in the type.
constexpr detail::RawValues<ListeningState, 4> names{{{
    {ListeningState::playing, "playing"},
    {ListeningState::paused, "paused"},
    {ListeningState::opening, "opening"},
    {ListeningState::stopped, "stopped"},
}}};
}  // namespace

std::string_view rawValue(ListeningState state) { return names.raw(state); }

std::optional<ListeningState> listeningStateFromRaw(std::string_view text) { return names.find(text); }

void to_json(JsonCoding::Json& json, ListeningState state) { json = rawValue(state); }

void from_json(const JsonCoding::Json& json, ListeningState& state) { state = names.require(json, "listening state"); }

}  // namespace vistagon::remote
