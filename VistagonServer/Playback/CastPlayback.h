#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "VistagonServer/Media/Movie.h"
#include "VistagonServer/Playback/PlaybackResult.h"
#include "VistagonServer/Playback/PlaybackResumeStore.h"
#include "VistagonServer/Television/CastMedia.h"
#include "VistagonServer/Television/Television.h"

namespace vistagon {

struct PlaybackContext;

/// The address a Cast receiver loads video `videoID` from: "<url>/cast/N/file" for the containers it plays itself
/// (mp4, m4v, mov in any case), "<url>/cast/N/index.m3u8" for the others. Throws `DiscOnCast` for a copied DVD.
std::string castVideoURL(std::string_view serverURL, std::int64_t videoID, const std::filesystem::path& file);
/// "video/mp4" for the file itself, "application/x-mpegURL" for a playlist.
std::string castContentType(std::string_view castURL);

/// Plays a video on a Cast receiver after the common first steps of `playVideo`: one LOAD from the saved position
/// (its answer is the only check), then the monitor. A copied DVD is refused with `DiscOnCast` before anything is
/// sent; the Cast errors of the session and the load are thrown unchanged, with nothing monitored.
asio::awaitable<PlaybackResult> playOnCast(const PlaybackContext& context, std::int64_t videoID, Movie movie,
                                           Television television, std::optional<ResumePosition> saved, bool fromStart);

/// Loads `media` from its start on the TV's Cast receiver: `awaitingPlayback` when it answers idle, else `playing`.
/// Nothing is monitored. Throws the Cast errors.
asio::awaitable<PlaybackResult> castLoad(CastMedia media, Television television);

}  // namespace vistagon
