#pragma once

#include <optional>
#include <string_view>

#include "Platform/JsonCoding.h"

namespace vistagon::remote {

/// A TV's state for listening to its sound. In JSON a bare string, its name; any other text fails to decode.
enum class ListeningState { playing, paused, opening, stopped };

std::string_view rawValue(ListeningState state);
/// The state of that name; nothing for any other text.
std::optional<ListeningState> listeningStateFromRaw(std::string_view text);

void to_json(JsonCoding::Json& json, ListeningState state);
void from_json(const JsonCoding::Json& json, ListeningState& state);

}  // namespace vistagon::remote
