#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <variant>
#include <vector>

namespace vistagon {

/// One item of a TV's photo queue.
struct PhotoSelection {
    /// A photo file.
    struct File {
        std::filesystem::path path;
        bool operator==(const File&) const = default;
    };
    /// A picked image, read only when it is shown (shown as "Photo N").
    struct Library {
        std::filesystem::path path;
        bool operator==(const Library&) const = default;
    };
    /// A video among the photos (a picked video's copy).
    struct Video {
        std::filesystem::path path;
        bool operator==(const Video&) const = default;
    };

    std::variant<File, Library, Video> value;

    static PhotoSelection file(std::filesystem::path path) { return {File{std::move(path)}}; }
    static PhotoSelection library(std::filesystem::path path) { return {Library{std::move(path)}}; }
    static PhotoSelection video(std::filesystem::path path) { return {Video{std::move(path)}}; }

    bool isVideo() const { return std::holds_alternative<Video>(value); }
    bool operator==(const PhotoSelection&) const = default;
};

/// The photos and photo-queue videos handed to one TV, and the item shown last (0-based).
struct PhotoQueue {
    std::vector<PhotoSelection> items;
    std::int64_t index = 0;

    /// The file of the item at `index` when that item is a video; nothing otherwise or outside the queue.
    std::optional<std::filesystem::path> videoURL(std::int64_t index) const {
        if (index < 0 || static_cast<std::uint64_t>(index) >= items.size())
            return std::nullopt;
        if (const auto* video = std::get_if<PhotoSelection::Video>(&items[static_cast<std::size_t>(index)].value))
            return video->path;
        return std::nullopt;
    }

    /// The file of the item shown now when it is a video: the tile's and the model's test for a queue video.
    std::optional<std::filesystem::path> currentVideoURL() const { return videoURL(index); }

    bool operator==(const PhotoQueue&) const = default;
};

}  // namespace vistagon
