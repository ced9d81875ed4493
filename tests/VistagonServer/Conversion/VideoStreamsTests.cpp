/*
 * Checks how VideoStreams tells which video a client is watching from the opens and closes of its
 * response streams. The instants are arguments counted from t0, so no test has to sleep. The tests
 * read the state through activeVideo, which applies the linger time, or through record, which
 * shows the stored video, open count and time.
 */
#include "VistagonServer/Conversion/VideoStreams.h"

#include <gtest/gtest.h>

namespace vistagon {
namespace {

using namespace std::chrono_literals;

const VideoStreams::Time t0{std::chrono::seconds(1'000'000)};

TEST(VideoStreams, AClosedStreamLingersForTenSeconds) {
    VideoStreams streams;
    streams.open("tv", 5, t0);
    streams.open("tv", 5, t0 + 1s);
    streams.close("tv", 5, t0 + 2s);
    EXPECT_EQ(streams.activeVideo("tv", t0 + 60s), 5) << "one response still open";

    streams.close("tv", 5, t0 + 3s);
    EXPECT_EQ(streams.activeVideo("tv", t0 + 3s), 5);
    EXPECT_EQ(streams.activeVideo("tv", t0 + 3s + 9900ms), 5);
    // The linger runs from the last close at t0 + 3s and excludes its end: 9.9 s later the video
    // still counts, at 10.0 s it doesn't.
    EXPECT_EQ(streams.activeVideo("tv", t0 + 13s), std::nullopt) << "exactly 10.0 s later";
    EXPECT_EQ(streams.activeVideo("tv", t0 + 60s), std::nullopt);
}

TEST(VideoStreams, OpeningAnotherVideoReplacesTheRecord) {
    VideoStreams streams;
    streams.open("tv", 5, t0);
    streams.open("tv", 6, t0 + 1s);
    EXPECT_EQ(streams.record("tv"), (VideoStreams::Client{6, 1, t0 + 1s}));

    streams.close("tv", 5, t0 + 2s);
    EXPECT_EQ(streams.record("tv"), (VideoStreams::Client{6, 1, t0 + 1s})) << "a close for another video";
    // A record with a stream open has no time limit, so video 6 still counts an hour later.
    EXPECT_EQ(streams.activeVideo("tv", t0 + 1h), 6);
}

TEST(VideoStreams, CloseWithoutOpenChangesNothingAndNeverGoesNegative) {
    VideoStreams streams;
    streams.close("tv", 5, t0);
    EXPECT_EQ(streams.record("tv"), std::nullopt);
    EXPECT_EQ(streams.activeVideo("tv", t0), std::nullopt);

    streams.open("tv", 5, t0);
    streams.close("tv", 5, t0 + 1s);
    streams.close("tv", 5, t0 + 2s);
    // The surplus close keeps the count at 0 but still moves the time from t0 + 1s to t0 + 2s.
    EXPECT_EQ(streams.record("tv"), (VideoStreams::Client{5, 0, t0 + 2s}));
    streams.open("tv", 5, t0 + 20s);
    EXPECT_EQ(streams.record("tv")->open, 1);
    EXPECT_EQ(streams.activeVideo("other", t0 + 20s), std::nullopt) << "clients are kept apart";
}

}  // namespace
}  // namespace vistagon
