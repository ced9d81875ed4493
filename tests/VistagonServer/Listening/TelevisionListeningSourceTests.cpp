/*
 * Drives a television listening source against the simulated TV `den` and checks what it reports:
 * which sound the playing URL stands for, the transport state, and the position sample. The source
 * remembers its last known state and whether it has joined the TV's listeners, so the calls inside
 * one test build on each other and cannot be reordered. Joining goes through the fixture's
 * `trackers`, which silence the TV and later give its volume back. The last test looks up the
 * sound behind a URL directly on the server, without a source.
 */
#include "VistagonServer/Listening/TelevisionListeningSource.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "VistagonServer/Conversion/HLSPlaylist.h"
#include "VistagonServer/Conversion/HLSRelay.h"
#include "VistagonServer/Conversion/HLSRelays.h"
#include "VistagonServer/Listening/ListeningSounds.h"
#include "VistagonServer/Media/Movie.h"
#include "VistagonServer/Media/TrackChoice.h"
#include "VistagonServer/Server/DroppedVideos.h"
#include "VistagonServer/Server/TrackServing.h"
#include "tests/VistagonServer/Listening/ListeningFixture.h"
#include "tests/support/ExternalTools.h"

namespace vistagon {
namespace {

using remote::ListeningContent;
using remote::ListeningState;

class TelevisionListeningSourceTest : public test::ListeningTest {
protected:
    // Each test starts with video 1 playing on the TV, so a snapshot has content and a position
    // without further setup.
    TelevisionListeningSourceTest() { den->play(videoURL(1)); }

    // Runs for both control URLs that `relays()` registers under, also after tests that never
    // called it.
    ~TelevisionListeningSourceTest() override {
        server.relays().relay(tv.controlURL, nullptr);
        server.relays().relay(otherTelevision, nullptr);
    }

    // Without listeners the source gets null trackers: it can still report content and snapshots,
    // but `start()` then returns false and registers nobody.
    std::shared_ptr<TelevisionListeningSource> source(bool withListeners = false) {
        return std::make_shared<TelevisionListeningSource>(tv, server, withListeners ? trackers : nullptr, clock);
    }

    /// A clip with one video and two audio tracks (Matroska track numbers 1, 2 and 3), dropped on the server.
    std::int64_t dropTwoSoundClip() {
        // The order of the `-map` options fixes the numbering: the picture first, then the 440 Hz
        // tone, then the 660 Hz tone. The "#2" and "#3" endings expected below depend on it.
        const auto clip = test::ffmpegFixture("listening-two-sounds.mkv",
                                              {"-f",   "lavfi", "-i",   "testsrc=size=64x48:rate=5:duration=1",
                                               "-f",   "lavfi", "-i",   "sine=frequency=440:duration=1",
                                               "-f",   "lavfi", "-i",   "sine=frequency=660:duration=1",
                                               "-map", "0",     "-map", "1",
                                               "-map", "2",     "-c:v", "mpeg4",
                                               "-c:a", "aac"});
        return server.dropped().registerVideo(*Movie::make(clip));
    }

    /// A relay of a recorded playlist and of a live one, as their TV URLs.
    std::pair<std::string, std::string> relays() {
        // The playlist passed along is what makes this relay a recorded one; the live relay is
        // built without it. Its link, low.m3u8, differs from the relay's own vod.m3u8 so that a
        // test can tell which of the two is used.
        const auto recorded = *server.relays().relay(
            tv.controlURL, std::make_shared<HLSRelay>("https://o/vod.m3u8", "VOD",
                                                      HLSPlaylist{24.5, 800000, "https://o/low.m3u8", std::nullopt}));
        const auto live =
            *server.relays().relay(otherTelevision, std::make_shared<HLSRelay>("https://o/live.m3u8", "Live"));
        return {server.url() + "/hls/" + recorded.uuidString() + ".ts",
                server.url() + "/hls/" + live.uuidString() + ".ts"};
    }

