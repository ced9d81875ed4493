/*
 * Steers a media server on loopback through play, photo, stream, seek, track and slideshow calls,
 * and checks what reaches the TV and what is saved. FakeRenderer plays the TV and keeps the
 * requests it was sent, so a test can prove that nothing was sent as well as what was. Coroutines
 * go through run(), which turns the one io_context and moves the manual clock on while everything
 * sleeps; waits of many seconds thus cost little real time. A test then compares the result with
 * the renderer's state, the history and the track choices. Each test gets its own folder, server
 * and renderer, and the fixture stops the server at the end.
 */
#include "VistagonServer/Playback/RunningMediaServer.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "Platform/AsyncChannel.h"
#include "Platform/Defaults.h"
#include "Platform/Http/HttpRouter.h"
#include "VistagonServer/Conversion/HLSRelay.h"
#include "VistagonServer/Conversion/HLSRelays.h"
#include "VistagonServer/Conversion/ListeningAudio.h"
#include "VistagonServer/Conversion/ServedPhotos.h"
#include "VistagonServer/Conversion/SlideshowStream.h"
#include "VistagonServer/Conversion/SlideshowStreams.h"
#include "VistagonServer/Listening/ListeningTrackers.h"
#include "VistagonServer/Media/TrackChoices.h"
#include "VistagonServer/Playback/PhotosOnTelevision.h"
#include "VistagonServer/Playback/PlaybackErrors.h"
#include "VistagonServer/Playback/PlaybackMediaServer.h"
#include "VistagonServer/Playback/PlaybackMonitor.h"
#include "VistagonServer/Simulator/SimulatedTelevisionXml.h"
#include "VistagonServer/Television/TelevisionError.h"
#include "tests/VistagonServer/Listening/ListeningTelevision.h"
#include "tests/VistagonServer/Playback/FakeRenderer.h"
#include "tests/VistagonServer/Playback/PlaybackTestSupport.h"
#include "tests/VistagonServer/Playback/PlaylistOrigin.h"
#include "tests/support/ExternalTools.h"
#include "tests/support/LoopbackHttp.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

using test::FakeRenderer;

// Has ffmpeg draw one red 64x48 frame and reads the file back, so the photo paths get a real JPEG
// to work on.
std::string jpeg() {
    return test::readFile(test::ffmpegFixture(
        "running-server-photo.jpg", {"-f", "lavfi", "-i", "color=red:s=64x48", "-frames:v", "1", "-update", "1"}));
}

// A started server on loopback over one video, steered through the one object the application and MCP hold.
class RunningMediaServerTest : public testing::Test {
protected:
    // The files are written before the server is configured over the library folder. Film.mkv is
    // alone in it, which lets the tests call it video 1; notes.txt and animation.gif lie outside
    // and serve as files to be refused.
    RunningMediaServerTest() {
        test::writeFile(folder / "library" / "Film.mkv", "a file with a video's name");
        test::writeFile(folder / "notes.txt", "no video");
        test::writeFile(folder / "animation.gif", "GIF89a");
        auto configured =
            PlaybackMediaServer::configure(io.get_executor(), {folder / "library"}, "127.0.0.1",
                                           simulator::freePort("127.0.0.1"), history, choices, defaults, 5.0, clock);
        // The server gets the same manual clock as the history and run(). A wait on another clock
        // would not count as a pending sleep, and the loop would not advance it.
        running = RunningMediaServer::start(configured, false, clock);
        tv = renderer.television();
    }
    // The destructor's body runs before the members go, so loop, clock and renderer are still
    // there while the server stops. Tests that stopped it themselves come here too, which relies
    // on a second stop being harmless.
    ~RunningMediaServerTest() override { run(running->stop()); }

