/*
 * Finds the files of the VIDEO_TS folder inside an ISO 9660 image and gives each as a byte range
 * of that image. files() opens the image and passes a reading function to videoTSFiles(), which
 * goes from the primary volume descriptor to the root directory and from there to VIDEO_TS. Both
 * directories are loaded by readDirectory() and parsed by directoryEntries().
 */
#include "VistagonServer/Media/ISO9660.h"

#include <array>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "Platform/FileDescriptor.h"
#include "Platform/Text.h"

namespace vistagon {
namespace {

constexpr std::int64_t firstDescriptorSector = 16;
constexpr std::int64_t lastDescriptorSector = 31;
// A record has 33 bytes before its name and at least one byte of name.
constexpr std::size_t minimumRecordLength = 34;

std::uint32_t littleEndian32(std::span<const std::uint8_t> bytes, std::size_t position) {
    return static_cast<std::uint32_t>(bytes[position]) | static_cast<std::uint32_t>(bytes[position + 1]) << 8
           | static_cast<std::uint32_t>(bytes[position + 2]) << 16
           | static_cast<std::uint32_t>(bytes[position + 3]) << 24;
}

std::string cleanedName(std::span<const std::uint8_t> raw) {
    std::string name =
        text::uppercased(text::repairedUTF8(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size())));
    // The version goes first because it hides a final dot: "README.;1" becomes "README." and then
    // "README".
    if (const auto version = name.find(';'); version != std::string::npos)
        name.erase(version);
    if (!name.empty() && name.back() == '.')
        name.pop_back();
    return name;
}

std::vector<ISO9660::Entry> readDirectory(const ISO9660::ExactRead& read, std::int64_t sector, std::int64_t size) {
    // The size comes from the image, so it is bounded before memory is allocated for it. Callers
    // see a refused size or a failed read as a directory without entries.
    if (size < 1 || size > ISO9660::maximumDirectorySize)
        return {};
    std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
    if (!read(sector * ISO9660::sectorSize, data))
        return {};
    return ISO9660::directoryEntries(data);
}

struct ImageFile {
    FileDescriptor descriptor;
    bool readExactly(std::int64_t position, std::span<std::uint8_t> into) const {
        std::size_t done = 0;
        while (done < into.size()) {
            // pread() may deliver fewer bytes than asked, so the loop continues behind those
            // already read. A count of 0 means the image ends too early.
            const ssize_t count = ::pread(descriptor.get(), into.data() + done, into.size() - done,
                                          static_cast<off_t>(position + static_cast<std::int64_t>(done)));
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                return false;
            done += static_cast<std::size_t>(count);
        }
        return true;
    }
};

}  // namespace

std::vector<ISO9660::Entry> ISO9660::directoryEntries(std::span<const std::uint8_t> data) {
    std::vector<Entry> entries;
    std::size_t position = 0;
    while (position < data.size()) {
        const std::size_t length = data[position];
        // From position 2000 the jump goes to 2048, and from 2048 to 4096, so the loop moves on
        // even at the start of a block.
        if (length == 0) {
            // Records never cross a block: the rest of this one is padding.
            position = (position / sectorSize + 1) * sectorSize;
            continue;
        }
        // This check comes before the fixed fields are read: with at least 34 bytes present,
        // indexes up to 32 lie inside the record.
        if (length < minimumRecordLength || length > data.size() - position)
            break;
        const auto record = data.subspan(position, length);
        const std::size_t nameLength = record[32];
        if (nameLength + 33 > length)
            break;
        const auto name = record.subspan(33, nameLength);
        if (!(nameLength == 1 && name[0] <= 1))  // the folder itself and its parent
            entries.push_back(
                {cleanedName(name), littleEndian32(record, 2), littleEndian32(record, 10), (record[25] & 0x02) != 0});
        position += length;
    }
    return entries;
}

std::optional<DiscListing> ISO9660::videoTSFiles(const ExactRead& read, const std::filesystem::path& imageURL) {
    std::array<std::uint8_t, sectorSize> descriptor{};
    bool foundPrimary = false;
    for (std::int64_t sector = firstDescriptorSector; sector <= lastDescriptorSector; ++sector) {
        if (!read(sector * sectorSize, descriptor))
            return std::nullopt;
        if (std::memcmp(descriptor.data() + 1, "CD001", 5) != 0)
            return std::nullopt;
        if (descriptor[0] == 255)
            return std::nullopt;
        if (descriptor[0] == 1) {
            foundPrimary = true;
            break;
        }
    }
    if (!foundPrimary)
        return std::nullopt;
    // Sector numbers are multiplied by sectorSize throughout, which gives right offsets only when
    // the image's logical block has the same size.
    const std::uint32_t blockSize = static_cast<std::uint32_t>(descriptor[128]) | descriptor[129] << 8;
    if (blockSize != sectorSize)
        return std::nullopt;

    // The descriptor embeds the root directory's record at byte 156. Its sector and size therefore
    // lie at 156 + 2 and 156 + 10, the same places directoryEntries() reads in a record.
    const auto root = readDirectory(read, littleEndian32(descriptor, 158), littleEndian32(descriptor, 166));
    // This points into `root`, which must stay alive and unchanged while the pointer is used.
    const Entry* videoTS = nullptr;
    for (const auto& entry : root) {
        if (entry.isDirectory && entry.name == "VIDEO_TS") {
            videoTS = &entry;
            break;
        }
    }
    if (!videoTS)
        return std::nullopt;
    DiscListing listing;
    for (const auto& entry : readDirectory(read, videoTS->sector, videoTS->size)) {
        if (!entry.isDirectory)
            listing.insert_or_assign(entry.name, DiscFile{imageURL, entry.sector * sectorSize, entry.size});
    }
    if (listing.empty())
        return std::nullopt;
    return listing;
}

std::optional<DiscListing> ISO9660::files(const std::filesystem::path& image) {
    const ImageFile file{FileDescriptor(::open(image.c_str(), O_RDONLY | O_CLOEXEC))};
    if (!file.descriptor)
        return std::nullopt;
    // The lambda borrows `file`, which outlives the call; videoTSFiles() does not keep the
    // function.
    return videoTSFiles(
        [&](std::int64_t position, std::span<std::uint8_t> into) { return file.readExactly(position, into); }, image);
}

}  // namespace vistagon
