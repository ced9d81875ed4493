// What a container's header may claim as the duration, and that every reader holds its claim to that.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VistagonServer/Media/MediaTracks.h"
#include "VistagonServer/Media/MovieTracks.h"
#include "VistagonServer/Media/TransportStreamTracks.h"
#include "tests/VistagonServer/Media/EBMLWriter.h"
#include "tests/VistagonServer/Media/MovieBoxes.h"
#include "tests/VistagonServer/Media/TransportStreamPackets.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

namespace fs = std::filesystem;
namespace ids = EBML::ids;

TEST(HeaderDuration, AClaimCountsWithinASecondPerByteOfTheFileAndTheClocksRange) {
    struct Case {
        std::optional<double> claimed;
        std::uint64_t bytes;
        std::optional<double> kept;
    };
    // Large enough that the byte limit allows both 9.2e9 and 9.3e9 seconds, so the clock's range
    // alone separates them: 9.2e18 nanoseconds lie below 2^63, about 9.22e18, and 9.3e18 above.
    constexpr auto manyBytes = std::numeric_limits<std::uint64_t>::max();
    for (const auto& [claimed, bytes, kept] : std::vector<Case>{
             {std::nullopt, 100, std::nullopt},
             {0.0, 100, std::nullopt},
             {-5.0, 100, std::nullopt},
             {NAN, 100, std::nullopt},
             {INFINITY, manyBytes, std::nullopt},
             {100.0, 100, 100.0},
             {100.5, 100, std::nullopt},
             {7200.0, 0, std::nullopt},
             {1e300, 71'000, std::nullopt},
             {1e300, manyBytes, std::nullopt},
             {9.2e9, manyBytes, 9.2e9},
             {9.3e9, manyBytes, std::nullopt},  // past 2^63 nanoseconds
         })
        EXPECT_EQ(MediaTracks::credibleDuration(claimed, bytes), kept) << claimed.value_or(-1) << " in " << bytes;
}

// The static builders return a complete small file as a string, and write() puts it on disk at a
// chosen length. Content and length are separate because the same claim must pass or fail by file
// size alone.
class HeaderDurationFiles : public ::testing::Test {
protected:
    // `contents`, followed by zeros (sparse) up to `length` bytes.
    fs::path write(const std::string& name, const std::string& contents, std::uintmax_t length = 0) {
        const auto path = folder_ / name;
        test::writeFile(path, contents);
        // Only ever lengthens the file; the default of 0 leaves the contents as they are.
        if (length > contents.size())
            fs::resize_file(path, length);
        return path;
    }

    // No timestamp scale is written, so Matroska's default of one millisecond per tick applies and
    // 5e6 ticks claim 5000 seconds.
    static std::string matroska(double ticks) {
        const auto file =
            test::ebml::matroskaFile({test::ebml::master(ids::info, {test::ebml::floatElement(ids::duration, ticks)}),
                                      test::ebml::master(ids::tracks, {test::ebml::trackEntry(1, 2, "A_AAC")})});
        return {file.begin(), file.end()};
    }

    // The claim in seconds is duration / timeScale, so 5,000,000 at 1000 is 5000. The 64-bit
    // header makes room for claims that 32 bits cannot hold.
    static std::string movie(std::uint32_t timeScale, std::uint64_t duration) {
        using namespace test::mp4;
        return box("moov", movieHeader64(timeScale, duration) + trackBox(1, "soun", audioEntry("mp4a", 2)));
    }

    // A transport stream states no duration, so the claim is the distance between two clock
    // values, here 0 and `lastClock`, at 90000 ticks a second. The association and program map
    // sections come first to lead from program 1 through PID 0x1000 to the stream on PID 0x100,
    // which also carries the clock.
    static std::string transportStream(std::uint64_t lastClock) {
        using namespace test::ts;
        return sectionPackets(0, associationSection({{1, 0x1000}}))
               + sectionPackets(0x1000, programMapSection(0x100, {{0x0F, 0x100, {}}})) + clockPacket(0x100, 0)
               + clockPacket(0x100, lastClock);
    }

    test::TemporaryFolder folder_;
};

// Dropping the duration must not cost the rest of the header: each case still has to load and
// report its one track.
TEST_F(HeaderDurationFiles, EveryReaderTreatsAClaimBeyondTheFileAsUnknown) {
    struct Case {
        std::string what;
        fs::path file;
        std::function<std::optional<MediaTracks>(const fs::path&)> load;
        std::optional<double> duration;
    };
    const auto matroskaLoad = [](const fs::path& file) { return MediaTracks::load(file); };
    // The 4999 and 5000 byte pairs hold the same contents and straddle the limit for a claim of
    // 5000 seconds. The largest MP4 claim stops at 2^64 − 2 because all bits set is the format's
    // own mark for an unknown duration, which would not test the limit.
    const std::vector<Case> cases = {
        {"Matroska, 1e300 ticks", write("a.mkv", matroska(1e300)), matroskaLoad, std::nullopt},
        {"Matroska, 5000 s in 4999 bytes", write("b.mkv", matroska(5e6), 4999), matroskaLoad, std::nullopt},
        {"Matroska, 5000 s in 5000 bytes", write("c.mkv", matroska(5e6), 5000), matroskaLoad, 5000.0},
        {"MP4, 2^64 − 2 ticks of a second", write("a.mp4", movie(1, ~std::uint64_t{1})), MovieTracks::load,
         std::nullopt},
        {"MP4, 5000 s in 4999 bytes", write("b.mp4", movie(1000, 5'000'000), 4999), MovieTracks::load, std::nullopt},
        {"MP4, 5000 s in 5000 bytes", write("c.mp4", movie(1000, 5'000'000), 5000), MovieTracks::load, 5000.0},
        // The longest a 33-bit clock can span, 26.5 hours, in five packets.
        {"MPEG-TS, 95443 s", write("a.ts", transportStream((std::uint64_t{1} << 33) - 1)), TransportStreamTracks::load,
         std::nullopt},
        {"MPEG-TS, 5 s", write("b.ts", transportStream(5 * 90000)), TransportStreamTracks::load, 5.0},
    };
    for (const auto& [what, file, load, duration] : cases) {
        const auto header = load(file);
        // Stops the test here, since the checks below dereference the header.
        ASSERT_TRUE(header) << what;
        EXPECT_EQ(header->tracks.size(), 1U) << what;
        EXPECT_EQ(header->duration, duration) << what;
    }
}

}  // namespace
}  // namespace vistagon