    template <typename T>
    T run(boost::asio::awaitable<T> operation) {
        // An exception from the operation is rethrown here, which is what the EXPECT_THROW checks
        // around run() rely on.
        return test::drive(io, clock, std::move(operation));
    }
    /// Runs the loop, moving the clock on whenever everything waits for it, until `done` holds.
    void runUntil(const std::function<bool()>& done) {
        // The limit is real time, since the manual clock moves on as long as something sleeps and
        // would not show a hang.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done()) {
            // A failed ASSERT returns from this helper alone: the test is marked as failed but
            // goes on with its next line.
            ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "the state was not reached in time";
            io.restart();
            // After handlers ran, `done` is asked again before the clock may move, so a state
            // reached in this round is seen at the moment it came about, not a step later.
            if (io.poll() > 0 || done())
                continue;
            // With a sleeper pending, time is what is missing, so the clock moves. Otherwise the
            // loop waits up to 5 ms of real time for work from another thread.
            if (clock.pendingSleeps() > 0)
                clock.advance(std::chrono::milliseconds(250));
            else
                io.run_one_for(std::chrono::milliseconds(5));
        }
    }
    template <typename T>
    bool refusedAsStopped(boost::asio::awaitable<T> operation) {
        // True just for the serverStopped kind. An operation that succeeds or fails with another
        // PlaybackFileError gives false, and a different exception type passes through and fails
        // the test.
        try {
            run(std::move(operation));
        } catch (const PlaybackFileError& error) {
            return error.kind() == PlaybackFileError::Kind::serverStopped;
        }
        return false;
    }
    std::string videoURL(std::int64_t id) const { return running->server().url() + "/video/" + std::to_string(id); }
    /// The DIDL-Lite the TV was last given, as sent (escaped twice).
    std::string lastMetadata() const {
        // Later requests overwrite earlier ones, so the last SetAVTransportURI wins; the text is
        // empty if there was none.
        std::string body;
        for (const auto& request : renderer.requests())
            if (FakeRenderer::actionOf(request) == "SetAVTransportURI")
                body = request.body;
        return body;
    }
    /// A slideshow step as the MCP session takes it: the photo through the TV's stream, confirmed when playing.
    /// `after` runs once the TV has it.
    asio::awaitable<bool> showStep(std::size_t index, std::vector<std::size_t>& shown,
                                   std::function<void()> after = {}) {
        // Noted before the photo is sent, so a step counts even if showing it fails, and `after`
        // can tell from the size which step it is in.
        shown.push_back(index);
        const auto result = co_await running->showPhoto(jpeg(), "Photo " + std::to_string(index), true, tv);
        if (after)
            after();
        co_return result == PlaybackResult::playing();
    }

    // Members are built in this order and destroyed in reverse. The folder comes first because
    // choices, defaults and history keep files in it, and the loop and clock come before the
    // server that runs on them.
    test::TemporaryFolder folder;
    boost::asio::io_context io;
    test::ManualClock clock;
    TrackChoices choices{folder / "TrackChoices.json"};
    Defaults defaults{folder / "defaults.json"};
    std::shared_ptr<PlaybackResumeStore> history = std::make_shared<PlaybackResumeStore>(folder / "history", clock);
    std::shared_ptr<RunningMediaServer> running;
    FakeRenderer renderer;
    Television tv;
};

TEST_F(RunningMediaServerTest, AfterStopEveryPlayingOperationIsRefusedAndNothingIsSent) {
    // Read while the server still listens: the configured port and the listening one agree now,
    // and the listening one is 0 after the stop.
    const auto port = running->server().port();
    EXPECT_EQ(running->server().listeningPort(), port);
    run(running->stop());
    // A second stop returns at once and finds the server as the first left it.
    run(running->stop());
    EXPECT_TRUE(running->stopped());
    EXPECT_EQ(running->server().listeningPort(), 0);
    // One call for each way to reach the TV: by video number, by file, photo, link, remote
    // control, seek and track change. The arguments are ones the other tests use with success or
    // that look valid, so that the stop is the reason for the refusal.
    EXPECT_TRUE(refusedAsStopped(running->play(1, tv, false)));
    EXPECT_TRUE(refusedAsStopped(running->play(folder / "library" / "Film.mkv", tv, false)));
    EXPECT_TRUE(refusedAsStopped(running->showPhoto(jpeg(), "Red", false, tv)));
    EXPECT_TRUE(refusedAsStopped(running->playStream("https://example.invalid/a.m3u8", std::nullopt, tv, false)));
    EXPECT_TRUE(refusedAsStopped(running->control(TelevisionControl::pause, tv)));
    EXPECT_TRUE(refusedAsStopped(running->seek(tv, 10)));
    EXPECT_TRUE(refusedAsStopped(running->applyTracks({}, TrackScope::file, folder / "library" / "Film.mkv", tv)));
    // Counts from the fixture's start, so it also shows that starting and stopping the server sent
    // this TV nothing.
    EXPECT_EQ(renderer.requestCount(), 0u);
    // A file that is no photo is refused as such first, stopped or not.
    EXPECT_THROW(run(running->showPhoto(folder / "animation.gif", false, tv)), PhotoError);
    // The stores still answer.
    EXPECT_NO_THROW(running->trackSelection(folder / "library" / "Film.mkv"));
    // receive() ends with nullopt instead of waiting, so a loop that reads finished videos can end
    // with the server.
    EXPECT_EQ(run(running->finishedVideos().receive()), std::nullopt);
}

