#pragma once

#include <string>
#include <string_view>

// What a DLNA player is told about a stream: the fourth field of a resource's protocolInfo, which is also the
// "contentFeatures.dlna.org" header of the stream's answer. DLNA.ORG_OP says how the player may seek (01: by byte
// range; 00: not at all), DLNA.ORG_CI whether the bytes were converted from the original.
namespace vistagon::upnp {

/// The header that carries a stream's features, and the one a player sends to ask for them.
inline constexpr std::string_view contentFeaturesHeader = "contentFeatures.dlna.org";
inline constexpr std::string_view contentFeaturesRequestHeader = "getcontentFeatures.dlna.org";
/// The header of the transfer mode, and the mode of every stream served here.
inline constexpr std::string_view transferModeHeader = "transferMode.dlna.org";
inline constexpr std::string_view streamingTransferMode = "Streaming";

/// A stream a player cannot seek in: the start of every feature list that says so.
inline constexpr std::string_view notSeekableOperations = "DLNA.ORG_OP=00";
/// A file sent as it is on disk, seekable by byte range.
inline constexpr std::string_view originalFeatures = "DLNA.ORG_OP=01;DLNA.ORG_CI=0";
/// A converted stream of known length, seekable by byte range.
inline constexpr std::string_view convertedFeatures = "DLNA.ORG_OP=01;DLNA.ORG_CI=1";
/// A live stream: no seeking; converted or not, its bytes are sent as they come.
inline constexpr std::string_view liveFeatures = "DLNA.ORG_OP=00;DLNA.ORG_CI=0";

/// `features` headed by the DLNA profile name `profile` ("MPEG_PS_PAL").
std::string profiledFeatures(std::string_view profile, std::string_view features);

}  // namespace vistagon::upnp
