// Keyframe times from a Matroska file's Cues, on documents built byte by byte.
#include "VistagonServer/Media/MatroskaCues.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/VistagonServer/Media/EBMLWriter.h"
#include "tests/support/TestSupport.h"

using namespace vistagon;
using namespace vistagon::test::ebml;
namespace ids = vistagon::EBML::ids;

namespace {

constexpr std::uint32_t tagsID = 0x1254C367;

/// A SeekPosition of eight bytes, so that a SeekHead's length does not depend on where it points.
Bytes seekPosition(std::uint64_t position) {
    Bytes payload;
    for (int shift = 56; shift >= 0; shift -= 8)
        payload.push_back(static_cast<std::uint8_t>(position >> shift));
    return element(ids::seekPosition, payload);
}

Bytes seekHead(std::uint64_t cuesPosition) {
    return master(ids::seekHead,
                  {master(ids::seek, {element(ids::seekID, id(ids::cues)), seekPosition(cuesPosition)})});
}

Bytes cuePoint(std::uint64_t time, std::initializer_list<std::uint64_t> tracks) {
    Bytes point = unsignedElement(ids::cueTime, time);
    for (const auto track : tracks) {
        const Bytes positions =
            master(ids::cueTrackPositions, {unsignedElement(ids::cueTrack, track), unsignedElement(0xF1, 4096)});
        point.insert(point.end(), positions.begin(), positions.end());
    }
    return element(ids::cuePoint, point);
}

const Bytes tracksElement =
    master(ids::tracks, {trackEntry(2, 2, "A_AAC"), trackEntry(1, 1, "V_MPEG4/ISO/AVC"), trackEntry(3, 1, "V_VP9")});

void writeBytes(const std::filesystem::path& path, const Bytes& bytes) {
    vistagon::test::writeFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

/// EBML header and the start of a Segment of unknown size, then `children`: offsets in the Segment start after it.
struct File {
    Bytes bytes = join({ebmlHeader(), id(ids::segment), unknownSize(8)});
    std::int64_t segmentStart = static_cast<std::int64_t>(bytes.size());

    void add(const Bytes& child) { bytes.insert(bytes.end(), child.begin(), child.end()); }
    std::uint64_t position() const { return bytes.size() - static_cast<std::uint64_t>(segmentStart); }
};

}  // namespace

TEST(MatroskaCues, KeyframesOfTheVideoTrack) {
    const Bytes cues = master(
        ids::cues,
        {
            cuePoint(2000, {1}),
            cuePoint(41'708, {2, 1}),                                            // audio and video: counts
            cuePoint(500, {2}),                                                  // audio only: does not
            cuePoint(1000, {}),                                                  // no positions: counts
            cuePoint(2000, {1}),                                                 // the same time twice stays twice
            element(ids::cuePoint, unsignedElement(ids::cueTrackPositions, 1)),  // no CueTime
            element(ids::cuePoint, join({master(ids::cueTrackPositions, {}), unsignedElement(ids::cueTime, 3000)})),
            element(ids::voidElement, {0, 0}),
        });
    MatroskaCues::Layout layout;
    layout.videoTrack = 1;
    layout.videoCodec = "V_MPEG4/ISO/AVC";
    EXPECT_EQ(MatroskaCues::fromCuesElement(cues, layout),
              (MatroskaCues{{1.0, 2.0, 2.0, 3.0, 41.708}, "V_MPEG4/ISO/AVC"}));
    layout.timestampScale = 500'000;
    EXPECT_EQ(MatroskaCues::fromCuesElement(cues, layout)->keyframes,
              (std::vector<double>{0.5, 1.0, 1.0, 1.5, 20.854}));

    // Cues for the audio track only, no cues at all, or something else than Cues.
    layout.videoTrack = 3;
    EXPECT_FALSE(MatroskaCues::fromCuesElement(master(ids::cues, {cuePoint(500, {2})}), layout));
    EXPECT_FALSE(MatroskaCues::fromCuesElement(master(ids::cues, {}), layout));
    EXPECT_FALSE(MatroskaCues::fromCuesElement(master(tagsID, {cuePoint(500, {3})}), layout));
    EXPECT_FALSE(MatroskaCues::fromCuesElement(join({id(ids::cues), unknownSize(), cuePoint(500, {3})}), layout));
    EXPECT_FALSE(MatroskaCues::fromCuesElement(
        join({id(ids::cues), size((std::uint64_t{1} << 56) - 2, 8), cuePoint(500, {3})}), layout));
}

TEST(MatroskaCues, LayoutOfTheHead) {
    File file;
    file.add(seekHead(4000));
    file.add(master(ids::info, {unsignedElement(ids::timestampScale, 100'000)}));
    file.add(tracksElement);
    file.add(master(ids::cues, {cuePoint(1, {1})}));  // the SeekHead's entry wins
    const auto layout = MatroskaCues::layout(file.bytes);
    ASSERT_TRUE(layout);
    EXPECT_EQ(*layout, (MatroskaCues::Layout{file.segmentStart + 4000, 100'000, 1, "V_MPEG4/ISO/AVC"}));

    // Without a SeekHead, Cues before the first Cluster; a Seek without SeekPosition is passed over.
    File inHead;
    inHead.add(master(ids::seekHead, {master(ids::seek, {element(ids::seekID, id(ids::cues))}),
                                      master(ids::seek, {element(ids::seekID, id(tagsID)), seekPosition(9)})}));
    inHead.add(tracksElement);
    const auto position = inHead.position();
    inHead.add(master(ids::cues, {cuePoint(1, {1})}));
    inHead.add(master(ids::cluster, {}));
    const auto found = MatroskaCues::layout(inHead.bytes);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->cuesOffset, inHead.segmentStart + static_cast<std::int64_t>(position));
    EXPECT_EQ(found->timestampScale, 1'000'000);

    // Cues after the first Cluster, and no SeekHead to find them.
    File afterClusters;
    afterClusters.add(tracksElement);
    afterClusters.add(master(ids::cluster, {}));
    afterClusters.add(master(ids::cues, {cuePoint(1, {1})}));
    EXPECT_FALSE(MatroskaCues::layout(afterClusters.bytes));

    // No video track with a TrackNumber; a SeekPosition past the signed range.
    File noVideo;
    noVideo.add(seekHead(10));
    noVideo.add(
        master(ids::tracks, {trackEntry(2, 2, "A_AAC"), element(ids::trackEntry, unsignedElement(ids::trackType, 1))}));
    EXPECT_FALSE(MatroskaCues::layout(noVideo.bytes));
    File farAway;
    farAway.add(seekHead(0xFFFF'FFFF'FFFF'FFF0));
    farAway.add(tracksElement);
    EXPECT_FALSE(MatroskaCues::layout(farAway.bytes));
    EXPECT_FALSE(MatroskaCues::layout(Bytes{}));
}

TEST(MatroskaCues, LoadFindsCuesFarBeyondTheHead) {
    vistagon::test::TemporaryFolder folder;
    const Bytes cues = master(ids::cues, {cuePoint(0, {1}), cuePoint(1001, {1}), cuePoint(500, {2})});
    const Bytes cluster = element(ids::cluster, Bytes(5 * 1024 * 1024, 0));
    File file;
    file.add(seekHead(seekHead(0).size() + tracksElement.size() + cluster.size()));
    file.add(tracksElement);
    file.add(cluster);
    file.add(cues);
    writeBytes(folder / "movie.webm", file.bytes);
    EXPECT_EQ(MatroskaCues::load(folder / "movie.webm"), (MatroskaCues{{0.0, 1.001}, "V_MPEG4/ISO/AVC"}));
    writeBytes(folder / "sound.mka", file.bytes);
    EXPECT_FALSE(MatroskaCues::load(folder / "sound.mka"));
    // A file cut off inside the second cue keeps the first.
    const auto cut = static_cast<std::ptrdiff_t>(cuePoint(500, {2}).size() + 2);
    writeBytes(folder / "cut.mkv", Bytes(file.bytes.begin(), file.bytes.end() - cut));
    EXPECT_EQ(MatroskaCues::load(folder / "cut.mkv"), (MatroskaCues{{0.0}, "V_MPEG4/ISO/AVC"}));
    EXPECT_FALSE(MatroskaCues::load(folder / "missing.mkv"));
}

TEST(MatroskaCues, CuesOfAtMostSixtyFourMebibytes) {
    vistagon::test::TemporaryFolder folder;
    for (const std::int64_t length : {MatroskaCues::maximumCuesLength, MatroskaCues::maximumCuesLength + 1}) {
        File file;
        file.add(seekHead(seekHead(0).size() + tracksElement.size()));
        file.add(tracksElement);
        // A Cues element of exactly `length` bytes: header, one cue, and a Void that fills the rest with zeros.
        const Bytes cue = cuePoint(2000, {1});
        const auto voidLength = static_cast<std::uint64_t>(length) - 12 - cue.size() - 9;
        file.add(join({id(ids::cues), size(static_cast<std::uint64_t>(length) - 12, 8), cue, id(ids::voidElement),
                       size(voidLength, 8)}));
        const auto path = folder / ("cues-" + std::to_string(length) + ".mkv");
        writeBytes(path, file.bytes);
        std::filesystem::resize_file(path, file.bytes.size() + voidLength);  // a sparse tail of zeros
        const auto cues = MatroskaCues::load(path);
        if (length == MatroskaCues::maximumCuesLength)
            EXPECT_EQ(cues, (MatroskaCues{{2.0}, "V_MPEG4/ISO/AVC"}));
        else
            EXPECT_FALSE(cues);
    }
}