// Covers both ways the sound comes back: the phone stops listening, or the server stops while a
// phone still listens.
TEST_F(RunningMediaServerTest, PhonesListenThroughItAndStoppingGivesTheTelevisionsTheirSoundBack) {
    auto den = std::make_shared<test::ListeningTelevision>(clock);
    const auto television = den->television(den);
    const auto video = running->server().url() + "/video/1";
    den->play(video);
    // Asking for the position is what begins the listening. The answer is "opening" at first, and
    // the TV is silenced a little later, hence the wait for level 0.
    EXPECT_EQ(run(running->listeningPosition(television, "phone")).state, remote::ListeningState::opening);
    runUntil([&] { return den->level() == 0; });
    run(running->stopListening(television, "phone"));
    EXPECT_EQ(den->level(), 35);

    // The URL the TV plays is mapped back to the file on disk, so the phone's sound is taken from
    // the source. Without a URL there is no sound.
    const auto sound = run(running->listeningSound(video));
    ASSERT_TRUE(sound);
    EXPECT_EQ(std::get<ListeningSound::File>(sound->source).url, folder / "library" / "Film.mkv");
    EXPECT_EQ(run(running->listeningSound(std::nullopt)), std::nullopt);

    // Listening begins anew so that the TV is silent when the server stops; the level of 35 must
    // then come from stop() itself, since stopListening is not called again.
    run(running->listeningPosition(television, "phone"));
    runUntil([&] { return den->level() == 0; });
    run(running->stop());
    EXPECT_EQ(den->level(), 35);
    EXPECT_EQ(run(running->listeningTrackers()->trackerCount()), 0u);
}

// A file outside the library can be played once its type is accepted, and playing it again reuses
// its URL.
TEST_F(RunningMediaServerTest, FilesAreCheckedAndRegisteredOnce) {
    EXPECT_THROW(run(running->play(folder / "notes.txt", tv, false)), UnsupportedVideo);
    EXPECT_EQ(renderer.requestCount(), 0u);
    test::writeFile(folder / "Dropped.mp4", "a file with a video's name");
    run(running->play(folder / "Dropped.mp4", tv, false));
    // The URL carries the registration: equal URLs for both plays mean one entry, and a URL unlike
    // that of video 1 means Dropped.mp4 did not take the film's place.
    const auto first = renderer.state().uri;
    run(running->play(folder / "Dropped.mp4", tv, false));
    EXPECT_EQ(renderer.state().uri, first);
    EXPECT_NE(first, videoURL(1));
}

TEST_F(RunningMediaServerTest, SeekOnlyInTheServersOwnVideos) {
    // The foreign video plays and has a length, so its address is the one thing left that can
    // cause the refusal.
    renderer.change([](auto& state) {
        state.transport = "PLAYING";
        state.uri = "http://elsewhere.invalid/x.mp4";
        state.duration = 3600;
    });
    try {
        run(running->seek(tv, 60));
        ADD_FAILURE() << "sought";
    } catch (const SeekError& error) {
        EXPECT_STREQ(error.what(), "Play or pause a local video from Vistagon before seeking.");
    }
    // actions() leaves out the questions about state and position. An empty list therefore means
    // that the TV was told nothing, though it may have been asked.
    EXPECT_EQ(renderer.actions(), std::vector<std::string>{});

    run(running->play(1, tv, false));
    EXPECT_EQ(run(running->seek(tv, 1200)), 1200);
    // The seek itself writes the new position to the history; the test lets no playback time pass
    // that could have saved it.
    EXPECT_EQ(history->load(VideoURL::file(folder / "library" / "Film.mkv"))->seconds, 1200);
}

