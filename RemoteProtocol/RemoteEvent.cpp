/*
 * Converts an event between its JSON message and a variant, with a tag in the message naming the
 * alternative. A frame goes through decode to from_json, which throws UnknownTypeError for a tag
 * it has no branch for; decode turns that one error into an empty result and lets other exceptions
 * through.
 */
#include "RemoteProtocol/RemoteEvent.h"

#include "RemoteProtocol/detail/CodingSupport.h"

namespace vistagon::remote {

using namespace JsonCoding;

std::optional<RemoteEvent> RemoteEvent::decode(std::string_view frame) {
    try {
        return RemoteCoding::decode<RemoteEvent>(frame);
    } catch (const UnknownTypeError&) {
        // A newer server's event: dropped, so the socket keeps going.
        return std::nullopt;
    }
}

void to_json(Json& json, const RemoteEvent& event) {
    std::visit(
        [&](const auto& each) {
            using Case = std::decay_t<decltype(each)>;
            // The last else takes whatever the branches above leave, so a fourth alternative would
            // be written as revoked unless it gets its own branch here.
            if constexpr (std::is_same_v<Case, RemoteEvent::State>) {
                json = detail::tagged("state");
                json["state"] = detail::encodeValue(each.state);
            } else if constexpr (std::is_same_v<Case, RemoteEvent::LibraryChanged>) {
                json = detail::tagged("libraryChanged");
                json["revision"] = each.revision;
            } else {
                json = detail::tagged("revoked");
            }
        },
        event.value);
}

void from_json(const Json& json, RemoteEvent& event) {
    const auto tag = detail::requireTag(json);
    if (tag == "state")
        event.value = RemoteEvent::State{detail::require<RemoteState>(json, "state")};
    else if (tag == "libraryChanged")
        event.value = RemoteEvent::LibraryChanged{requireInt(json, "revision")};
    else if (tag == "revoked")
        event.value = RemoteEvent::Revoked{};
    else
        throw UnknownTypeError(tag);
}

}  // namespace vistagon::remote
