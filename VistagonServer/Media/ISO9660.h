#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "VistagonServer/Media/DiscFile.h"

namespace vistagon {

/// The little of ISO 9660 a DVD image needs: the primary volume descriptor and two directories.
struct ISO9660 {
    static constexpr std::int64_t sectorSize = 2048;
    static constexpr std::int64_t maximumDirectorySize = 1 << 20;

    /// One directory record: the name upper-cased, without ";1" and without one trailing ".".
    struct Entry {
        std::string name;
        std::int64_t sector = 0;
        std::int64_t size = 0;
        bool isDirectory = false;

        bool operator==(const Entry&) const = default;
    };

    /// Fills `into` with exactly its size of bytes from `position` of the image; false on any shortfall.
    using ExactRead = std::function<bool(std::int64_t position, std::span<std::uint8_t> into)>;

    /// The records of a directory's bytes, up to the first malformed record.
    static std::vector<Entry> directoryEntries(std::span<const std::uint8_t> data);

    /// The VIDEO_TS folder's files of an image read through `read`; nothing when the image has no primary
    /// volume descriptor with 2048-byte blocks, no VIDEO_TS directory or no file in it.
    static std::optional<DiscListing> videoTSFiles(const ExactRead& read, const std::filesystem::path& imageURL);

    /// The same for an image file on disk, through one file handle.
    static std::optional<DiscListing> files(const std::filesystem::path& image);
};

}  // namespace vistagon
