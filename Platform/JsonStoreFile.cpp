#include "Platform/JsonStoreFile.h"

#include <exception>
#include <string>

#include <fmt/format.h>

#include "Platform/JsonCoding.h"
#include "Platform/Paths.h"

namespace vistagon {

JsonStoreFile::JsonStoreFile(std::filesystem::path file) : JsonStoreFile(std::move(file), Options{}) {}

JsonStoreFile::JsonStoreFile(std::filesystem::path file, Options options)
    : file_(std::move(file)), options_(std::move(options)) {
    AtomicFile::removeLeftovers(file_);
}

namespace {

// Each item of the file's top level when it is an object (`object`) or an array; an item's own failure counts
// against the whole, never ends the walk.
bool decodeItems(std::string_view bytes, bool object,
                 const std::function<bool(const std::string& key, const nlohmann::json& value)>& item) {
    if (JsonStoreFile::holdsNothing(bytes))
        return true;
    const auto json = JsonCoding::tryDecode(bytes);
    if (!json || (object ? !json->is_object() : !json->is_array()))
        return false;
    bool whole = true;
    for (const auto& each : json->items()) {
        try {
            whole = item(each.key(), each.value()) && whole;
        } catch (const std::exception&) {
            whole = false;
        }
    }
    return whole;
}

}  // namespace

bool JsonStoreFile::decodeEntries(
    std::string_view bytes, const std::function<bool(const std::string& key, const nlohmann::json& value)>& entry) {
    return decodeItems(bytes, true, entry);
}

bool JsonStoreFile::decodeElements(std::string_view bytes,
                                   const std::function<bool(const nlohmann::json& element)>& element) {
    return decodeItems(bytes, false, [&](const std::string&, const nlohmann::json& value) { return element(value); });
}

std::filesystem::path JsonStoreFile::damagedBeside(const std::filesystem::path& file) {
    auto aside = file;
    aside += ".damaged";
    return aside;
}

std::filesystem::path JsonStoreFile::damagedAt(const std::filesystem::path& file,
                                               std::chrono::system_clock::time_point when) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
    return file.parent_path()
           / fmt::format("{}-damaged-{}{}", file.stem().string(), seconds, file.extension().string());
}

void JsonStoreFile::setAside(const std::filesystem::path& file, const std::filesystem::path& aside) {
    std::error_code ignored;
    std::filesystem::rename(file, aside, ignored);
}

std::filesystem::path JsonStoreFile::damagedFile() const {
    return options_.damagedName ? options_.damagedName(file_) : damagedBeside(file_);
}

bool JsonStoreFile::refresh(const Decode& decode, bool force) {
    // Every lookup of a store asks: a folder the kernel reports unchanged spares it the file's stat.
    if (!force && read_ && folder_ && !folder_->changedSince(folderSeen_))
        return false;
    if (!folder_)
        folder_ = FolderWatch::of(file_.has_parent_path() ? file_.parent_path() : std::filesystem::path("."));
    folderSeen_ = folder_->count();
    auto version = FileVersion::of(file_);
    if (!force && read_ && version == version_)
        return false;
    std::string bytes;
    bool readable = true;
    bool settled = false;
    // A writer may replace the file between the look and the read: read until both agree. Should they never
    // agree, the next call reads again.
    for (int attempt = 0; attempt < 5 && !settled; ++attempt) {
        readable = true;
        try {
            bytes = AtomicFile::readIfPresent(file_, options_.readLimit).value_or(std::string());
        } catch (const std::exception&) {
            // Unreadable or too large: nothing of it is used, and it is kept aside before it is replaced.
            bytes.clear();
            readable = false;
        }
        const auto after = FileVersion::of(file_);
        settled = after == version;
        version = after;
    }
    const bool decoded = decode(bytes);
    read_ = settled;
    version_ = version;
    damaged_ = !readable || !decoded;
    return true;
}

FileLock JsonStoreFile::lock() {
    if (file_.has_parent_path())
        Paths::createPrivateFolder(file_.parent_path());
    return FileLock(file_, options_.lockTimeout);
}

void JsonStoreFile::write(std::string_view bytes) {
    if (damaged_ && FileVersion::of(file_))
        keepDamagedFile(file_, damagedFile());
    AtomicFile::write(file_, bytes);
    damaged_ = false;
    read_ = true;
    version_ = FileVersion::of(file_);
}

}  // namespace vistagon
