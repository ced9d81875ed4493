// The simulated TV's sense of time on the test clock: openings, the running position, the end of the media.
#include <gtest/gtest.h>

#include "tests/VistagonServer/Simulator/SimulatedTelevisionFixture.h"
#include "tests/support/ExternalTools.h"
#include "tests/support/TestSupport.h"

namespace vistagon::simulator::test {
namespace {

using namespace std::chrono_literals;

// Every television call in these tests goes through a SOAP action or the object itself, against
// media served locally and a clock that moves only when a test advances it.
class SimulatedTelevisionPlayback : public SimulatedTelevisionTest {
protected:
    // The default duration is 100 seconds, which sets when playback ends: at speed 10 that is 10
    // seconds of clock. An empty duration leaves the set to guess one, and extra carries further
    // metadata such as a caption link or a res element.
    Soap setURI(const std::string& name, const std::string& duration = "0:01:40", const std::string& extra = {}) {
        return soap(*television, "SetAVTransportURI",
                    uriArguments(media.url(name), videoMetadata(media.url(name), duration, extra)));
    }
    // This asks by SOAP, as a controller would, whereas transportState() reads the object
    // directly.
    std::string state() { return *soap(*television, "GetTransportInfo").value("CurrentTransportState"); }
};

// The explicit length 4 is needed because the literal starts with a zero byte: without it the
// string would end there and be empty.
const std::string programStream = std::string("\x00\x00\x01\xBA", 4) + std::string(5000, 'p');

// At speed 10, five seconds of clock make position 50, and ten make 100, the full default
// duration.
TEST_F(SimulatedTelevisionPlayback, PlaysToTheEndAndStopsThere) {
    startTelevision([](auto& settings) { settings.speed = 10; });
    media.serve("movie.mkv", {std::string(1000, 'm')});
    ASSERT_EQ(setURI("movie.mkv").status, 200);
    ASSERT_EQ(soap(*television, "Play").status, 200);
    EXPECT_EQ(television->transportState(), "PLAYING");
    clock.advance(5s);
    EXPECT_EQ(television->positionSeconds(), 50);
    // The position is computed for whatever instant is passed, so this looks one second ahead, (5
    // + 1) × 10 = 60, without moving the clock.
    EXPECT_EQ(television->position(clock.now() + 1s), 60);
    clock.advance(5s);
    // Landing exactly on the duration already counts as the end, and the position then falls back
    // to 0 instead of staying at 100.
    EXPECT_EQ(state(), "STOPPED");
    EXPECT_EQ(television->positionSeconds(), 0);
    // The fetch is logged before Play because Play answers only after the opening. Neither the
    // state query nor the stop at the end of the media adds a line.
    EXPECT_EQ(logLines(),
              (std::vector<std::string>{"SetAVTransportURI \u2192 STOPPED",
                                        "GET /media/movie.mkv bytes=0- \u2192 206 video/x-matroska 1000 bytes",
                                        "Play \u2192 PLAYING"}));
}

TEST_F(SimulatedTelevisionPlayback, RunsFasterWithSpeedAndJumpsWhenMoved) {
    startTelevision([](auto& settings) { settings.speed = 60; });
    media.serve("movie.mkv", {std::string(1000, 'm')});
    // An hour keeps the test clear of the end; with the default 100 seconds, the jump to 120 would
    // run past it.
    ASSERT_EQ(setURI("movie.mkv", "1:00:00").status, 200);
    // The argument is an offset, not a target: here it moves 0 to 30 while nothing plays yet, and
    // later 90 to 120 during playback.
    television->movePosition(30);
    ASSERT_EQ(soap(*television, "Play").status, 200);
    EXPECT_EQ(television->positionSeconds(), 30);
    clock.advance(1s);
    EXPECT_EQ(television->positionSeconds(), 90);
    television->movePosition(30);
    EXPECT_EQ(television->positionSeconds(), 120);
    // Play while playing opens again from where the position was anchored.
    ASSERT_EQ(soap(*television, "Play").status, 200);
    EXPECT_EQ(television->mediaRequests().size(), 2u);
    // The anchor holds only the two moves, 30 + 30 = 60. The 60 seconds that ran since the first
    // Play are not carried over, so the position drops from 120 to 60.
    EXPECT_EQ(television->positionSeconds(), 60);
}

TEST_F(SimulatedTelevisionPlayback, AnAnswerDelayedPastTwoSecondsShowsTransitioning) {
    startTelevision();
    // Served with these last two flags, the file's answer is held back until media.release().
    media.serve("slow.mkv", {std::string(1000, 's'), "video/x-matroska", std::nullopt, true, true});
    ASSERT_EQ(setURI("slow.mkv").status, 200);
    auto play = soapLater(*television, "Play");
    // Both conditions matter: the fetch is being held, and Play's two-second wait is registered on
    // the clock. Advancing before the wait exists would leave it counting from the later time, and
    // Play would not return.
    ASSERT_TRUE(eventually([this] { return media.received().size() == 1 && clock.pendingSleeps() == 1; }));
    EXPECT_EQ(state(), "TRANSITIONING");
    clock.advance(2s);
    EXPECT_EQ(play.get().status, 200);
    // The time limit releases only the SOAP answer. The opening itself goes on, so the state stays
    // TRANSITIONING until the media responds.
    EXPECT_EQ(state(), "TRANSITIONING");
    EXPECT_EQ(logLines().back(), "Play \u2192 TRANSITIONING");
    media.release();
    // The opening finishes in the background after the release, so the state has to be polled.
    ASSERT_TRUE(eventually([this] { return television->transportState() == "PLAYING"; }));
    EXPECT_EQ(television->mediaRequests().at(0).status, 206);
}

// Setting a new URI while a program stream is open leaves the player hung, and from then on
// program streams no longer finish opening.
TEST_F(SimulatedTelevisionPlayback, AReplacedProgramStreamHangsTheNextProgramStream) {
    startTelevision();
    media.serve("one.mpg", {programStream, "video/mpeg"});
    media.serve("two.mpg", {programStream, "video/mpeg"});
    media.serve("movie.mkv", {std::string(1000, 'm')});
    ASSERT_EQ(setURI("one.mpg").status, 200);
    ASSERT_EQ(soap(*television, "Play").status, 200);
    EXPECT_TRUE(television->opensProgramStream());
    EXPECT_EQ(state(), "PLAYING");
    EXPECT_FALSE(television->programStreamPlayerHangs());

    ASSERT_EQ(setURI("two.mpg").status, 200);
    // The hang is set by the new URI alone, before any Play, and the stream that was open no
    // longer counts as open.
    EXPECT_TRUE(television->programStreamPlayerHangs());
    EXPECT_FALSE(television->opensProgramStream());
    ASSERT_EQ(soap(*television, "Play").status, 200);
    // Play was accepted with the clock standing still. Ten seconds, well past the two-second
    // answer limit, show that the opening itself does not complete.
    clock.advance(10s);
    EXPECT_EQ(state(), "TRANSITIONING");
    // Any other file still opens.
    ASSERT_EQ(setURI("movie.mkv").status, 200);
    ASSERT_EQ(soap(*television, "Play").status, 200);
    EXPECT_EQ(state(), "PLAYING");
    EXPECT_FALSE(television->opensProgramStream());
}

TEST_F(SimulatedTelevisionPlayback, ProgramStreamsPlayOnWhenTheSetDoesNotHang) {
    startTelevision([](auto& settings) { settings.quirks.hangsWhenProgramStreamIsReplaced = false; });
    media.serve("one.mpg", {programStream, "video/mpeg"});
    // The first round only opens the stream; the second replaces one that is playing, which is the
    // step that causes the hang when the quirk is on.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(setURI("one.mpg").status, 200);
        ASSERT_EQ(soap(*television, "Play").status, 200);
        EXPECT_EQ(state(), "PLAYING");
    }
    EXPECT_FALSE(television->programStreamPlayerHangs());
}

TEST_F(SimulatedTelevisionPlayback, PlayFetchesTheSubtitleLinkBeforeItAnswers) {
    startTelevision();
    media.serve("movie.mkv", {std::string(1000, 'm')});
    media.serve("movie.srt", {"1\n00:00:01,000 --> 00:00:02,000\nHello\n", "text/srt"});
    // The spaces around the link are deliberate: the request below must carry the bare URL, so
    // they have to be trimmed.
    const auto caption = "<sec:CaptionInfoEx sec:type=\"srt\"> " + media.url("movie.srt") + " </sec:CaptionInfoEx>";
    ASSERT_EQ(setURI("movie.mkv", "0:01:40", caption).status, 200);
    ASSERT_EQ(soap(*television, "Play").status, 200);
    // The requests are read right after Play returns, without polling, so a subtitle fetch still
    // under way would make the count fall short.
    const auto requests = television->mediaRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].url, media.url("movie.srt"));
    // Unlike the film, which is asked for as a range and answered with 206, the subtitle is
    // fetched whole and answered with 200.
    EXPECT_EQ(requests[1].range, std::nullopt);
    EXPECT_EQ(requests[1].status, 200);
    EXPECT_EQ(requests[1].contentType, "text/srt");
    EXPECT_EQ(state(), "PLAYING");
}

