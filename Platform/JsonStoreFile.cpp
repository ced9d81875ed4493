#include "Platform/JsonStoreFile.h"

#include <exception>
#include <string>

#include "Platform/Paths.h"

namespace vistagon {

JsonStoreFile::JsonStoreFile(std::filesystem::path file) : JsonStoreFile(std::move(file), Options{}) {}

JsonStoreFile::JsonStoreFile(std::filesystem::path file, Options options)
    : file_(std::move(file)), options_(std::move(options)) {
    AtomicFile::removeLeftovers(file_);
}

std::filesystem::path JsonStoreFile::damagedFile() const {
    if (options_.damagedName)
        return options_.damagedName(file_);
    auto aside = file_;
    aside += ".damaged";
    return aside;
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