TEST_F(RunningMediaServerTest, StopEndsMonitoringAndTheSlideshowAfterTheTelevisionAccepted) {
    run(running->play(1, tv, false));
    ASSERT_TRUE(run(running->monitor().isMonitoring(tv.controlURL)));
    run(running->control(TelevisionControl::stop, tv));
    EXPECT_FALSE(run(running->monitor().isMonitoring(tv.controlURL)));
    EXPECT_EQ(renderer.state().transport, "STOPPED");

    // The slideshow's stream outlives a stop the TV refused and goes with the one it accepted.
    ASSERT_EQ(run(running->showPhoto(jpeg(), "One", true, tv)), PlaybackResult::playing());
    // This copy of the pointer is kept so that the stream can still be asked whether it is closed
    // after the server has let go of it.
    const auto stream = running->server().slideshows().stream(tv.controlURL);
    ASSERT_TRUE(stream);
    // With Stop failing, the TV may still be reading the stream, so the server has to keep the
    // same stream open until a later stop gets through.
    renderer.change([](auto& state) { state.failing = {"Stop"}; });
    EXPECT_THROW(run(running->control(TelevisionControl::stop, tv)), TelevisionError);
    EXPECT_EQ(running->server().slideshows().stream(tv.controlURL), stream);
    EXPECT_FALSE(stream->isClosed());
    renderer.change([](auto& state) { state.failing.clear(); });
    run(running->control(TelevisionControl::stop, tv));
    EXPECT_EQ(running->server().slideshows().stream(tv.controlURL), nullptr);
    EXPECT_TRUE(stream->isClosed());
}

// A play that was still waiting for the TV when the server stopped ends without a session: nothing samples a TV
// for a server that is gone.
TEST_F(RunningMediaServerTest, APlayUnderWayWhenTheServerStopsLeavesTheTelevisionUnwatched) {
    // The TRANSITIONING answers hold back the confirmation, so the play is still waiting when the
    // server stops.
    renderer.change([](auto& state) { state.pending.assign(4, "TRANSITIONING"); });
    std::optional<PlaybackResult> result;
    // Spawned by hand because run() would not return before the play had ended. The handler writes
    // to `result` by reference, so the test waits for it further down before leaving. A failed
    // play leaves it empty, and that wait then runs out.
    asio::co_spawn(io, running->play(1, tv, false), [&](std::exception_ptr failure, PlaybackResult played) {
        if (!failure)
            result = std::move(played);
    });
    const auto played = [this] {
        const auto actions = renderer.actions();
        return std::find(actions.begin(), actions.end(), "Play") != actions.end();
    };
    // Until the TV was told to play and the play waits for it to confirm.
    runUntil([&] { return played() && clock.pendingSleeps() > 0; });
    run(running->stop());
    // Guards the test's premise: had the play ended already, the checks below would say nothing
    // about a stop in its midst.
    ASSERT_FALSE(result) << "the play ended before the server stopped";
    runUntil([&] { return result.has_value(); });
    // The play still reports success, because the TV did confirm; what must be missing is the
    // monitoring session that a play normally leaves behind.
    EXPECT_EQ(*result, PlaybackResult::playing());
    EXPECT_FALSE(run(running->monitor().isMonitoring(tv.controlURL)));
    // 30 s of clock time would wake a session that sleeps between samples, and settle() lets its
    // handlers run. An unchanged count shows that no sample was taken.
    const auto requests = renderer.requestCount();
    clock.advance(std::chrono::seconds(30));
    test::settle(io);
    EXPECT_EQ(renderer.requestCount(), requests);
}

