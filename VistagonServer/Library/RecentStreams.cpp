#include "VistagonServer/Library/RecentStreams.h"

#include <algorithm>
#include <set>

#include "Platform/JsonCoding.h"
#include "Platform/Paths.h"

namespace vistagon {

namespace {

// Far more than 50 entries can take; a larger file is damaged.
constexpr std::size_t readLimit = 4 * 1024 * 1024;

bool decode(std::string_view bytes, std::vector<RecentStream>& entries) {
    entries.clear();
    return JsonStoreFile::decodeElements(bytes, [&](const JsonCoding::Json& element) {
        RecentStream entry;
        from_json(element, entry);
        entries.push_back(std::move(entry));
        return true;
    });
}

}  // namespace

// The folder is made when the first change is written, so a missing one never fails a store on this file.
std::filesystem::path RecentStreams::standardFile() { return Paths::dataHome() / "Vistagon" / "RecentStreams.json"; }

RecentStreams::RecentStreams(std::filesystem::path file) : file_(std::move(file), {.readLimit = readLimit}) {
    const std::lock_guard guard(lock_);
    refresh();
}

void RecentStreams::refresh() const {
    file_.refresh([this](std::string_view bytes) {
        const bool whole = decode(bytes, entries_);
        for (const auto& edit : unsaved_)
            edit(entries_);
        return whole;
    });
}

std::vector<RecentStream> RecentStreams::entries() const {
    const std::lock_guard guard(lock_);
    refresh();
    return entries_;
}

void RecentStreams::update(const Edit& edit) {
    const std::lock_guard guard(lock_);
    std::optional<FileLock> fileLock;
    try {
        fileLock.emplace(file_.lock());
    } catch (const std::exception&) {
        // Without the lock the change stays in memory; the next change that gets it writes it.
    }
    refresh();
    const auto before = entries_;
    edit(entries_);
    if (entries_ == before)
        return;
    unsaved_.push_back(edit);
    if (fileLock && save())
        unsaved_.clear();
}

bool RecentStreams::save() {
    try {
        file_.write(JsonCoding::encode(JsonCoding::Json(entries_), {.escapeSlashes = true}));
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

void RecentStreams::record(const std::string& link, std::optional<std::string> title, Date played) {
    if (!RecentStream::isValidLink(link))
        return;
    update([link, title, played](Entries& entries) {
        auto kept = title;
        if (!kept) {
            const auto old = std::ranges::find(entries, link, &RecentStream::link);
            if (old != entries.end())
                kept = old->title;
        }
        std::erase_if(entries, [&](const RecentStream& entry) { return entry.link == link; });
        entries.insert(entries.begin(), RecentStream(link, std::move(kept), played));
        if (entries.size() > maximumCount)
            entries.resize(maximumCount);
    });
}

void RecentStreams::rename(const std::string& link, const std::string& newLink, const std::string& title) {
    if (!RecentStream::isValidLink(newLink))
        return;
    update([link, newLink, title](Entries& entries) {
        const auto found = std::ranges::find(entries, link, &RecentStream::link);
        if (found == entries.end())
            return;
        const auto position = static_cast<std::size_t>(found - entries.begin());
        entries[position] = RecentStream(newLink, title, found->played);
        // By position, not by value: an equal older entry of the new link must go too, as a link names one entry.
        Entries kept;
        kept.reserve(entries.size());
        for (std::size_t index = 0; index < entries.size(); ++index)
            if (index == position || entries[index].link != newLink)
                kept.push_back(std::move(entries[index]));
        entries = std::move(kept);
    });
}

void RecentStreams::remove(std::span<const std::string> links) {
    update([removed = std::set<std::string>(links.begin(), links.end())](Entries& entries) {
        std::erase_if(entries, [&](const RecentStream& entry) { return removed.contains(entry.link); });
    });
}

}  // namespace vistagon
