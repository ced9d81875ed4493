/*
 * Keeps an ordered file list for each TV in one map and holds to the rule that no stored list is
 * empty. Most changes go through edit, which works on a copy and hands it to setQueue, where an
 * empty result erases the entry. popFirst and moveQueue change the map directly and keep the rule
 * themselves. Nothing here locks, so threads that share an object must take turns.
 */
#include "VistagonServer/Library/UpNextQueues.h"

#include <algorithm>
#include <iterator>

namespace vistagon {

namespace {

// With a count of 3, positions 0 to 2 pass while -1 and 3 do not. A count of 0 lets nothing pass,
// so callers need no separate test for an empty list.
bool inside(std::int64_t position, std::size_t count) {
    return position >= 0 && static_cast<std::uint64_t>(position) < count;
}

}  // namespace

const UpNextQueues::Files& UpNextQueues::queue(const std::string& television) const {
    // Static, so the returned reference stays valid for a TV without an entry.
    static const Files none;
    const auto found = queues_.find(television);
    return found == queues_.end() ? none : found->second;
}

void UpNextQueues::setQueue(Files files, const std::string& television) {
    if (files.empty())
        queues_.erase(television);
    else
        queues_[television] = std::move(files);
}

bool UpNextQueues::hasQueue(const std::string& television) const { return queues_.contains(television); }

void UpNextQueues::edit(const std::string& television, const std::function<void(Files&)>& change) {
    // A copy, so a change that throws leaves the stored queue as it was.
    auto files = queue(television);
    change(files);
    setQueue(std::move(files), television);
}

void UpNextQueues::append(const Files& files, const std::string& television) {
    edit(television, [&](Files& queued) { queued.insert(queued.end(), files.begin(), files.end()); });
}

void UpNextQueues::remove(std::int64_t position, const std::string& television) {
    if (!inside(position, queue(television).size()))
        return;
    edit(television, [&](Files& queued) { queued.erase(queued.begin() + position); });
}

void UpNextQueues::move(std::int64_t from, std::int64_t to, const std::string& television) {
    const auto count = queue(television).size();
    if (!inside(from, count) || !inside(to, count) || from == to)
        return;
    edit(television, [&](Files& queued) {
        // Rotating the range between the two positions leaves the entry at `to` of the result.
        const auto source = queued.begin() + from;
        // For A B C D, moving 0 to 2 rotates the first three entries into B C A D; moving 3 to 1
        // rotates the last three into A D B C.
        const auto target = queued.begin() + to;
        if (from < to)
            std::rotate(source, source + 1, target + 1);
        else
            std::rotate(target, source, source + 1);
    });
}

std::optional<std::filesystem::path> UpNextQueues::popFirst(const std::string& television) {
    const auto found = queues_.find(television);
    if (found == queues_.end())
        return std::nullopt;
    // front() needs no check because a stored list is never empty.
    auto first = std::move(found->second.front());
    found->second.erase(found->second.begin());
    if (found->second.empty())
        queues_.erase(found);
    return first;
}

void UpNextQueues::moveQueue(const std::string& oldTelevision, const std::string& newTelevision) {
    // The old entry leaves the map even when the new URL already has a queue; its list is then
    // dropped. With equal URLs the entry is taken out and put back unchanged.
    auto old = queues_.extract(oldTelevision);
    if (old.empty())
        return;
    // try_emplace keeps a list already stored under the new URL.
    queues_.try_emplace(newTelevision, std::move(old.mapped()));
}

std::optional<std::int64_t>
UpNextQueues::queueIndex(std::int64_t match, const std::string& television,
                         const std::function<bool(const std::filesystem::path&)>& predicate) const {
    // Maps each match to its place in the whole list. If only the entries at 1 and 3 of four
    // satisfy the predicate, match 1 gives 3 and match 2 gives nothing.
    std::vector<std::int64_t> positions;
    const auto& files = queue(television);
    for (std::size_t index = 0; index < files.size(); ++index)
        if (predicate(files[index]))
            positions.push_back(static_cast<std::int64_t>(index));
    if (!inside(match, positions.size()))
        return std::nullopt;
    return positions[static_cast<std::size_t>(match)];
}

bool UpNextQueues::operator==(const UpNextQueues& other) const {
    // std::filesystem::path compares by components ("a//b" equals "a/b"); queued files compare as whole text.
    const auto sameFiles = [](const Files& left, const Files& right) {
        return std::ranges::equal(left, right, [](const auto& a, const auto& b) { return a.native() == b.native(); });
    };
    // Both maps iterate in key order, so equal sets of TVs line up pair by pair.
    return std::ranges::equal(queues_, other.queues_, [&](const auto& left, const auto& right) {
        return left.first == right.first && sameFiles(left.second, right.second);
    });
}

}  // namespace vistagon
