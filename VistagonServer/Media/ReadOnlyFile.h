#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

namespace vistagon {

/// A regular file opened for reading by the media readers, closed with the object. Reads are positional and loop
/// until they have the requested count or meet the end of the file, so a short read on a network mount is never
/// taken for a missing header.
class ReadOnlyFile {
public:
    /// Nothing when the path cannot be opened or is not a regular file (a folder, a pipe, a device).
    static std::optional<ReadOnlyFile> open(const std::filesystem::path& path);

    ReadOnlyFile(ReadOnlyFile&& other) noexcept;
    ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    ~ReadOnlyFile();

    /// Up to `count` bytes from `offset`: fewer only at the end of the file, none past it. Nothing on a read error
    /// or a negative offset.
    std::optional<std::vector<std::uint8_t>> read(std::int64_t offset, std::size_t count) const;

    /// The first `count` bytes of a file; nothing when it cannot be opened or read or has no data at all.
    static std::optional<std::vector<std::uint8_t>> head(const std::filesystem::path& path, std::size_t count);

    /// Whether the path's extension, in lower case and without the dot, is one of `extensions`.
    static bool hasExtension(const std::filesystem::path& path, std::initializer_list<std::string_view> extensions);

private:
    explicit ReadOnlyFile(int descriptor) : descriptor_(descriptor) {}

    int descriptor_ = -1;
};

}  // namespace vistagon
