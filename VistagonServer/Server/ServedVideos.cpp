/*
 * Maps identifiers, request parameters and URLs to the videos of one server. The lookups for files
 * pass through `fileOf` to `movie`, which tries the catalogue by position and then the dropped
 * videos. `servedVideoID` recognises this server's own URLs by comparing text, while `isVideoURL`
 * parses a URL and judges only its shape. `items` numbers the catalogue the same way `movie` reads
 * it, so the two must change together.
 */
#include "VistagonServer/Server/ServedVideos.h"

#include <boost/url/parse.hpp>

#include "Platform/Http/HttpRequest.h"
#include "Platform/NumberFormat.h"
#include "VistagonServer/Library/PathComponents.h"

namespace vistagon::server {

namespace {

/// A positive integer in plain decimal: no sign, no leading zero.
std::optional<std::int64_t> plainPositiveInteger(std::string_view text) {
    // Testing the first character rules out empty text, "0", "-5", "+5" and "007" before the
    // number is parsed.
    if (text.empty() || text.front() < '1' || text.front() > '9')
        return std::nullopt;
    return number::parseInteger<std::int64_t>(text);
}

}  // namespace

// The catalogue vectors are moved into shared constant storage, so copying a `ServedVideos` copies
// pointers and not movies.
ServedVideos::ServedVideos(std::vector<Movie> movies, std::vector<std::string> catalogPaths, std::string url,
                           std::shared_ptr<DroppedVideos> dropped, std::shared_ptr<VideoStreams> streams)
    : movies_(std::make_shared<const std::vector<Movie>>(std::move(movies))),
      catalogPaths_(std::make_shared<const std::vector<std::string>>(std::move(catalogPaths))), url_(std::move(url)),
      dropped_(dropped ? std::move(dropped) : std::make_shared<DroppedVideos>()),
      streams_(streams ? std::move(streams) : std::make_shared<VideoStreams>()) {}

std::optional<Movie> ServedVideos::movie(std::int64_t identifier) const {
    if (identifier < 1)
        return std::nullopt;
    // The identifier is at least 1 here, so the cast cannot wrap and the subtraction cannot go
    // below 0. With three movies, 3 reads index 2 and 4 goes to the dropped videos.
    if (static_cast<std::uint64_t>(identifier) <= movies_->size())
        return (*movies_)[static_cast<std::size_t>(identifier - 1)];
    return dropped_->movie(identifier);
}

std::optional<std::filesystem::path> ServedVideos::fileOf(std::optional<std::int64_t> identifier) const {
    auto found = identifier ? movie(*identifier) : std::nullopt;
    if (!found)
        return std::nullopt;
    return std::move(found->file);
}

std::optional<std::pair<std::int64_t, Movie>> ServedVideos::movie(const HttpRequest& request) const {
    const auto parameter = request.parameter("id");
    // A signed number is accepted at this point; "-1" parses but is then refused by the lookup.
    const auto identifier = parameter ? number::parseSignedInteger(*parameter) : std::nullopt;
    if (!identifier)
        return std::nullopt;
    auto found = movie(*identifier);
    if (!found)
        return std::nullopt;
    return std::pair{*identifier, std::move(*found)};
}

std::optional<std::int64_t> ServedVideos::servedVideoID(std::optional<std::string_view> url) const {
    // Comparing whole texts: the URL must be exactly the one this server hands out for that identifier.
    if (!url || !url->starts_with(url_))
        return std::nullopt;
    std::string_view rest = url->substr(url_.size());
    if (rest.starts_with("/video/"))
        return plainPositiveInteger(rest.substr(7));
    if (!rest.starts_with("/cast/"))
        return std::nullopt;
    rest.remove_prefix(6);
    // "12/file" splits at index 2 into "12" and "file". Splitting at the first slash means
    // "12/a/file" leaves "a/file", which is refused below.
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    const auto last = rest.substr(slash + 1);
    if (last != "index.m3u8" && last != "file")
        return std::nullopt;
    return plainPositiveInteger(rest.substr(0, slash));
}

std::optional<std::filesystem::path> ServedVideos::fileURL(std::optional<std::string_view> videoURL) const {
    return fileOf(servedVideoID(videoURL));
}

bool ServedVideos::isVideoURL(std::optional<std::string_view> url, std::string_view address) {
    if (!url)
        return false;
    const auto parsed = boost::urls::parse_uri(*url);
    if (!parsed || parsed->scheme() != "http" || parsed->host() != address)
        return false;
    // `path()` returns the path with percent escapes decoded, so an escaped spelling of a video
    // path also matches here, unlike in `servedVideoID`.
    const std::string path = parsed->path();
    const auto parts = pathComponents(path);
    if (parts.size() == 2)
        return parts[0] == "video" && number::parseSignedInteger(parts[1]).has_value();
    if (parts.size() == 3)
        return parts[0] == "cast" && number::parseSignedInteger(parts[1]).has_value()
               && (parts[2] == "index.m3u8" || parts[2] == "file");
    return false;
}

std::optional<std::filesystem::path> ServedVideos::streamedVideo(std::optional<std::string_view> client,
                                                                 VideoStreams::Time now) const {
    if (!client)
        return std::nullopt;
    return fileOf(streams_->activeVideo(std::string(*client), now));
}

std::vector<MediaItem> ServedVideos::items() const {
    std::vector<MediaItem> items;
    items.reserve(movies_->size());
    for (std::size_t index = 0; index < movies_->size(); ++index) {
        const auto& file = (*movies_)[index].file;
        // "Film.mkv" is titled "Film". A movie without a catalogue path falls back to its file
        // name, which also keeps the index inside `catalogPaths_` if that list is shorter.
        items.push_back({static_cast<std::int64_t>(index + 1), file.stem().string(),
                         index < catalogPaths_->size() ? (*catalogPaths_)[index] : file.filename().string()});
    }
    return items;
}

}  // namespace vistagon::server