// A track change restarts the file the TV plays where it was; only another DVD title starts it from the beginning,
// and a title counts in the file's own choice alone. The restart keeps the saved position either way.
TEST_F(RunningMediaServerTest, ApplyingTracksRestartsThePlayedFileFromTheStartOnlyForAnotherTitle) {
    const auto film = folder / "library" / "Film.mkv";
    const auto titled = [](std::optional<std::int64_t> title) {
        TrackChoice choice;
        choice.title = title;
        return choice;
    };
    TrackChoice audio;
    audio.audio = TrackKey(2, "fra", std::nullopt, "aac");
    // Differs from titled(2) in the subtitles alone, so the choice changes while the title stays.
    auto sameTitleNoSubtitles = titled(2);
    sameTitleNoSubtitles.subtitles = TrackChoice::Off{};
    struct Case {
        const char* name;
        // The choice saved before the change, with its scope; nullopt means that the file has
        // none.
        std::optional<std::pair<TrackChoice, TrackScope>> old;
        TrackChoice next;
        TrackScope scope;
        bool fromStart;
    };
    // What decides is the title in the file's own choice before and after. "another title" goes
    // from 2 to 3 and starts over; "a first title" goes from none to 1 and does too. "a title for
    // the folder" leaves the file at none, so it resumes. "the title moved to the folder" keeps
    // the number 2, but the file's own title goes from 2 to none, which counts as a change.
    const Case cases[] = {
        {"another audio track", std::nullopt, audio, TrackScope::file, false},
        {"the same title", std::pair{titled(2), TrackScope::file}, sameTitleNoSubtitles, TrackScope::file, false},
        {"a folder's title before", std::pair{titled(2), TrackScope::folder}, audio, TrackScope::file, false},
        {"a title for the folder", std::nullopt, titled(3), TrackScope::folder, false},
        {"another title", std::pair{titled(2), TrackScope::file}, titled(3), TrackScope::file, true},
        {"a first title", std::nullopt, titled(1), TrackScope::file, true},
        {"the title moved to the folder", std::pair{titled(2), TrackScope::file}, titled(2), TrackScope::folder, true},
    };
    for (const auto& c : cases) {
        // A folder's empty choice also clears the file's own: no title before.
        choices.save(TrackChoice{}, TrackScope::folder, film);
        if (c.old)
            choices.save(c.old->first, c.old->second, film);
        // Each case begins from 1200 s of 3600 s again, so a position left by the case before
        // cannot decide the outcome.
        history->record(TelevisionPlayback{TelevisionPlaybackState::playing, std::nullopt, 1200, 3600, {}},
                        VideoURL::file(film), 0);
        ASSERT_EQ(run(running->play(1, tv, false)), PlaybackResult::resumed(1200)) << c.name;
        // Marks where this case's restart begins. The play above resumed at 1200 and belongs
        // before the mark, so its commands are not taken for those of the restart.
        const auto before = renderer.actions().size();
        const auto result = run(running->applyTracks(c.next, c.scope, film, tv));
        const auto actions = renderer.actions();
        const bool sought = std::find(actions.begin() + before, actions.end(), "Seek") != actions.end();
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(*result, c.fromStart ? PlaybackResult::playing() : PlaybackResult::resumed(1200))
            << c.name << ": " << describe(*result);
        // A resumed file is started and then moved to its position, so a Seek among the new
        // actions tells a resume from a fresh start.
        EXPECT_EQ(sought, !c.fromStart) << c.name;
        EXPECT_EQ(renderer.state().position, c.fromStart ? 0 : 1200) << c.name;
        // The restart may use another URL, so the URL is turned back into a file. equivalent()
        // compares the files themselves, not how their paths are written.
        const auto restarted = running->server().videos().fileURL(renderer.state().uri);
        EXPECT_TRUE(restarted && std::filesystem::equivalent(*restarted, film)) << c.name;
        EXPECT_EQ(choices.choice(film), std::pair(c.next, c.scope)) << c.name;
        // -1 marks a missing position, so that the check fails with a readable number instead of
        // reading an empty optional. 1200 is expected even after a start from the beginning.
        const auto saved = history->resumePosition(VideoURL::file(film));
        EXPECT_EQ(saved ? saved->seconds : -1, 1200) << c.name;
    }

    // Another file on the TV: the choice is stored, the TV only asked what it plays.
    renderer.change([](auto& state) { state.uri = "http://elsewhere.invalid/x.mp4"; });
    const auto before = renderer.actions();
    // nullopt tells the caller that nothing was restarted, as opposed to a restart that ended in
    // some result.
    EXPECT_EQ(run(running->applyTracks(audio, TrackScope::file, film, tv)), std::nullopt);
    EXPECT_EQ(renderer.actions(), before);
    EXPECT_EQ(choices.choice(film), std::pair(audio, TrackScope::file));
}