// A newer opening that ends first releases only its own answer; the replaced one answers when its fetch ends.
TEST_F(SimulatedTelevisionPlayback, EachPlayAnswerWaitsForItsOwnOpening) {
    startTelevision();
    media.serve("slow.mkv", {std::string(1000, 's'), "video/x-matroska", std::nullopt, true, true});
    media.serve("fast.mkv", {std::string(1000, 'f')});
    ASSERT_EQ(setURI("slow.mkv").status, 200);
    auto slow = soapLater(*television, "Play");
    // The slow fetch must have reached the server before the URI changes, or there would be no
    // running opening to replace.
    ASSERT_TRUE(eventually([this] { return media.received().size() == 1; }));

    ASSERT_EQ(setURI("fast.mkv").status, 200);
    ASSERT_EQ(soap(*television, "Play").status, 200);
    EXPECT_EQ(state(), "PLAYING");
    // These 300 ms are real time while the test clock stands still, so the two-second limit cannot
    // be what releases the slow answer.
    EXPECT_EQ(slow.wait_for(300ms), std::future_status::timeout) << "released by another opening";

    media.release();
    EXPECT_EQ(slow.get().status, 200);
    // The replaced opening leaves the newer one's state alone.
    EXPECT_EQ(television->currentURI(), media.url("fast.mkv"));
    EXPECT_EQ(state(), "PLAYING");
}

