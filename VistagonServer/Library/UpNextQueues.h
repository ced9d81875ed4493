#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vistagon {

/// The Up Next queues of all TVs: each TV's device URL mapped to the files that play on it next, in order.
/// A plain value: no TV maps to an empty list, so a TV has a queue exactly when it has an entry. Requests
/// outside a list change nothing; positions are 0-based. Files and device URLs compare as exact text.
class UpNextQueues {
public:
    using Files = std::vector<std::filesystem::path>;

    /// The TV's list; empty when it has no queue.
    const Files& queue(const std::string& television) const;
    /// Replaces the TV's list; an empty list removes its entry.
    void setQueue(Files files, const std::string& television);
    bool hasQueue(const std::string& television) const;

    /// Reads the TV's list, lets `change` edit it and writes it back as `setQueue` does.
    void edit(const std::string& television, const std::function<void(Files&)>& change);

    /// Appends `files` in their order after the TV's list; appending nothing to a TV without a queue adds no entry.
    void append(const Files& files, const std::string& television);
    /// Removes the entry at `position`; nothing when it is outside the list.
    void remove(std::int64_t position, const std::string& television);
    /// Moves the entry at `from` so that it ends at position `to`; nothing unless both lie in the list and differ.
    void move(std::int64_t from, std::int64_t to, const std::string& television);
    /// Removes and returns the TV's first file.
    std::optional<std::filesystem::path> popFirst(const std::string& television);
    /// Hands the queue of `oldTelevision` over to `newTelevision`; a queue already under the new URL wins.
    void moveQueue(const std::string& oldTelevision, const std::string& newTelevision);

    /// The position in the TV's whole list of its `match`-th entry (0-based) that satisfies `predicate`, for
    /// turning a position in a filtered view into one in the queue. Calls the predicate once per entry.
    std::optional<std::int64_t> queueIndex(std::int64_t match, const std::string& television,
                                           const std::function<bool(const std::filesystem::path&)>& predicate) const;

    const std::map<std::string, Files>& queues() const { return queues_; }

    /// Same TVs with the same files in the same order, files compared as exact text.
    bool operator==(const UpNextQueues& other) const;

private:
    std::map<std::string, Files> queues_;
};

}  // namespace vistagon
