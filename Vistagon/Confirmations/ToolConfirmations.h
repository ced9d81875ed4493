#pragma once

#include <filesystem>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace vistagon {

class Confirmations;

/// The questions of the five tools that would serve files from outside the library or widen what the session
/// shares, each with its own title, message and buttons. Each returns when the person allowed it and throws
/// `MCPError` with the tool's sentence for a refusal; a file the session may serve already asks nothing.
class ToolConfirmations {
public:
    /// `confirmations` must outlive this object. Arguments are taken by value, so they live as long as the call.
    explicit ToolConfirmations(Confirmations& confirmations) : confirmations_(confirmations) {}

    /// "play_file": the checked video file or copied DVD.
    boost::asio::awaitable<void> playFile(std::filesystem::path video);
    /// "queue_videos": every file to queue, in queue order; only those outside the allowed folders are asked for.
    boost::asio::awaitable<void> queueVideos(std::vector<std::filesystem::path> videos);
    /// "show_photos": a photo, or a folder of photos.
    boost::asio::awaitable<void> showPhotos(std::filesystem::path photos, bool isFolder);
    /// "set_media_folder": the folder, canonical.
    boost::asio::awaitable<void> setMediaFolder(std::filesystem::path folder);
    /// "share_library": the session's media folders.
    boost::asio::awaitable<void> shareLibrary(std::vector<std::filesystem::path> mediaFolders);

private:
    Confirmations& confirmations_;
};

}  // namespace vistagon
