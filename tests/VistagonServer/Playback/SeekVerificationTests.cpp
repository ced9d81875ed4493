/*
 * Tests a seek that is believed not when the TV accepts the command but when the position it
 * reports is near the target. The fixture's TV plays a 3600 s video at 100 s; a test changes where
 * a seek lands or what the TV reports, then compares the returned position or the error's
 * sentence. Time runs on the manual clock, so the length of the sampling can be checked exactly.
 */
#include "VistagonServer/Playback/SeekVerification.h"

#include <gtest/gtest.h>

#include "VistagonServer/Playback/PlaybackErrors.h"
#include "tests/VistagonServer/Playback/FakeRenderer.h"
#include "tests/VistagonServer/Playback/PlaybackTestSupport.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;
using test::FakeRenderer;

class SeekVerificationTest : public testing::Test {
protected:
    SeekVerificationTest() {
        renderer.change([](auto& state) {
            state.transport = "PLAYING";
            state.uri = "http://127.0.0.1:8200/video/1";
            state.position = 100;
            state.duration = 3600;
        });
    }
    std::int64_t seek(std::int64_t target) {
        return test::drive(io, clock, seekWithVerification(renderer.television(), target, clock));
    }
    // Turns the outcome into text: the SeekError's sentence, or "no error" if the seek went
    // through, so a missing refusal shows up as a plain mismatch.
    std::string refusal(std::int64_t target) {
        try {
            seek(target);
        } catch (const SeekError& error) {
            return error.what();
        }
        return "no error";
    }

    boost::asio::io_context io;
    test::ManualClock clock;
    FakeRenderer renderer;
};

TEST_F(SeekVerificationTest, RefusalsBeforeAnythingIsSent) {
    struct Case {
        const char* name;
        std::function<void(FakeRenderer::State&)> setUp;
        std::int64_t target;
        std::string sentence;
    };
    // The limits are exact: 3600 is refused because it equals the length, whereas 3599 is sent in
    // the next test.
    const Case cases[] = {
        {"stopped", [](auto& state) { state.transport = "STOPPED"; }, 10, "Play or pause a video before seeking."},
        {"loading", [](auto& state) { state.transport = "TRANSITIONING"; }, 10,
         "Play or pause a video before seeking."},
        {"no media", [](auto& state) { state.uri.reset(); }, 10, "Play or pause a video before seeking."},
        {"negative", [](auto&) {}, -1, "Choose a time after the beginning."},
        {"at the end", [](auto&) {}, 3600, "The video is only 01:00:00 long."},
    };
    for (const auto& c : cases) {
        // Put back at the end of the pass, so one case's stopped TV or missing media does not
        // cause the next one's refusal.
        FakeRenderer::State saved = renderer.state();
        renderer.change(c.setUp);
        EXPECT_EQ(refusal(c.target), c.sentence) << c.name;
        EXPECT_EQ(renderer.actions(), std::vector<std::string>{}) << c.name;
        renderer.change([&](auto& state) { state = saved; });
    }
}

TEST_F(SeekVerificationTest, VerifiedWithinTenSecondsAndTheReportedPositionIsReturned) {
    // Landing 5 s late is within the tolerance, and the caller gets the TV's 1205, not the 1200 it
    // asked for.
    renderer.change([](auto& state) { state.seekLands = [](std::int64_t target) { return target + 5; }; });
    const auto start = clock.now();
    EXPECT_EQ(seek(1200), 1205);
    EXPECT_EQ(clock.now() - start, 500ms);
    EXPECT_EQ(seek(3599), 3604);  // just before the end is sent
}

TEST_F(SeekVerificationTest, ATelevisionThatDoesNotMoveIsGivenSixSamples) {
    // 11 s short is just outside the ten allowed, so no sample confirms the seek.
    renderer.change([](auto& state) { state.seekLands = [](std::int64_t target) { return target - 11; }; });
    const auto start = clock.now();
    EXPECT_EQ(refusal(1200), "The TV did not move to 00:20:00.");
    // Six samples 500 ms apart make the 3 s.
    EXPECT_EQ(clock.now() - start, 3s);
}

TEST_F(SeekVerificationTest, MediaThatChangesEndsTheVerificationAtOnce) {
    const auto requestsBefore = renderer.requestCount();
    renderer.change([](auto& state) {
        // `state` refers to the renderer's own state, so the change shows in its next answer,
        // after the seek was taken.
        state.seekLands = [&state](std::int64_t target) {
            state.reportedURI = "http://elsewhere.invalid/x.mp4";
            return target;
        };
    });
    EXPECT_EQ(refusal(600), "Playback changed on the TV during the seek.");
    // One state and position before, the seek, one state and position after.
    EXPECT_EQ(renderer.requestCount() - requestsBefore, 5u);
}

TEST_F(SeekVerificationTest, APausedVideoStaysPaused) {
    renderer.change([](auto& state) {
        state.transport = "PAUSED_PLAYBACK";
        state.seekLands = [&state](std::int64_t target) {
            state.transport = "PLAYING";  // some sets start playing on a seek
            return target;
        };
    });
    EXPECT_EQ(seek(600), 600);
    // The Pause follows because the TV began to play; the second renderer below stays paused and
    // gets the Seek alone.
    EXPECT_EQ(renderer.actions(), (std::vector<std::string>{"Seek", "Pause"}));

    FakeRenderer still;
    still.change([](auto& state) {
        state.transport = "PAUSED_PLAYBACK";
        state.uri = "http://127.0.0.1:8200/video/1";
    });
    EXPECT_EQ(test::drive(io, clock, seekWithVerification(still.television(), 30, clock)), 30);
    EXPECT_EQ(still.actions(), std::vector<std::string>{"Seek"});
}

}  // namespace
}  // namespace vistagon
