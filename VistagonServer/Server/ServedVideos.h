#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "VistagonServer/Conversion/VideoStreams.h"
#include "VistagonServer/Media/Movie.h"
#include "VistagonServer/Server/DroppedVideos.h"
#include "VistagonServer/Server/MediaItem.h"

namespace vistagon {
struct HttpRequest;
}

namespace vistagon::server {

/// What one media server serves as videos — its catalogue, fixed at configure time, and the videos dropped on it
/// later — and the lookups from identifiers and URLs back to files. Catalogue identifiers are positions plus one
/// (1 up to the count); a larger identifier is a dropped video's; identifiers below 1 stand for nothing.
/// Copies share the registries. Nothing here throws; reads need no lock beyond the registries' own.
class ServedVideos {
public:
    /// `catalogPaths` holds one entry per movie, same order; `url` is the server's base URL, no trailing "/".
    /// A null registry is replaced by a new empty one.
    ServedVideos(std::vector<Movie> movies, std::vector<std::string> catalogPaths, std::string url,
                 std::shared_ptr<DroppedVideos> dropped, std::shared_ptr<VideoStreams> streams);

    const std::vector<Movie>& movies() const { return *movies_; }
    const std::vector<std::string>& catalogPaths() const { return *catalogPaths_; }
    const std::string& url() const { return url_; }
    DroppedVideos& dropped() const { return *dropped_; }
    VideoStreams& streams() const { return *streams_; }

    /// The catalogue movie or dropped video under an identifier.
    std::optional<Movie> movie(std::int64_t identifier) const;

    /// The video of a request's "id" path parameter (an integer, optionally signed), with its identifier.
    std::optional<std::pair<std::int64_t, Movie>> movie(const HttpRequest& request) const;

    /// The identifier of one of this server's video URLs: "<url>/video/N", "<url>/cast/N/file" or
    /// "<url>/cast/N/index.m3u8", N a positive integer in plain decimal. The whole text must match, so a query,
    /// another host or port, a sign or leading zeros are not recognised.
    std::optional<std::int64_t> servedVideoID(std::optional<std::string_view> url) const;

    /// The file behind a URL that a TV plays, when it is one of this server's videos.
    std::optional<std::filesystem::path> fileURL(std::optional<std::string_view> videoURL) const;

    /// Whether a URL is a video URL of a media server at `address`: scheme exactly "http", that host (any port),
    /// and the path "/video/N" or "/cast/N/index.m3u8" or "/cast/N/file" with N an optionally signed integer,
    /// not looked up.
    static bool isVideoURL(std::optional<std::string_view> url, std::string_view address);

    /// The file of the video the client (an IP address) streams now: open streams or activity in the last 10 s.
    std::optional<std::filesystem::path> streamedVideo(std::optional<std::string_view> client,
                                                       VideoStreams::Time now = VideoStreams::Time::clock::now()) const;

    /// The catalogue in order, as the library listing shows it.
    std::vector<MediaItem> items() const;

private:
    std::optional<std::filesystem::path> fileOf(std::optional<std::int64_t> identifier) const;

    std::shared_ptr<const std::vector<Movie>> movies_;
    std::shared_ptr<const std::vector<std::string>> catalogPaths_;
    std::string url_;
    std::shared_ptr<DroppedVideos> dropped_;
    std::shared_ptr<VideoStreams> streams_;
};

}  // namespace vistagon::server
