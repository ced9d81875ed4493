/*
 * Checks how a conversion is described and what is built from it before FFmpeg ever runs: the
 * announced size, equality, the argument list and the bytes fed to standard input. An audio, video
 * or disc case becomes one StreamConversion, and StreamConversionCommand turns that into arguments
 * and, for a disc, into blocks pushed to a sink. No test here starts FFmpeg, so plain values and
 * one small file in a temporary folder are enough.
 */
#include "VistagonServer/Conversion/StreamConversionCommand.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "tests/support/AsyncTestSupport.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

MediaTrack audioTrack(std::int64_t number, std::int64_t channels) {
    return MediaTrack{number, MediaTrack::Kind::audio, "A_DTS", "eng", std::nullopt, 0, channels};
}

// Everything but the duration is fixed, so the equality test can change one value at a time
// against this one.
StreamConversion video(double duration) { return StreamConversion::Video{1920, 1080, 0, std::nullopt, duration}; }

TEST(StreamConversionTests, AnnouncedSizesAreWholePackets) {
    struct Case {
        StreamConversion conversion;
        std::int64_t sourceSize;
        std::int64_t expected;
    };
    const StreamConversion audio = StreamConversion::Audio{audioTrack(2, 6), 100};
    // Audio counts as 1.1 times the source: 1,000,000 gives 1,100,000, which holds 5,851 whole
    // packets, or 1,099,988 bytes. The video figures fit 1,618,500 bytes a second: ten seconds
    // make 16,185,000, cut to 86,090 packets, or 16,184,920 bytes. A zero, NaN, infinite or far
    // too large duration gives 0.
    const std::vector<Case> cases = {
        {audio, 0, 0},
        {audio, 170, 0},    // 187.0…, down to no packet
        {audio, 171, 188},  // 188.1…
        {audio, 1'000'000, 1'099'988},
        {video(10), 1, 16'184'920},
        {video(10), 999'999'999, 16'184'920},  // the source does not count
        {video(3600), 0, 5'826'599'964},
        {video(0), 5'000, 0},
        {video(std::numeric_limits<double>::quiet_NaN()), 0, 0},
        {video(std::numeric_limits<double>::infinity()), 0, 0},
        {video(1e300), 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.conversion.estimatedSize(c.sourceSize), c.expected)
            << c.sourceSize << " " << c.conversion.duration();
        EXPECT_EQ(c.conversion.estimatedSize(c.sourceSize) % 188, 0);
    }

    DVDVideo::Title title;
    title.duration = 42;
    // The size comes from the length noted in the piece, so no file has to exist at this path.
    title.pieces = {{"/nowhere/VTS_01_1.VOB", 0, 10'000, 0}};
    const StreamConversion disc = StreamConversion::Disc{title, std::nullopt, true};
    // 1.1 × the title's 10,000 bytes, down to whole packets.
    EXPECT_EQ(disc.estimatedSize(123), 10'904);
    EXPECT_EQ(disc.duration(), 42);
}

TEST(StreamConversionTests, EqualityComparesCaseAndEveryValue) {
    const StreamConversion audio = StreamConversion::Audio{audioTrack(2, 6), 100};
    // The outer parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(audio, (StreamConversion::Audio{audioTrack(2, 6), 100}));
    EXPECT_NE(audio, (StreamConversion::Audio{audioTrack(2, 8), 100}));
    EXPECT_NE(audio, (StreamConversion::Audio{audioTrack(2, 6), 101}));
    EXPECT_NE(audio, video(100));
    EXPECT_NE(video(100), (StreamConversion::Video{1920, 1080, 90, std::nullopt, 100}));
    EXPECT_NE(video(100), (StreamConversion::Video{1920, 1080, 0, audioTrack(1, 2), 100}));
    // The transfer decides the tone mapping, so it tells two conversions apart.
    EXPECT_NE(video(100), (StreamConversion::Video{1920, 1080, 0, std::nullopt, 100, 16}));
    DVDVideo::Title one, two;
    two.number = 2;
    // Both sides are wrapped by hand; two bare Disc values would be compared as Disc and never
    // reach StreamConversion's own equality.
    EXPECT_NE(StreamConversion(StreamConversion::Disc{one, std::nullopt, false}),
              StreamConversion(StreamConversion::Disc{two, std::nullopt, false}));
    EXPECT_NE(StreamConversion(StreamConversion::Disc{one, std::nullopt, false}),
              StreamConversion(StreamConversion::Disc{one, std::nullopt, true}));
}

TEST(StreamConversionTests, DiscInputStartsAtTheCellPositionOfTheStartTime) {
    test::TemporaryFolder folder;
    // Thirty sectors of 2,048 bytes, each filled with a single letter, so that the bytes received
    // show where reading began.
    std::string contents(3 * 2048 * 10, '\0');
    for (std::size_t index = 0; index < contents.size(); ++index)
        contents[index] = static_cast<char>('a' + index / 2048 % 26);
    test::writeFile(folder / "VTS_01_1.VOB", contents);
    DVDVideo::Title title;
    title.duration = 30;
    const std::int64_t cellLength = 10 * 2048;
    // Each cell lasts ten seconds and holds ten sectors, so one second of the title is one sector
    // of the file.
    title.cells = {{0, 10, 0, cellLength}, {10, 10, cellLength, cellLength}, {20, 10, 2 * cellLength, cellLength}};
    title.pieces = {{folder / "VTS_01_1.VOB", 0, static_cast<std::int64_t>(contents.size()), 0}};
    const StreamConversion disc = StreamConversion::Disc{title, std::nullopt, false};
    EXPECT_TRUE(disc.hasInput());

    struct Case {
        double start;
        std::int64_t position;
    };
    // 15 s is halfway through the second cell, hence five sectors into it. 10.01 s falls a
    // hundredth of a sector in and goes down to the cell's start. 99 s lies past the title, so
    // nothing arrives, and substr at exactly the end gives an empty string to match.
    for (const auto& c :
         std::vector<Case>{{0, 0}, {15, cellLength + 5 * 2048}, {10.01, cellLength}, {99, 3 * cellLength}}) {
        boost::asio::io_context context;
        std::string received;
        test::runAwaitable(context, StreamConversionCommand::input(
                                        disc,
                                        [&](std::string_view block) -> boost::asio::awaitable<bool> {
                                            received.append(block);
                                            // Answering true asks for the next block, so the input
                                            // runs to the end of the title.
                                            co_return true;
                                        },
                                        c.start));
        EXPECT_TRUE(received == contents.substr(static_cast<std::size_t>(c.position))) << c.start;
    }

    const StreamConversion audio = StreamConversion::Audio{audioTrack(2, 6), 100};
    EXPECT_FALSE(audio.hasInput());
    boost::asio::io_context context;
    // For audio the call must still finish normally, just without reaching the sink.
    bool called = false;
    test::runAwaitable(context, StreamConversionCommand::input(
                                    audio,
                                    [&](std::string_view) -> boost::asio::awaitable<bool> {
                                        called = true;
                                        co_return true;
                                    },
                                    0));
    EXPECT_FALSE(called);
}

TEST(StreamConversionTests, ArgumentsComeFromThePlans) {
    const std::filesystem::path file = "/films/a.mkv";
    const auto track = audioTrack(2, 8);
    EXPECT_EQ(StreamConversionCommand::arguments(StreamConversion::Audio{track, 100}, file, 12.5),
              StreamConversionCommand::audioArguments(file, track, 12.5));
    // The last value, 18, has to come through to the video arguments along with the size, the
    // rotation and the track.
    const StreamConversion hdr = StreamConversion::Video{1080, 1920, 270, track, 100, 18};
    EXPECT_EQ(StreamConversionCommand::arguments(hdr, file, 3),
              StreamConversionCommand::videoArguments(file, 1080, 1920, 270, track, 3, 18));

    // FFmpeg reads a disc title from standard input, which already begins at the start.
    DVDVideo::Title title;
    title.audio = {track};
    const StreamConversion disc = StreamConversion::Disc{title, track, true};
    EXPECT_EQ(StreamConversionCommand::arguments(disc, file, 0), DVDTitleStream::arguments(track, true));
    // Neither the path nor the start time may change a disc's arguments: skipping to 600 s is the
    // input's work, and doing it here too would skip twice.
    EXPECT_EQ(StreamConversionCommand::arguments(disc, "/elsewhere.iso", 600),
              StreamConversionCommand::arguments(disc, file, 0));
}

}  // namespace
}  // namespace vistagon
