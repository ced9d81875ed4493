/*
 * Holds the logic behind a TV's up-next list: building its rows, reordering it by drag and drop,
 * clearing it and turning chosen files into entries. A dragged row travels as text made by
 * queueDragPayload; acceptQueueDrop has queuePayloadIndex read it back and then moves the entry.
 * Changes to the queues go through modify on the model's videoQueues.
 */
#include "Vistagon/Core/Tiles/UpNextPanel.h"

#include <algorithm>
#include <charconv>

#include "Platform/Text.h"
#include "Vistagon/Core/TelevisionsModel.h"
#include "VistagonServer/Conversion/VideoFiles.h"
#include "VistagonServer/Library/LibraryGroup.h"
#include "VistagonServer/Media/DVDVideo.h"
#include "VistagonServer/ResourceBundle.h"

namespace vistagon {

namespace {

constexpr std::string_view payloadPrefix = "vistagon-queue";

/// Splits at '|' into at most three pieces, leaving out empty pieces, which do not count as splits.
std::vector<std::string_view> payloadPieces(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // Stops after two pieces, so the rest becomes the third, separators included: "a|b|c|d" gives
    // "a", "b" and "c|d". The pieces are views into the text, which must outlive them.
    for (std::size_t at = 0; at < text.size() && pieces.size() < 2; ++at) {
        if (text[at] != '|')
            continue;
        if (at > start)
            pieces.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    if (start < text.size())
        pieces.push_back(text.substr(start));
    return pieces;
}

/// A decimal integer: an optional sign, then one or more ASCII digits and nothing else, within 64 bits.
std::optional<std::int64_t> decimalInteger(std::string_view text) {
    // from_chars takes a minus sign but no plus sign; either must be followed by a digit.
    const auto digits = !text.empty() && (text[0] == '+' || text[0] == '-') ? text.substr(1) : text;
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // The plus sign is dropped only now, after the check above has ruled out "+" alone and "+-5".
    // A minus sign stays, so "-5" gives -5.
    const auto number = text[0] == '+' ? digits : text;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // Digits that do not fit in 64 bits end here, as from_chars reports them as out of range.
    if (error != std::errc() || end != number.data() + number.size())
        return std::nullopt;
    return value;
}

}  // namespace

std::string queueDragPayload(std::int64_t index, std::string_view deviceURL) {
    return std::string(payloadPrefix) + "|" + std::string(deviceURL) + "|" + std::to_string(index);
}

std::optional<std::int64_t> queuePayloadIndex(const std::vector<std::string>& dropped, std::string_view deviceURL) {
    if (dropped.empty())
        return std::nullopt;
    const auto pieces = payloadPieces(dropped.front());
    // The device URL must match, so a row dragged from one TV's list is refused by another's. A
    // URL containing '|' would be split and never match. Only the first dropped item is looked at.
    if (pieces.size() != 3 || pieces[0] != payloadPrefix || pieces[1] != deviceURL)
        return std::nullopt;
    return decimalInteger(pieces[2]);
}

void moveQueuedVideo(TelevisionsModel& model, std::int64_t from, std::int64_t to, const std::string& deviceURL) {
    model.videoQueues.modify([&](UpNextQueues& queues) { queues.move(from, to, deviceURL); });
}

bool acceptQueueDrop(TelevisionsModel& model, const std::vector<std::string>& dropped, std::int64_t target,
                     const Television& television) {
    const auto from = queuePayloadIndex(dropped, television.controlURL);
    // Text that is no payload for this TV leaves the queue untouched. A readable payload counts as
    // accepted whatever the move does; the index has not been checked against the queue's length.
    if (!from)
        return false;
    moveQueuedVideo(model, *from, target, television.controlURL);
    return true;
}

void clearQueue(TelevisionsModel& model, const std::string& deviceURL) {
    model.videoQueues.modify([&](UpNextQueues& queues) { queues.setQueue({}, deviceURL); });
}

std::optional<double> queueScrollHeight(std::size_t count, double rowHeight) {
    if (count < 7)
        return std::nullopt;
    // Up to six rows need no fixed height. From seven on, the height covers six and a half rows of
    // rowHeight plus 4: a row height of 40 gives 44 * 6.5 = 286.
    return (rowHeight + 4) * 6.5;
}

std::vector<QueueRow> queueRows(const UpNextQueues::Files& queue) {
    std::vector<QueueRow> rows;
    rows.reserve(queue.size());
    for (std::size_t index = 0; index < queue.size(); ++index) {
        const auto& file = queue[index];
        const auto episode = LibraryGroup::episode(file);
        QueueRow row;
        // Title and path are repaired because file names need not be valid UTF-8, while these
        // strings are meant for display.
        row.title = text::repairedUTF8(episode.title);
        row.code = episode.code;
        row.words = row.code ? row.title + " " + *row.code : row.title;
        row.truncatesTail = row.code.has_value();
        row.help = text::repairedUTF8(file.string());
        row.accessibilityLabel = localized("{}. {}", index + 1, row.words);
        row.removeLabel = localized("Remove {} from queue", row.words);
        // A single entry can move neither way; of three, the first moves only down and the last
        // only up.
        row.canMoveUp = index >= 1;
        row.canMoveDown = index + 1 < queue.size();
        rows.push_back(std::move(row));
    }
    return rows;
}

UpNextQueues::Files queueEntries(const std::vector<std::filesystem::path>& chosen) {
    UpNextQueues::Files entries;
    for (const auto& url : chosen) {
        // Discs are tested first and enter the queue as their root. A disc without a root is
        // skipped and not tried as a video, as is anything that is neither. Order and duplicates
        // are kept.
        if (VideoFiles::isDisc(url)) {
            if (auto root = DVDVideo::discRoot(url))
                entries.push_back(std::move(*root));
        } else if (VideoFiles::isVideo(url)) {
            entries.push_back(url);
        }
    }
    return entries;
}

}  // namespace vistagon