// A slideshow on a TV that shows its stream only changes the picture: the TV is asked what it plays, never told.
TEST_F(RunningMediaServerTest, SlideshowChangesItsPictureWithoutACommandToTheTelevision) {
    const auto first = run(running->showPhoto(jpeg(), "One", true, tv));
    EXPECT_EQ(first, PlaybackResult::playing());
    const auto stream = running->server().slideshows().stream(tv.controlURL);
    ASSERT_TRUE(stream);
    // The TV is given the address of a stream with its own id, not that of a photo; this is what
    // allows the picture to change behind an unchanged URI.
    EXPECT_EQ(renderer.state().uri, running->server().url() + "/slideshow/" + stream->id().uuidString() + ".ts");
    const auto before = renderer.actions();
    // Same TV and still playing the stream, so the second photo goes into it: same commands as
    // before, same stream object.
    EXPECT_EQ(run(running->showPhoto(jpeg(), "Two", true, tv)), PlaybackResult::playing());
    EXPECT_EQ(renderer.actions(), before);
    EXPECT_EQ(running->server().slideshows().stream(tv.controlURL), stream);
    // A TV paused on the stream gets a new one.
    renderer.change([](auto& state) { state.transport = "PAUSED_PLAYBACK"; });
    run(running->showPhoto(jpeg(), "Three", true, tv));
    // The new stream replaces the one kept for this TV, and the old one is closed rather than left
    // open beside it.
    EXPECT_NE(running->server().slideshows().stream(tv.controlURL), stream);
    EXPECT_TRUE(stream->isClosed());
}

TEST_F(RunningMediaServerTest, LinksThatNoRelayTakesAreRefusedBeforeTheTelevisionIsTouched) {
    // The first link does not name a playlist, the second is not HTTP, and the third has neither
    // scheme nor host.
    for (const auto* link : {"https://example.invalid/video.mp4", "ftp://example.invalid/a.m3u8", "a.m3u8"})
        EXPECT_THROW(run(running->playStream(link, std::nullopt, tv, false)), HLSRelayError) << link;
    EXPECT_EQ(renderer.requestCount(), 0u);
}

using test::PlaylistOrigin;

// A recorded stream is resumed, followed and sought like a video, under its link; a live one only plays.
TEST_F(RunningMediaServerTest, RecordedLinksResumeThroughTheRelayAndLiveOnesAreNotFollowed) {
    // Declared for the whole test, because the relay fetches the playlists from it.
    const PlaylistOrigin origin;
    const auto vod = origin.url("vod.m3u8");
    // Saved under the link itself, not the relay's address, which belongs to one playback. The
    // 4000 s match the playlist's 400 segments of 10 s.
    history->record(TelevisionPlayback{TelevisionPlaybackState::playing, std::nullopt, 1200, 4000, {}},
                    VideoURL::link(vod), 0);
    EXPECT_EQ(run(running->playStream(vod, "Lecture", tv, false)), PlaybackResult::resumed(1200));
    const auto recorded = renderer.state().uri.value_or("");
    EXPECT_TRUE(recorded.starts_with(running->server().url() + "/hls/")) << recorded;
    EXPECT_TRUE(running->server().isRecordedRelay(recorded)) << recorded;
    EXPECT_EQ(running->server().title(recorded), "Lecture");
    // A recorded stream is announced with a size and a duration besides its title; the live one
    // further down must have neither.
    for (const auto* attribute : {"size=", "duration=", "Lecture"})
        EXPECT_NE(lastMetadata().find(attribute), std::string::npos) << attribute << lastMetadata();
    EXPECT_EQ(renderer.state().position, 1200);
    EXPECT_TRUE(run(running->monitor().isMonitoring(tv.controlURL)));
    EXPECT_EQ(run(running->seek(tv, 1500)), 1500);
    EXPECT_EQ(history->load(VideoURL::link(vod))->seconds, 1500);

    // From the start: the link's saved position goes.
    EXPECT_EQ(run(running->playStream(vod, std::nullopt, tv, true)), PlaybackResult::playing());
    EXPECT_EQ(renderer.state().position, 0);
    // Playing the link again sets up a new relay, and the address from the first play no longer
    // counts as recorded.
    EXPECT_FALSE(running->server().isRecordedRelay(recorded));
    EXPECT_EQ(history->resumePosition(VideoURL::link(vod)), std::nullopt);

    const auto live = origin.url("live.m3u8");
    EXPECT_EQ(run(running->playStream(live, std::nullopt, tv, false)), PlaybackResult::playing());
    // Even for a live stream the TV gets the relay's address; relayLink leads from it back to the
    // link that was asked for.
    EXPECT_EQ(running->server().relayLink(renderer.state().uri), live);
    EXPECT_FALSE(running->server().isRecordedRelay(renderer.state().uri));
    EXPECT_EQ(lastMetadata().find("size="), std::string::npos) << lastMetadata();
    EXPECT_EQ(lastMetadata().find("duration="), std::string::npos) << lastMetadata();
    // The recorded stream before it was monitored on this same TV, so starting the live one must
    // also have ended that session.
    EXPECT_FALSE(run(running->monitor().isMonitoring(tv.controlURL)));
    // The live stream does play through this server, yet has no known length or session to seek
    // in, so it is refused like a foreign video.
    EXPECT_THROW(run(running->seek(tv, 10)), SeekError);
}

