#include "VistagonServer/Playback/CastPlayback.h"

#include <algorithm>
#include <iterator>

#include "Platform/Text.h"
#include "VistagonServer/Playback/PlayOnTelevision.h"
#include "VistagonServer/Playback/PlaybackErrors.h"
#include "VistagonServer/ResourceBundle.h"

namespace vistagon {

namespace {

/// The containers a Cast receiver plays as they are; everything else reaches it as an HLS conversion.
constexpr std::string_view castFileExtensions[] = {"mp4", "m4v", "mov"};

std::string lowerExtension(const std::filesystem::path& file) {
    const auto extension = file.extension().string();
    return text::lowercased(extension.empty() ? extension : extension.substr(1));
}

}  // namespace

CastUnavailable::CastUnavailable()
    : UserError(localized("Playing on Google Cast devices is not available in this version of Vistagon yet.")) {}

std::string castVideoURL(std::string_view serverURL, std::int64_t videoID, const std::filesystem::path& file) {
    const auto extension = lowerExtension(file);
    if (!Movie::mimeTypes().contains(extension))
        throw DiscOnCast();
    const bool asFile = std::find(std::begin(castFileExtensions), std::end(castFileExtensions), extension)
                        != std::end(castFileExtensions);
    return std::string(serverURL) + "/cast/" + std::to_string(videoID) + (asFile ? "/file" : "/index.m3u8");
}

std::string castContentType(std::string_view castURL) {
    return castURL.ends_with("/file") ? "video/mp4" : "application/x-mpegURL";
}

asio::awaitable<PlaybackResult> playOnCast(const PlaybackContext& context, std::int64_t videoID, Movie movie,
                                           Television television, std::optional<ResumePosition> saved, bool fromStart) {
    [[maybe_unused]] const auto url = castVideoURL(context.server.url(), videoID, movie.file);
    (void)television;
    (void)saved;
    (void)fromStart;
    // The Cast sender (sessions and LOAD) joins this path when it lands; until then the start is refused here,
    // after the checks that need no receiver.
    throw CastUnavailable();
    co_return PlaybackResult::playing();
}

}  // namespace vistagon