    // A second control URL, so that the live relay is registered beside the recorded one and not
    // under the same television.
    const std::string otherTelevision = "http://127.0.0.9:7676/AVTransport";
};

TEST_F(TelevisionListeningSourceTest, NamesTheSoundByItsListeningURLAndAudioTrack) {
    const auto clip = dropTwoSoundClip();
    const auto [recorded, live] = relays();
    const auto listen = source();
    const auto content = [&](std::optional<std::string> url) { return run(listen->content(std::move(url))); };

    // The identifier is the listening URL plus "#" and the number of the audio track heard. With
    // nothing chosen that is track 2, the clip's first audio track.
    EXPECT_EQ(content(videoURL(clip)), (ListeningContent{listenURL(clip) + "#2", listenURL(clip)}));
    // No track is known for this file, so "#first" takes the place of a number.
    EXPECT_EQ(content(videoURL(1)), (ListeningContent{listenURL(1) + "#first", listenURL(1)}));
    const auto recordedListen = *server.listeningURL(recorded);
    // A relay has no choice of tracks here, so its identifier is the bare listening URL.
    EXPECT_EQ(content(recorded), (ListeningContent{recordedListen, recordedListen}));
    // A live relay, a URL of another server and a TV without a URL all give no content.
    EXPECT_EQ(content(live), std::nullopt);
    EXPECT_EQ(content("http://10.0.0.1:8200/video/1"), std::nullopt);
    EXPECT_EQ(content(std::nullopt), std::nullopt);

    // Another audio track chosen for the file names another sound.
    const auto file = *server.videos().fileURL(videoURL(clip));
    const auto header = server.trackServing().audioTrack(file).first;
    ASSERT_TRUE(header && header->audioTracks().size() == 2);
    TrackChoice second;
    // The choice is saved as a key made from the track as the server itself read it, which lets
    // the server find the same track again when it names the sound.
    second.audio = TrackKey(header->audioTracks()[1]);
    choices.save(second, TrackScope::file, file);
    EXPECT_EQ(content(videoURL(clip))->id, listenURL(clip) + "#3");
}

TEST_F(TelevisionListeningSourceTest, AFullSnapshotReadsTheStateAndAPositionSnapshotKeepsIt) {
    const auto listen = source();
    den->setTransport("TRANSITIONING");
    // The TV is already TRANSITIONING, yet the count below shows that its transport state was
    // never asked for. So `opening` is the value a new source starts with.
    auto snapshot = run(listen->snapshot(false));
    EXPECT_EQ(snapshot.state, ListeningState::opening);
    EXPECT_EQ(snapshot.content, (ListeningContent{listenURL(1) + "#first", listenURL(1)}));
    ASSERT_TRUE(snapshot.sample);
    EXPECT_EQ(den->count("GetTransportInfo"), 0u);

    EXPECT_EQ(run(listen->snapshot(true)).state, ListeningState::opening);
    den->setTransport("NO_MEDIA_PRESENT");
    EXPECT_EQ(run(listen->snapshot(true)).state, ListeningState::stopped);
    den->setTransport("PLAYING");
    // The TV plays again, but a position snapshot repeats `stopped` from the last full one. Only
    // the full snapshot on the next line picks up the change.
    EXPECT_EQ(run(listen->snapshot(false)).state, ListeningState::stopped);
    EXPECT_EQ(run(listen->snapshot(true)).state, ListeningState::playing);

    // A refused state keeps the last one; a refused position fails the snapshot.
    den->setTransport("PAUSED_PLAYBACK");
    den->refuse({"GetTransportInfo"});
    snapshot = run(listen->snapshot(true));
    // The TV is paused by now; `playing` is left from the last full snapshot that succeeded.
    EXPECT_EQ(snapshot.state, ListeningState::playing);
    EXPECT_TRUE(snapshot.content && snapshot.sample);
    den->refuse({"GetPositionInfo"});
    EXPECT_THROW(run(listen->snapshot(false)), std::exception);
}

TEST_F(TelevisionListeningSourceTest, StartingTwiceJoinsAndSilencesOnce) {
    // With null trackers there is nothing to join, so starting reports false and the TV has no
    // listener.
    EXPECT_FALSE(run(source()->start()));
    EXPECT_EQ(listeners(tv), 0u);

    const auto listen = source(true);
    EXPECT_TRUE(run(listen->start()));
    EXPECT_EQ(den->level(), 0);
    EXPECT_TRUE(run(listen->start()));
    EXPECT_EQ(listeners(tv), 1u);
    // The volume is read once, at the first start. Reading it again at the second would find the
    // silenced level 0 and lose the 35 that stopping has to restore.
    EXPECT_EQ(den->count("GetVolume"), 1u);

    run(listen->stop());
    EXPECT_EQ(listeners(tv), 0u);
    EXPECT_EQ(den->soundChanges(), (std::vector<std::string>{"SetVolume 0", "SetVolume 35"}));
    // A source whose trackers were stopped meanwhile has nothing left to leave.
    EXPECT_TRUE(run(listen->start()));
    run(trackers->stopAll());
    run(listen->stop());
    // The second round adds its own silencing and restoring to the first two changes, which makes
    // four. The restoring comes from `stopAll`, and the late `stop()` must not add a fifth.
    EXPECT_EQ(den->soundChanges().size(), 4u);
}

TEST(TelevisionListeningStates, FollowTheTransportState) {
    using State = TelevisionPlaybackState;
    // Seven playback states fold into four: loading and unknown count as opening, while idle and
    // unavailable count as stopped.
    const std::pair<State, ListeningState> cases[] = {
        {State::playing, ListeningState::playing},    {State::paused, ListeningState::paused},
        {State::stopped, ListeningState::stopped},    {State::loading, ListeningState::opening},
        {State::idle, ListeningState::stopped},       {State::unknown, ListeningState::opening},
        {State::unavailable, ListeningState::stopped}};
    for (const auto& [state, listening] : cases)
        EXPECT_EQ(TelevisionListeningSource::listeningState(state), listening) << rawValue(state);
}

TEST_F(TelevisionListeningSourceTest, TheSoundOfAURLIsTheServedFileOrTheRecordedRelaysLink) {
    const auto [recorded, live] = relays();
    const auto sound = resolveListeningSound(server, videoURL(1));
    ASSERT_TRUE(sound);
    const auto& file = std::get<ListeningSound::File>(sound->source);
    EXPECT_EQ(file.url, folder / "library" / "A.mkv");
    // Neither a track list nor a chosen track comes with this file, in line with the "#first"
    // identifier it gets above.
    EXPECT_FALSE(file.tracks || file.track);
    const auto relayed = resolveListeningSound(server, recorded);
    ASSERT_TRUE(relayed);
    // The sound comes from the playlist's own link, not from the address the relay was created
    // with.
    EXPECT_EQ(std::get<ListeningSound::Stream>(relayed->source).link, "https://o/low.m3u8");
    // The same three kinds of URL that give a source no content have no sound either.
    EXPECT_FALSE(resolveListeningSound(server, live));
    EXPECT_FALSE(resolveListeningSound(server, "http://10.0.0.1:8200/video/1"));
    EXPECT_FALSE(resolveListeningSound(server, std::nullopt));
}

}  // namespace
}  // namespace vistagon