// The MCP session's slideshow: photos in a ring from the start index, the picture changed in the TV's stream.
TEST_F(RunningMediaServerTest, AServerSlideshowWrapsAndChangesOnlyThePicture) {
    std::vector<std::size_t> shown;
    std::vector<std::string> before;
    // showStep adds the index before it calls this, so the size is the number of the current step.
    // After the first step the commands so far are kept; in the fifth the TV is paused from
    // outside, which the slideshow must notice by itself.
    const auto after = [&] {
        if (shown.size() == 1)
            before = renderer.actions();
        if (shown.size() == 5)
            renderer.change([](auto& state) { state.transport = "PAUSED_PLAYBACK"; });
    };
    // Creating the awaitable runs nothing yet. It holds references to `shown` and `after`, which
    // stay valid because run() finishes it within this scope.
    auto showing = running->runSlideshow(tv, 3, 1, std::chrono::seconds(10),
                                         [&](std::size_t index) { return showStep(index, shown, after); });
    EXPECT_EQ(run(std::move(showing)), (SlideshowEnd{SlideshowEnd::Kind::playbackChanged, ""}));
    // Three photos from index 1: 1, 2, then round to 0, and on to 1 and 2. The pause set in the
    // fifth step is found after its interval, so no sixth is shown.
    EXPECT_EQ(shown, (std::vector<std::size_t>{1, 2, 0, 1, 2}));
    // Only the first photo reached the TV through commands; the others changed the stream's picture.
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(renderer.actions(), before);
}

// After each interval the TV must still play a photo or stream this server serves.
TEST_F(RunningMediaServerTest, AServerSlideshowEndsWhenTheTelevisionShowsSomethingElse) {
    // Three addresses that must not pass for the slideshow: a photo on another host, a photo on
    // this server under an id it did not hand out, and a video that this server does serve.
    const auto strangers = [](const std::string& server) -> std::vector<std::string> {
        return {"http://elsewhere.invalid:8200/photo/" + UUID::random().uuidString() + ".jpg",
                server + "/photo/" + UUID::random().uuidString() + ".jpg", server + "/video/1"};
    };
    for (const auto& other : strangers(running->server().url())) {
        std::vector<std::size_t> shown;
        // Changed right after the photo was confirmed, so the step itself succeeds and the check
        // after the interval has to find it.
        const auto after = [&] { renderer.change([&](auto& state) { state.uri = other; }); };
        auto showing = running->runSlideshow(tv, 2, 0, std::chrono::seconds(10),
                                             [&](std::size_t index) { return showStep(index, shown, after); });
        EXPECT_EQ(run(std::move(showing)), (SlideshowEnd{SlideshowEnd::Kind::playbackChanged, ""})) << other;
        EXPECT_EQ(shown.size(), 1u) << other;
    }
    // Nothing to run: nothing shown.
    std::vector<std::size_t> shown;
    // A single photo is no slideshow, start 3 lies past the last index 2 of three photos, and -1
    // lies before the first.
    for (const auto& [count, start] : {std::pair{1, 0}, std::pair{3, 3}, std::pair{3, -1}})
        EXPECT_EQ(run(running->runSlideshow(tv, count, start, std::chrono::seconds(10),
                                            [&](std::size_t index) { return showStep(index, shown); })),
                  (SlideshowEnd{SlideshowEnd::Kind::notConfirmed, ""}));
    EXPECT_TRUE(shown.empty());
}

}  // namespace
}  // namespace vistagon
