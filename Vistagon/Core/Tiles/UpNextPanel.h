#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VistagonServer/Library/UpNextQueues.h"

namespace vistagon {

class TelevisionsModel;
struct Television;

/// The text a queue row is dragged as: "vistagon-queue|<device URL>|<position>".
std::string queueDragPayload(std::int64_t index, std::string_view deviceURL);

/// The position a dropped payload names in the queue of `deviceURL`: the first string only, split at the vertical
/// bar at most twice (empty pieces dropped); exactly three pieces, "vistagon-queue", this TV's device URL and a
/// decimal integer (an optional sign, then digits, no overflow). None for anything else.
std::optional<std::int64_t> queuePayloadIndex(const std::vector<std::string>& dropped, std::string_view deviceURL);

/// Moves one entry of the TV's queue so that it ends at `to`, as one change of the model's queues; nothing unless
/// both positions lie in the queue and differ.
void moveQueuedVideo(TelevisionsModel& model, std::int64_t from, std::int64_t to, const std::string& deviceURL);

/// A row's drop: a payload of this TV's queue moves its entry onto row `target` and is taken (a row dropped on
/// itself, or a position that no longer exists, changes nothing); anything else is refused and changes nothing.
bool acceptQueueDrop(TelevisionsModel& model, const std::vector<std::string>& dropped, std::int64_t target,
                     const Television& television);

/// "Clear": the TV's queue goes, and with it the panel.
void clearQueue(TelevisionsModel& model, const std::string& deviceURL);

/// A row's height before any row was measured, in points.
inline constexpr double initialQueueRowHeight = 30;

/// The height of the rows' scroll view, (row height + 4) × 6.5 points, so that six and a half rows show; none for
/// fewer than seven entries, whose rows stand without one.
std::optional<double> queueScrollHeight(std::size_t count, double rowHeight);

/// One row of the panel.
struct QueueRow {
    /// The series title, or the file's name without its extension.
    std::string title;
    /// The episode code ("S01E02"), shown in the accent colour.
    std::optional<std::string> code;
    /// The title and the code joined by a space: the accessibility labels' and the drag preview's words.
    std::string words;
    /// The title is cut at its end when there is a code, in its middle otherwise.
    bool truncatesTail = false;
    /// The file's path, as the row's tooltip.
    std::string help;
    /// "1. Show S01E02".
    std::string accessibilityLabel;
    /// "Remove Show S01E02 from queue".
    std::string removeLabel;
    /// "Move to Top" and the accessibility action "Move Up": not on the first row.
    bool canMoveUp = false;
    /// The accessibility action "Move Down": not on the last row.
    bool canMoveDown = false;

    bool operator==(const QueueRow&) const = default;
};

/// The rows of a queue, one per entry (the same file twice gives two rows). Pure.
std::vector<QueueRow> queueRows(const UpNextQueues::Files& queue);

/// What "Add to Queue…" takes of the chosen files, in their order: a disc image or copied-DVD folder as its disc
/// root (nothing when it has none), a video file as it is; anything else is skipped. Reads the disk.
UpNextQueues::Files queueEntries(const std::vector<std::filesystem::path>& chosen);

}  // namespace vistagon
