// The ids phones know videos, folders, streams and uploads by, and the uploads kept in the caches.
#include "Vistagon/Core/PhoneRemote.h"

#include <span>
#include <system_error>

#include <fmt/format.h>

#include "Platform/Crypto.h"
#include "Platform/Paths.h"
#include "Platform/UUID.h"
#include "RemoteProtocol/RemoteError.h"
#include "Vistagon/Core/PickedVideos.h"
#include "VistagonServer/Remote/RemoteFiles.h"
#include "VistagonServer/ResourceBundle.h"

namespace vistagon {

namespace {

constexpr std::size_t videoIDBytes = 8;
constexpr std::size_t folderIDBytes = 6;
constexpr std::size_t streamIDBytes = 8;

/// The prefix and the first `count` bytes of the SHA-256 of `bytes` in lower-case hexadecimal.
std::string hashID(std::string_view prefix, std::string_view bytes, std::size_t count) {
    const auto digest = crypto::sha256(bytes);
    return std::string(prefix) + crypto::hexString(std::span(digest).first(count));
}

/// The value of `key` in a table of ids; none when absent.
template <typename Table>
std::optional<typename Table::mapped_type> lookup(const Table& table, std::string_view key) {
    const auto found = table.find(key);
    if (found == table.end())
        return std::nullopt;
    return found->second;
}

}  // namespace

std::string PhoneRemote::videoID(std::string_view resolvedPath) { return hashID("v-", resolvedPath, videoIDBytes); }

std::string PhoneRemote::fileID(const std::filesystem::path& folder) {
    return hashID("f-", Paths::canonicalPath(folder), folderIDBytes);
}

std::string PhoneRemote::streamID(std::string_view link) { return hashID("s-", link, streamIDBytes); }

void PhoneRemote::publishLibrary(const std::vector<std::filesystem::path>& files) {
    std::map<std::string, std::filesystem::path, std::less<>> byID;
    std::map<std::string, std::string, std::less<>> byPath;
    std::map<std::filesystem::path, std::string> byGivenPath;
    for (const auto& file : files) {
        auto path = Paths::canonicalPath(file);
        auto id = videoID(path);
        byID.try_emplace(id, file);
        byGivenPath.insert_or_assign(file, id);
        byPath.insert_or_assign(std::move(path), std::move(id));
    }
    filesByID_ = std::move(byID);
    idsByPath_ = std::move(byPath);
    idsByGivenPath_ = std::move(byGivenPath);
    libraryDidChange();
}

void PhoneRemote::publishStreams(const std::vector<std::string>& links) {
    std::map<std::string, std::string, std::less<>> byID;
    for (const auto& link : links)
        byID.try_emplace(streamID(link), link);
    streamsByID_ = std::move(byID);
    libraryDidChange();
}

std::optional<std::filesystem::path> PhoneRemote::file(std::string_view id) const { return lookup(filesByID_, id); }

std::optional<std::string> PhoneRemote::stream(std::string_view id) const { return lookup(streamsByID_, id); }

std::optional<std::string> PhoneRemote::mediaID(const std::filesystem::path& file) const {
    // Queues and the server name files as the library did: those need no look at the disk (phones ask every second).
    if (const auto given = idsByGivenPath_.find(file); given != idsByGivenPath_.end())
        return given->second;
    return idOfPath(Paths::canonicalPath(file));
}

std::optional<std::string> PhoneRemote::idOfPath(std::string_view canonicalPath) const {
    return lookup(idsByPath_, canonicalPath);
}

std::optional<PhoneRemote::Media> PhoneRemote::media(std::string_view id) const { return lookup(mediaByID_, id); }

std::filesystem::path PhoneRemote::moveUpload(const std::filesystem::path& file, remote::RemoteMediaUpload::Kind kind) {
    std::filesystem::path folder;
    try {
        // The folder is checked before anything goes in: a link or another user's folder is never written through.
        const auto media = PickedVideos::phoneMediaFolder();
        remote::RemoteFiles::preparePrivateFolder(media);
        folder = media / UUID::random().uuidString();
        remote::RemoteFiles::preparePrivateFolder(folder);
        const auto name =
            kind == remote::RemoteMediaUpload::Kind::video ? localized("Phone Video") : localized("Phone Photo");
        auto kept = folder / (name + file.extension().string());
        remote::RemoteFiles::move(file, kept);
        return kept;
    } catch (const std::exception& error) {
        // A failed keep leaves no empty folder; the upload itself stays where the server removes it.
        if (!folder.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
        throw remote::RemoteError(remote::RemoteError::Reason::failed,
                                  localized("Vistagon could not keep the file: {}", error.what()));
    }
}

std::string PhoneRemote::storeMedia(Media media) {
    for (;;) {
        const auto bytes = crypto::randomBytes(sizeof(std::uint64_t));
        std::uint64_t number = 0;
        for (const auto byte : bytes)
            number = (number << 8) | static_cast<unsigned char>(byte);
        auto id = fmt::format("m-{:x}", number);
        if (mediaByID_.try_emplace(id, media).second)
            return id;
    }
}

}  // namespace vistagon
