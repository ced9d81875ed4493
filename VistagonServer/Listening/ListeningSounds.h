#pragma once

#include <optional>
#include <string>

#include "VistagonServer/Conversion/ListeningAudio.h"
#include "VistagonServer/Server/MediaServer.h"

namespace vistagon {

/// What a listener hears of `url`, the media URL a TV plays: the file of a video `server` serves, with the header and
/// audio track its track serving gives (absent when unknown); else the sound link of a relay of a recorded playlist;
/// else nothing (no URL, another server's URL, a live relay). Blocks while the file's header is probed.
std::optional<ListeningSound> resolveListeningSound(const server::MediaServer& server,
                                                    const std::optional<std::string>& url);

}  // namespace vistagon
