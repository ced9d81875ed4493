// Putting another audio track first by a same-length rewrite of the Tracks payload.
#include "VistagonServer/Media/MatroskaTrackOrder.h"

#include <gtest/gtest.h>

#include "VistagonServer/Media/MediaTracks.h"
#include "tests/VistagonServer/Media/EBMLWriter.h"

using namespace vistagon;
using namespace vistagon::test::ebml;
namespace ids = vistagon::EBML::ids;

namespace {

// Six bytes in all: one of identifier, one of size and four of content. The content is no real
// checksum of the entries around it, and the tests here do not need one.
const Bytes crc = element(ids::crc32, {0xDE, 0xAD, 0xBE, 0xEF});
// The arguments are the track number, the track type and the codec. Matroska's types are 1 for
// video, 2 for audio and 17 for subtitles.
const Bytes video = trackEntry(1, 1, "V_MPEG4/ISO/AVC");
const Bytes audio1 = trackEntry(2, 2, "A_AC3");
const Bytes audio2 = trackEntry(3, 2, "A_DTS");
const Bytes subtitle = trackEntry(4, 17, "S_TEXT/UTF8");

// A file that cannot be read is recorded as a failure and gives an empty header, so callers can
// use the result without checking it first.
MediaTracks headerOf(const Bytes& file) {
    auto header = MediaTracks::fromMatroska(file);
    EXPECT_TRUE(header && header->reorder);
    return header.value_or(MediaTracks{});
}

/// The file with the patch laid over it.
Bytes patched(Bytes file, const MatroskaTrackOrder::Patch& patch) {
    EXPECT_LE(patch.offset + static_cast<std::int64_t>(patch.data.size()), static_cast<std::int64_t>(file.size()));
    std::copy(patch.data.begin(), patch.data.end(), file.begin() + patch.offset);
    return file;
}

}  // namespace

TEST(MatroskaTrackOrder, ChosenAudioMovesBeforeTheFirstAudio) {
    const Bytes tracksElement = master(ids::tracks, {video, audio1, audio2, subtitle});
    const Bytes file = matroskaFile({master(ids::info, {}), tracksElement, master(ids::cluster, {Bytes{0xA3, 0x80}})});
    const auto header = headerOf(file);
    const auto patch = header.headerPatch(3);
    ASSERT_TRUE(patch);
    // The patch starts at the payload, behind the identifier and size of the Tracks, so those two
    // are left as they are.
    EXPECT_EQ(patch->offset, header.reorder->body.lowerBound);
    EXPECT_EQ(patch->data, join({video, audio2, audio1, subtitle}));

    // Same length, same Tracks size field, and the rewritten file reads with the chosen track first.
    const Bytes result = patched(file, *patch);
    EXPECT_EQ(result.size(), file.size());
    EXPECT_TRUE(std::equal(file.begin(), file.begin() + patch->offset, result.begin()));
    const auto reread = MediaTracks::fromMatroska(result);
    ASSERT_TRUE(reread);
    std::vector<std::int64_t> numbers;
    for (const auto& track : reread->audioTracks())
        numbers.push_back(track.number);
    EXPECT_EQ(numbers, (std::vector<std::int64_t>{3, 2}));
    // Ordinals follow the order in the file: track 3 had ordinal 1 before the move and has 0 after
    // it.
    EXPECT_EQ(reread->audioTracks()[0].ordinal, 0);
}