TEST_F(SimulatedTelevisionPlayback, TwoSeeksInQuickSuccessionSettleOnce) {
    // With this quirk off, a seek from pause ends in pause again, which the final state check
    // relies on.
    startTelevision([](auto& settings) { settings.quirks.playsAfterSeekFromPause = false; });
    media.serve("movie.mkv", {std::string(1000, 'm')});
    ASSERT_EQ(setURI("movie.mkv").status, 200);
    ASSERT_EQ(soap(*television, "Play").status, 200);
    ASSERT_EQ(soap(*television, "Pause").status, 200);
    // The file is served again as a held one only now, so that Play opens at once and the seek's
    // own fetch is the one that stalls.
    media.serve("movie.mkv", {std::string(1000, 'm'), "video/x-matroska", std::nullopt, true, true});
    auto first = soapLater(*television, "Seek", "<Target>0:00:10</Target>");
    // Two requests are Play's and the first seek's. Waiting for the second makes sure the set is
    // in mid-seek when the next Seek arrives.
    ASSERT_TRUE(eventually([this] { return media.received().size() == 2; }));
    auto second = soapLater(*television, "Seek", "<Target>0:00:20</Target>");
    // The second seek finds the state TRANSITIONING, not paused, and is refused.
    EXPECT_EQ(second.get().value("errorCode"), "701");
    media.release();
    EXPECT_EQ(first.get().status, 200);
    EXPECT_EQ(state(), "PAUSED_PLAYBACK");
    // The refused seek leaves no trace: the position is the first target, 10, not 20.
    EXPECT_EQ(television->positionSeconds(), 10);
}

// A guessed duration is measured by ffprobe before the opening, unless the metadata marks a live stream.
TEST_F(SimulatedTelevisionPlayback, PlayMeasuresAGuessedDurationWithinFiveSeconds) {
    // ffprobe has to read a real file here, so the clip is truly three seconds long instead of
    // filler bytes.
    const auto clip = vistagon::test::ffmpegFixture(
        "three-seconds.mp4", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=3", "-c:a", "aac"});
    const auto bytes = vistagon::test::readFile(clip);
    startTelevision();
    media.serve("clip.mp4", {bytes, "video/mp4"});
    media.serve("live.mp4", {bytes, "video/mp4"});
    media.serve("slow.mp4", {bytes, "video/mp4", std::nullopt, true, true});
    const auto trackDuration = [this] { return *soap(*television, "GetPositionInfo").value("TrackDuration"); };

    ASSERT_EQ(setURI("clip.mp4", "").status, 200);
    EXPECT_TRUE(television->durationGuessed());
    // Without a duration in the metadata the set reports one hour until it has measured the file.
    EXPECT_EQ(trackDuration(), "01:00:00");
    ASSERT_EQ(soap(*television, "Play").status, 200);
    EXPECT_EQ(trackDuration(), "00:00:03");
    EXPECT_FALSE(television->durationGuessed());
    // ffprobe's own requests are not the TV's fetches.
    EXPECT_EQ(television->mediaRequests().size(), 1u);

    const std::string live = "<res protocolInfo=\"http-get:*:video/mp4:DLNA.ORG_OP=00\">x</res>";
    ASSERT_EQ(setURI("live.mp4", "", live).status, 200);
    // The server also counts ffprobe's requests, whose number is not fixed, so the checks below
    // compare against this starting count.
    const auto before = media.received().size();
    ASSERT_EQ(soap(*television, "Play").status, 200);
    EXPECT_EQ(trackDuration(), "01:00:00");
    EXPECT_EQ(media.received().size(), before + 1);  // the opening alone, no probe

    ASSERT_EQ(setURI("slow.mp4", "").status, 200);
    auto play = soapLater(*television, "Play");
    // One request beyond before is the live opening and the second is the probe of the slow file.
    // The single sleep is the probe's five-second limit.
    ASSERT_TRUE(eventually([&] { return media.received().size() == before + 2 && clock.pendingSleeps() == 1; }));
    clock.advance(5s);
    // The probe gave up: the opening's fetch is held as well now, and its answer waits two seconds at most.
    ASSERT_TRUE(eventually([&] { return media.received().size() == before + 3 && clock.pendingSleeps() == 1; }));
    clock.advance(2s);
    EXPECT_EQ(play.get().status, 200);
    // A probe that gives up leaves the guess in place, still marked as a guess.
    EXPECT_EQ(trackDuration(), "01:00:00");
    EXPECT_TRUE(television->durationGuessed());
}

}  // namespace
}  // namespace vistagon::simulator::test
