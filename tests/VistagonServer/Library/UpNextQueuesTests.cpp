/*
 * Checks the up-next queues, which are kept per television and keyed by its URL. The rule behind
 * most tests is that an empty queue is not stored: whatever empties a list also removes its entry,
 * so hasQueue turns false and the object equals a new one. Positions outside a list leave it
 * unchanged, and no operation on one television creates a queue for another, except moveQueue,
 * which hands one over.
 */
#include "VistagonServer/Library/UpNextQueues.h"

#include <gtest/gtest.h>

namespace vistagon {
namespace {

using Files = UpNextQueues::Files;

const std::string tv = "http://192.168.1.20:1400/description.xml";
const std::string otherTV = "http://192.168.1.21:8080/dmr.xml";
const std::filesystem::path a = "/Movies/A.mkv", b = "/Movies/B.mkv", c = "/Movies/C.mkv";

// Builds the starting state through setQueue, for the first television unless another is named.
UpNextQueues queued(const Files& files, const std::string& television = tv) {
    UpNextQueues queues;
    queues.setQueue(files, television);
    return queues;
}

TEST(UpNextQueues, aTelevisionWithoutQueueHasNoEntryAndAnEmptyListRemovesOne) {
    UpNextQueues queues;
    EXPECT_TRUE(queues.queue(tv).empty());
    EXPECT_FALSE(queues.hasQueue(tv));

    // Appending nothing must not leave an empty entry behind, which would break equality with a
    // new object.
    queues.append({}, tv);
    EXPECT_FALSE(queues.hasQueue(tv));
    EXPECT_EQ(queues, UpNextQueues());

    queues.setQueue({a}, tv);
    EXPECT_TRUE(queues.hasQueue(tv));
    queues.setQueue({}, tv);
    EXPECT_FALSE(queues.hasQueue(tv));
    EXPECT_EQ(queues, UpNextQueues());

    // The edit callback gets a list even where no queue is stored; what it leaves there is stored,
    // or dropped when empty.
    queues.edit(tv, [](Files& files) { files.push_back(c); });
    EXPECT_EQ(queues.queue(tv), Files{c});
    queues.edit(tv, [](Files& files) { files.clear(); });
    EXPECT_EQ(queues, UpNextQueues());
}

TEST(UpNextQueues, appendKeepsOrderAndDuplicates) {
    auto queues = queued({a});
    queues.append({b, a}, tv);
    EXPECT_EQ(queues.queue(tv), (Files{a, b, a}));
    EXPECT_FALSE(queues.hasQueue(otherTV));
}

TEST(UpNextQueues, removeTakesOnlyPositionsInTheList) {
    auto queues = queued({a, b, c});
    // With three entries the valid positions are 0 to 2, so 3 is the first one past the end.
    for (const std::int64_t outside : {-1, 3, 100}) {
        queues.remove(outside, tv);
        EXPECT_EQ(queues.queue(tv), (Files{a, b, c})) << outside;
    }
    queues.remove(1, tv);
    EXPECT_EQ(queues.queue(tv), (Files{a, c}));
    queues.remove(0, otherTV);
    EXPECT_FALSE(queues.hasQueue(otherTV));

    // Removing the last remaining entry drops the television's queue as well.
    auto single = queued({a});
    single.remove(0, tv);
    EXPECT_FALSE(single.hasQueue(tv));
}

TEST(UpNextQueues, moveLeavesTheEntryAtItsDestination) {
    struct Case {
        std::int64_t from, to;
        Files expected;
    };
    // The destination is the entry's index in the finished list, not a gap in the old one. For {0,
    // 2}, taking out a leaves b, c, and putting it back at index 2 gives b, c, a. A bad index on
    // either side changes nothing; it is not clamped.
    const std::vector<Case> cases{
        {0, 2, {b, c, a}},  {2, 0, {c, a, b}}, {0, 1, {b, a, c}},
        {1, 2, {a, c, b}},  {1, 1, {a, b, c}},  // same position
        {-1, 1, {a, b, c}},                     // negative
        {0, 3, {a, b, c}},                      // one past the end
        {3, 0, {a, b, c}},
    };
    for (const auto& test : cases) {
        auto queues = queued({a, b, c});
        queues.move(test.from, test.to, tv);
        EXPECT_EQ(queues.queue(tv), test.expected) << test.from << " → " << test.to;
    }
    // Without a queue even position 0 is out of range, and the attempt must not create an entry.
    UpNextQueues empty;
    empty.move(0, 0, tv);
    EXPECT_EQ(empty, UpNextQueues());
}

TEST(UpNextQueues, popFirstTakesTheHead) {
    auto queues = queued({a, b});
    EXPECT_EQ(queues.popFirst(tv), a);
    EXPECT_EQ(queues.queue(tv), Files{b});
    EXPECT_EQ(queues.popFirst(tv), b);
    EXPECT_FALSE(queues.hasQueue(tv));
    // A missing queue yields no value, which a caller can tell apart from a file.
    EXPECT_EQ(queues.popFirst(tv), std::nullopt);
}

TEST(UpNextQueues, moveQueueHandsOverUnlessTheNewURLHasOne) {
    auto queues = queued({a});
    queues.moveQueue(tv, otherTV);
    EXPECT_FALSE(queues.hasQueue(tv));
    EXPECT_EQ(queues.queue(otherTV), Files{a});

    // Both have queues: the old one is dropped, the new one stays as it was.
    queues.setQueue({b, c}, tv);
    queues.moveQueue(tv, otherTV);
    EXPECT_FALSE(queues.hasQueue(tv));
    EXPECT_EQ(queues.queue(otherTV), Files{a});

    // The old URL has no queue by now, so moving it must not erase the one at the new URL.
    const auto before = queues;
    queues.moveQueue(tv, otherTV);
    EXPECT_EQ(queues, before);
    // Moving a queue onto its own URL must keep it, although source and destination are then the
    // same entry and "both have queues" would otherwise drop it.
    queues.moveQueue(otherTV, otherTV);
    EXPECT_EQ(queues, before);
}

TEST(UpNextQueues, queueIndexMapsAFilteredPositionIntoTheWholeQueue) {
    const std::filesystem::path x = "/Elsewhere/x.mkv", y = "/Elsewhere/y.mkv";
    // The filter keeps a, b and c, which sit at 0, 2 and 4 of the whole queue. Filtered position 1
    // is therefore b, at index 2, and filtered position 3 does not exist.
    const auto queues = queued({a, x, b, y, c});
    int calls = 0;
    const auto inLibrary = [&](const std::filesystem::path& file) {
        ++calls;
        return file.parent_path() == "/Movies";
    };
    const std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> cases{
        {0, 0}, {1, 2}, {2, 4}, {3, std::nullopt}, {-1, std::nullopt}};
    for (const auto& [match, expected] : cases) {
        calls = 0;
        EXPECT_EQ(queues.queueIndex(match, tv, inLibrary), expected) << match;
        // The filter runs exactly once for each of the five entries, whether the match is early,
        // late or absent.
        EXPECT_EQ(calls, 5);
    }
    EXPECT_EQ(queues.queueIndex(0, otherTV, inLibrary), std::nullopt);
}

TEST(UpNextQueues, equalityComparesOrderAndWholeText) {
    EXPECT_NE(queued({a, b}), queued({b, a}));
    EXPECT_NE(queued({a}), queued({a}, otherTV));
    EXPECT_EQ(queued({a, b}), queued({a, b}));
    // Files are compared as written, not as equivalent paths.
    EXPECT_NE(queued({"/Movies//A.mkv"}), queued({a}));
}

}  // namespace
}  // namespace vistagon
