/*
 * Builds the error for an unknown tag, formatting its text before moving the tag.
 */
#include "RemoteProtocol/RemoteCoding.h"

#include <fmt/format.h>

namespace vistagon::remote {

UnknownTypeError::UnknownTypeError(std::string tag)
    : DecodingError(fmt::format("Unknown type \"{}\"", tag)), tag_(std::move(tag)) {}

}  // namespace vistagon::remote
