#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "Platform/AtomicFile.h"
#include "Platform/FileLock.h"
#include "Platform/FileVersion.h"
#include "Platform/FolderWatch.h"

namespace vistagon {

/// The file side of a store that several processes share (the application and MCP sessions): it is read again
/// only when another process replaced it, a change is merged under the file's lock onto what is on disk then, every
/// write is atomic, and a file that could not be decoded whole is kept aside before it is overwritten. The store
/// keeps its own values and codes them; this type keeps the file's version and whether it was damaged.
///
/// Not thread-safe: the store's own mutex guards it. A change goes
///     auto held = file.lock();  file.refresh(decode);  <edit>;  file.write(encode());
class JsonStoreFile {
public:
    /// Gets the file's bytes ("" for a missing, empty or unreadable file) and returns false when any of it could not
    /// be decoded; the store then holds what could be.
    using Decode = std::function<bool(std::string_view bytes)>;
    /// Where a damaged `file` is kept.
    using DamagedName = std::function<std::filesystem::path(const std::filesystem::path& file)>;

    struct Options {
        std::size_t readLimit = AtomicFile::defaultReadLimit;
        /// The other process holds the lock only for one small read and write.
        std::chrono::milliseconds lockTimeout = std::chrono::seconds(5);
        /// "<name>.damaged" beside the file unless the store names it otherwise.
        DamagedName damagedName = {};
    };

    /// An empty file, or one of blanks and line breaks only, holds nothing, and nothing that was damaged.
    static bool holdsNothing(std::string_view bytes) {
        return bytes.find_first_not_of(" \t\r\n") == std::string_view::npos;
    }

    /// Decodes a store's JSON object entry by entry, so one bad entry costs that entry alone: `entry` gets each
    /// member and returns false, or throws, for one it cannot take. Blank bytes hold no entries. Returns false when
    /// the bytes are not an object or any entry was left out.
    static bool decodeEntries(std::string_view bytes,
                              const std::function<bool(const std::string& key, const nlohmann::json& value)>& entry);
    /// The same for a store that keeps a JSON array.
    static bool decodeElements(std::string_view bytes,
                               const std::function<bool(const nlohmann::json& element)>& element);

    /// "<name>.damaged" beside `file`: where a damaged file is kept before it is replaced, unless told otherwise.
    static std::filesystem::path damagedBeside(const std::filesystem::path& file);
    /// "<stem>-damaged-<seconds since 1970><extension>" beside `file`, for a store that sets a damaged file aside
    /// when it reads it and starts again without it.
    static std::filesystem::path damagedAt(const std::filesystem::path& file,
                                           std::chrono::system_clock::time_point when);
    /// Moves a damaged `file` to `aside` for a person to look at. A failed move leaves it in place, for the store's
    /// next write to replace.
    static void setAside(const std::filesystem::path& file, const std::filesystem::path& aside);

    /// Removes what writes of the file cut short by a killed process left beside it (`AtomicFile::removeLeftovers`).
    explicit JsonStoreFile(std::filesystem::path file);
    JsonStoreFile(std::filesystem::path file, Options options);

    const std::filesystem::path& path() const { return file_; }
    /// Where a damaged file is kept before it is overwritten.
    std::filesystem::path damagedFile() const;
    /// The last read found something that could not be decoded, and no write has replaced it since.
    bool damaged() const { return damaged_; }

    /// Hands the file's bytes to `decode` when the file changed since it was last read or written, or always with
    /// `force`; returns whether it did. A file replaced while it is read is read again. While the kernel reports no
    /// change in the file's folder (`FolderWatch`), the file is not even looked at.
    bool refresh(const Decode& decode, bool force = false);

    /// The file's lock, its folder made first (private to the user). Throws `UserError` when it cannot be had in time.
    [[nodiscard]] FileLock lock();

    /// Replaces the file with `bytes` atomically, a damaged file kept aside first. Throws `UserError` when either
    /// fails; the file is then as it was.
    void write(std::string_view bytes);

private:
    const std::filesystem::path file_;
    const Options options_;
    bool read_ = false;
    std::optional<FileVersion> version_;  // of the file last read or written; none when there was no file
    std::shared_ptr<const FolderWatch> folder_;
    std::uint64_t folderSeen_ = 0;  // the folder's count before the file's version was last looked at
    bool damaged_ = false;
};

}  // namespace vistagon
