#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace vistagon {

/// One file of a copied DVD's VIDEO_TS folder as a byte range of a real file: the file itself for a folder
/// disc, a stretch of the image for an ISO image.
struct DiscFile {
    std::filesystem::path url;
    /// Where the DVD file starts inside `url`: 0 for a folder file, extent sector × 2048 inside an image.
    std::int64_t offset = 0;
    std::int64_t size = 0;

    bool operator==(const DiscFile&) const = default;
};

/// What a disc's VIDEO_TS folder holds, by upper-case file name ("VIDEO_TS.IFO", "VTS_01_1.VOB").
using DiscListing = std::map<std::string, DiscFile>;

struct DiscFiles {
    /// The listing of a disc folder, of a VIDEO_TS folder, or of an ISO image (extension "iso", any case).
    /// Nothing when the path is no readable copied DVD or its VIDEO_TS folder holds no file. Never throws.
    static std::optional<DiscListing> files(const std::filesystem::path& url);
};

}  // namespace vistagon