// A CRC-32 covers the bytes of its parent in their order, so it would be wrong once entries have
// moved. Removing it would shorten the payload. Turning it into a Void changes only the one-byte
// identifier and keeps the size and the four content bytes.
TEST(MatroskaTrackOrder, CRCBecomesVoidOfTheSameSize) {
    const Bytes file = matroskaFile({master(ids::tracks, {crc, video, audio1, audio2})});
    const auto patch = headerOf(file).headerPatch(3);
    ASSERT_TRUE(patch);
    Bytes voidElement = crc;
    voidElement[0] = ids::voidElement;
    EXPECT_EQ(patch->data, join({voidElement, video, audio2, audio1}));

    const auto reread = MediaTracks::fromMatroska(patched(file, *patch));
    ASSERT_TRUE(reread && reread->reorder);
    EXPECT_EQ(reread->reorder->children.front().range, (MatroskaTrackOrder::Range{0, 6}));
    // Entries are moved whole: a CRC-32 inside an entry stays as it is.
    const Bytes entryWithCRC = trackEntry(5, 2, "A_AAC", {crc});
    const auto inner = headerOf(matroskaFile({master(ids::tracks, {audio1, entryWithCRC})})).headerPatch(5);
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->data, join({entryWithCRC, audio1}));
}

TEST(MatroskaTrackOrder, NoPatch) {
    struct Case {
        const char* what;
        MediaTracks header;
        std::int64_t chosen;
    };
    // Each refused case differs from this header in one respect or asks for a track that cannot be
    // moved. Number 1 in the case without audio does exist, but it is the video.
    const auto complete = headerOf(matroskaFile({master(ids::tracks, {video, audio1, audio2})}));
    // The walk stops at the five-byte identifier: the children no longer cover the payload.
    const auto stopped =
        headerOf(matroskaFile({master(ids::tracks, {video, audio1, audio2, Bytes{0x08, 1, 2, 3, 4, 0x80}})}));
    auto withoutOrder = complete;
    withoutOrder.reorder.reset();
    const std::vector<Case> cases = {
        {"the first audio track", complete, 2},
        {"a number no entry carries", complete, 9},
        {"a walk that stopped early", stopped, 3},
        {"a single audio track", headerOf(matroskaFile({master(ids::tracks, {video, audio1})})), 2},
        {"no audio", headerOf(matroskaFile({master(ids::tracks, {video})})), 1},
        {"a header without track order", withoutOrder, 3},
    };
    for (const auto& item : cases)
        EXPECT_FALSE(item.header.headerPatch(item.chosen)) << item.what;
    // All three entries were read before the walk stopped, and track 3 is among them. The refusal
    // therefore comes from the uncovered bytes at the end, which a rewrite would have to account
    // for.
    ASSERT_EQ(stopped.reorder->children.size(), 3u);
}

// The payload is three elements of two bytes each: track 7, a CRC-32 and track 8. The children's
// ranges count from the start of the payload, while `body` holds offsets in the file, hence 100 in
// the patch.
TEST(MatroskaTrackOrder, MovingTakesTheChildOutAndInsertsItAtTheOtherPosition) {
    MatroskaTrackOrder order;
    order.body = {100, 106};
    order.bodyData = {0xAE, 0x80, 0xBF, 0x80, 0xAE, 0x80};
    order.children = {{{0, 2}, 7}, {{2, 4}, std::nullopt}, {{4, 6}, 8}};
    // Track 8 is taken from place 2 and put in at place 0, which leaves the order 8, Void, 7.
    const auto backward = order.patch(8, 7);
    ASSERT_TRUE(backward);
    EXPECT_EQ(backward->offset, 100);
    EXPECT_EQ(backward->data, (std::vector<std::uint8_t>{0xAE, 0x80, 0xAE, 0x80, 0xEC, 0x80}));
    // Forward: out of place 0, then in at place 2 of what is left.
    const auto forward = order.patch(7, 8);
    ASSERT_TRUE(forward);
    EXPECT_EQ(forward->data, (std::vector<std::uint8_t>{0xEC, 0x80, 0xAE, 0x80, 0xAE, 0x80}));
    // Children that point outside the copy never reach it.
    order.children[2].range = {4, 8};
    // The last range now ends at 8, but the copy holds six bytes, so no patch is given.
    EXPECT_FALSE(order.patch(8, 7));
}
