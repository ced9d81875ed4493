/*
 * Resolves a URL to the sound behind it, trying the server's video files first and its recorded
 * relay links second; a URL known to neither gives nothing.
 */
#include "VistagonServer/Listening/ListeningSounds.h"

#include "VistagonServer/Server/TrackServing.h"

namespace vistagon {

std::optional<ListeningSound> resolveListeningSound(const server::MediaServer& server,
                                                    const std::optional<std::string>& url) {
    if (!url)
        return std::nullopt;
    if (auto file = server.videos().fileURL(*url)) {
        // The tracks are looked up before the path is moved into the result.
        auto [tracks, track] = server.trackServing().audioTrack(*file);
        return ListeningSound{ListeningSound::File{std::move(*file), std::move(tracks), std::move(track)}};
    }
    if (auto link = server.recordedRelaySoundLink(*url))
        return ListeningSound{ListeningSound::Stream{std::move(*link)}};
    return std::nullopt;
}

}  // namespace vistagon
