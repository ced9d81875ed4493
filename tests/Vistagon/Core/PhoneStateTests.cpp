// What phones read of the television model: every TV's state, the library and the tracks of what a TV plays.
#include <gtest/gtest.h>

#include "Platform/Defaults.h"
#include "Platform/Paths.h"
#include "Platform/Text.h"
#include "RemoteProtocol/RemoteCoding.h"
#include "RemoteProtocol/RemoteError.h"
#include "RemoteProtocol/RemoteLibrary.h"
#include "RemoteProtocol/RemoteState.h"
#include "Vistagon/Core/PhoneRemote.h"
#include "VistagonServer/Library/LibraryFolders.h"
#include "VistagonServer/Media/TelevisionCapabilities.h"
#include "tests/Vistagon/Core/PhoneModelFixture.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;
using PlaybackState = remote::RemotePlayback::State;

// Adds a lookup by television to the model fixture, so that a test can pick one entry out of the
// reported state.
class PhoneStateTest : public test::PhoneModelTest {
protected:
    // The result refers into the given state. A caller that passes a temporary must copy what it
    // needs within the same statement; one that keeps a reference must keep the state too.
    const remote::RemoteTelevision& phoneTelevision(const remote::RemoteState& state, const Television& television) {
        for (const auto& entry : state.televisions)
            if (entry.id == television.key())
                return entry;
        ADD_FAILURE() << "no " << television.key();
        // The function must return something after the failure, and front() needs at least one
        // television.
        return state.televisions.front();
    }
};

TEST_F(PhoneStateTest, EveryListedTelevisionIsReportedWithWhatItsLastSampleSays) {
    // Position, duration and title are the same in every sample, so only the state and the media
    // address can make the cases differ.
    const auto sample = [](TelevisionPlaybackState state, std::optional<std::string> media) {
        return TelevisionPlayback{state, std::move(media), 30, 90, "The TV's title"};
    };
    struct Case {
        std::string name;
        std::optional<TelevisionPlayback> sample;
        bool missing;
        bool available;
        std::optional<PlaybackState> playback;
    };
    // The two stopped cases differ only in the media address: without one there is no playback to
    // report. Missing and Asleep are both unavailable, the first by the set of missing
    // televisions, the second by its sample.
    const std::vector<Case> cases{
        {"Stopped empty", sample(TelevisionPlaybackState::stopped, std::nullopt), false, true, std::nullopt},
        {"Stopped", sample(TelevisionPlaybackState::stopped, "http://10.0.0.9/a.mp4"), false, true,
         PlaybackState::stopped},
        {"Loading", sample(TelevisionPlaybackState::loading, "http://10.0.0.9/a.mp4"), false, true,
         PlaybackState::loading},
        {"Idle", sample(TelevisionPlaybackState::idle, std::nullopt), false, true, std::nullopt},
        {"Missing", std::nullopt, true, false, std::nullopt},
        {"Asleep", sample(TelevisionPlaybackState::unavailable, std::nullopt), false, false, std::nullopt},
    };
    std::vector<Television> listed;
    std::map<std::string, TelevisionPlayback> samples;
    std::set<std::string> missing;
    for (const auto& entry : cases) {
        const auto host = "10.0.0." + std::to_string(10 + listed.size());
        listed.push_back(Television::simulated(entry.name, "uuid:" + entry.name, host, nullptr));
        // Samples are kept by control address, while the missing set below holds keys. Mixing the
        // two up would match no television.
        if (entry.sample)
            samples[listed.back().controlURL] = *entry.sample;
        if (entry.missing)
            missing.insert(listed.back().key());
    }
    model.televisions.set(listed);
    model.playbackByDevice.set(samples);
    model.missingTelevisions.set(missing);
    const auto sampled = harness.clock.wallNow() - 3s;
    // Only the second television gets a time for its sample. The third has none, so its playback
    // must carry the clock's current time.
    model.sampledAt.set({{listed[1].controlURL, sampled}});
    const auto timer = harness.clock.wallNow() + 10min;
    // One timer of each kind, so that both forms are seen to reach the phone's state.
    model.sleepTimers.set(
        {{listed[0].controlURL, SleepTimer::at(timer)}, {listed[1].controlURL, SleepTimer::endOfVideo()}});
    model.volumeByDevice.set({{listed[1].controlURL, {30, true}}});

    const auto state = model.remoteState();
    // The sizes must agree before the loop, which pairs cases and reported televisions by index
    // and so also checks their order.
    ASSERT_EQ(state.televisions.size(), cases.size());
    EXPECT_EQ(state.libraryRevision, remote().libraryRevision.get());
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const auto& reported = state.televisions[index];
        EXPECT_EQ(reported.id, listed[index].key());
        EXPECT_EQ(reported.name, cases[index].name);
        EXPECT_EQ(reported.available, cases[index].available) << cases[index].name;
        // Comparing optional states covers the cases without playback too, and never reads a
        // playback that is not there.
        EXPECT_EQ(reported.playback ? std::optional(reported.playback->state) : std::nullopt, cases[index].playback)
            << cases[index].name;
    }
    const auto& stopped = state.televisions[1];
    EXPECT_EQ(stopped.playback->title, "The TV's title");
    EXPECT_EQ(stopped.playback->position, 30.0);
    EXPECT_EQ(stopped.playback->sampledAt, sampled);
    EXPECT_EQ(state.televisions[2].playback->sampledAt, harness.clock.wallNow());
    EXPECT_EQ(stopped.volume, (remote::RemoteVolume{30, true}));
    EXPECT_EQ(stopped.sleepTimer, remote::RemoteSleepTimer::endOfVideo());
    EXPECT_EQ(state.televisions[0].sleepTimer, remote::RemoteSleepTimer::at(timer));
    // No volume is known for this television, and that is reported as absent and not as 0.
    EXPECT_FALSE(state.televisions[0].volume.has_value());
}

TEST_F(PhoneStateTest, APlayedLibraryVideoIsNamedByItsIdADroppedOneOnlyAsVideoAndTheQueueByWhatPhonesCanName) {
    const auto film = video("Show.S01E02.mkv");
    const auto unpublished = video("Private.mkv");
    // The byte e9 is é in Latin-1 but not valid UTF-8 in this place, as a file name on disk may
    // well be.
    const auto latin1 = video(std::string("Caf\xe9.S02E01.mkv"));
    const auto dropped = video("Dropped.mkv");
    // Only these two files are published. The other two exist on disk but have no id that a phone
    // could use.
    remote().publishLibrary({film, latin1});
    // The id exists only after publishLibrary(), so the order of these two lines matters.
    const auto id = *remote().mediaID(film);

    run(model.playFile(film, tv));
    // The state reports what the last sample says, so a sample has to follow each start of a
    // video.
    sample();
    auto playing = phoneTelevision(model.remoteState(), tv).playback;
    ASSERT_TRUE(playing.has_value());
    EXPECT_EQ(playing->state, PlaybackState::playing);
    EXPECT_EQ(playing->videoID, id);
    EXPECT_EQ(playing->title, "Show.S01E02");
    EXPECT_FALSE(playing->hasTracks);

    run(model.playFile(dropped, tv));
    sample();
    playing = phoneTelevision(model.remoteState(), tv).playback;
    // An unpublished file has no id, and its title is just "Video", so its file name does not
    // reach the phone.
    EXPECT_EQ(playing->videoID, std::nullopt);
    EXPECT_EQ(playing->title, "Video");

    model.videoQueues.modify([&](UpNextQueues& queues) {
        // Three files go in and two come out: the unpublished one in the middle is left out
        // without a gap.
        queues.setQueue({film, unpublished, latin1}, tv.controlURL);
    });
    // The state is kept in a variable because the queue below is a reference into it.
    const auto state = model.remoteState();
    const auto& queue = phoneTelevision(state, tv).queue;
    ASSERT_EQ(queue.size(), 2u);
    // The file name Show.S01E02.mkv is split into the title "Show" and the episode "S01E02".
    EXPECT_EQ(queue[0], (remote::RemoteQueueItem{id, "Show", "S01E02"}));
    // A Latin-1 name reaches phones as valid UTF-8, and the whole state still encodes.
    EXPECT_EQ(queue[1].title, "Caf\xef\xbf\xbd");
    EXPECT_TRUE(text::isValidUTF8(queue[1].title));
    EXPECT_NO_THROW(remote::RemoteCoding::encode(state));
}

TEST_F(PhoneStateTest, APhotoOfAQueueIsReportedByItsPlaceAndPlaysOnlyWhileTheSlideshowRunsOnThatTelevision) {
    std::vector<std::filesystem::path> photos;
    for (int index = 0; index < 5; ++index)
        photos.push_back(photo("p" + std::to_string(index) + ".jpg"));
    run(model.enqueueVideos(photos, tv));
    // The index counts from 0 and the title from 1, so index 2 reads "Photo 3 of 5".
    model.photoQueues.modify([&](auto& queues) { queues[tv.controlURL].index = 2; });
    sample();
    auto playback = phoneTelevision(model.remoteState(), tv).playback;
    ASSERT_TRUE(playback.has_value());
    EXPECT_EQ(playback->title, "Photo 3 of 5");
    // The photo is on the screen but no slideshow runs, which counts as paused.
    EXPECT_EQ(playback->state, PlaybackState::paused);
    // A photo has no id, position, duration or tracks; one of them being present is enough to
    // fail.
    EXPECT_FALSE(playback->videoID || playback->position || playback->duration || playback->hasTracks);
    model.slideshow.set({tv.controlURL, 5});
    // No new sample is taken: the state follows the slideshow at the time of the call.
    EXPECT_EQ(phoneTelevision(model.remoteState(), tv).playback->state, PlaybackState::playing);
}

TEST_F(PhoneStateTest, TheLibraryCarriesFoldersProgressWhatToContinueAndTheRememberedStreams) {
    const auto root = harness.folder / "library";
    // Two files lie two folders deep and two directly in the root, so that both kinds of subfolder
    // answer are covered.
    const auto watched = video("Show/S1/Show.S01E01.mkv");
    const auto half = video("Show/S1/Show.S01E02.mkv");
    const auto over = video("Film.mkv");
    const auto fresh = video("Other.mkv");
    model.libraryGroups.set({LibraryGroup(root, "Films", {watched, half, over, fresh})});
    // A position of 1800 in 3600 is the progress of 0.5 expected below.
    harness.history->record(TelevisionPlayback{TelevisionPlaybackState::playing, std::nullopt, 1800, 3600, {}},
                            VideoURL::file(half), 0);
    // Here the position lies past the duration, so the answer is also built with such an entry in
    // the history.
    harness.history->record(TelevisionPlayback{TelevisionPlaybackState::playing, std::nullopt, 5000, 4000, {}},
                            VideoURL::file(over), 0);
    // Marked as watched without ever being played, so it must come back as watched and without
    // progress.
    harness.history->setWatched(true, VideoURL::file(watched));
    harness.streams->record("https://example.com/live.m3u8", "Live", harness.clock.wallNow());

    const auto library = run(model.remoteLibrary());
    ASSERT_EQ(library.folders.size(), 1u);
    const auto& folder = library.folders.front();
    EXPECT_EQ(folder.id, PhoneRemote::fileID(root));
    EXPECT_EQ(folder.name, "Films");
    std::map<std::string, remote::RemoteVideo> videos;
    // The key joins title and episode, as in "ShowS01E01" or plain "Film", so the checks do not
    // depend on the order of the videos.
    for (const auto& entry : folder.videos)
        videos[entry.title + entry.episode.value_or("")] = entry;
    // Four keys prove that no two videos fell together. It also has to hold first because the []
    // of a map would add an empty entry for a missing key.
    ASSERT_EQ(videos.size(), 4u);
    EXPECT_TRUE(videos["ShowS01E01"].watched);
    EXPECT_EQ(videos["ShowS01E01"].progress, std::nullopt);
    // The subfolder is the path from the root to the file's folder; a file in the root itself has
    // none.
    EXPECT_EQ(videos["ShowS01E01"].subfolder, "Show/S1");
    EXPECT_EQ(videos["ShowS01E02"].progress, 0.5);
    EXPECT_EQ(videos["ShowS01E02"].duration, 3600.0);
    // The id is made from the canonical path, so the expected one has to be made the same way.
    EXPECT_EQ(videos["ShowS01E02"].id, PhoneRemote::videoID(Paths::canonicalPath(half)));
    EXPECT_EQ(videos["Film"].subfolder, std::nullopt);
    EXPECT_EQ(videos["Other"].progress, std::nullopt);
    EXPECT_FALSE(videos["Other"].watched);
    EXPECT_FALSE(library.continueWatching.empty());
    // The list holds ids and not titles, here one with the prefix of a video.
    EXPECT_EQ(library.continueWatching.front().substr(0, 2), "v-");
    ASSERT_EQ(library.streams.size(), 1u);
    EXPECT_EQ(library.streams.front().id, PhoneRemote::streamID("https://example.com/live.m3u8"));
    EXPECT_EQ(library.streams.front().title, "Live");
    EXPECT_EQ(library.revision, remote().libraryRevision.get());
}

TEST_F(PhoneStateTest, WithoutLoadedGroupsTheLibraryIsScannedFromTheFolderSettingForThisAnswerAlone) {
    const auto root = harness.folder / "scanned";
    test::writeFile(root / "Film.mkv", "video");
    // The folder is known only from this setting, as no groups were loaded into the model.
    harness.defaults->setString(LibraryFolders::storageKey, LibraryFolders::json({root}));
    const auto library = run(model.remoteLibrary());
    ASSERT_EQ(library.folders.size(), 1u);
    ASSERT_EQ(library.folders.front().videos.size(), 1u);
    EXPECT_EQ(library.folders.front().videos.front().title, "Film");
    // The scan serves the answer only and must not fill the model's own groups.
    EXPECT_TRUE(model.libraryGroups->empty());
}

TEST_F(PhoneStateTest, TracksAnswerOnlyForALibraryVideoOfAKnownTelevision) {
    const auto film = video("Film.mkv");
    remote().publishLibrary({film});
    // Turns the thrown error into a value: empty means that the tracks were answered.
    const auto reason = [&](const std::string& television) {
        try {
            model.remoteTracks(television);
        } catch (const remote::RemoteError& error) {
            return std::optional(error.reason());
        }
        return std::optional<remote::RemoteError::Reason>();
    };
    // An unknown television is told apart from a known one that plays nothing, which the next line
    // asks about.
    EXPECT_EQ(reason("udn:nowhere"), remote::RemoteError::Reason::unknownTelevision);
    EXPECT_EQ(reason(tv.key()), remote::RemoteError::Reason::notPlayingLibraryVideo);
    // This video does play but was never published, so the answer is the same as for no video at
    // all.
    run(model.playFile(video("Dropped.mkv"), tv));
    sample();
    EXPECT_EQ(reason(tv.key()), remote::RemoteError::Reason::notPlayingLibraryVideo);
    // The same television answers as soon as a published film plays on it.
    run(model.playFile(film, tv));
    sample();
    EXPECT_EQ(reason(tv.key()), std::nullopt);
    EXPECT_EQ(model.remoteTracks(tv.key()).folderName, "library");
}

using PhoneTracksTest = PhoneStateTest;

TEST_F(PhoneTracksTest, DTSPlaysOnlyOnATelevisionThatSaysSoAndTrueHDNowhere) {
    // The checks rely on the order of the film's sounds: the first plays anywhere, the second is
    // DTS and the third TrueHD.
    const auto film = threeSoundFilm();
    run(model.playFile(film, tv));
    sample();
    for (const bool playsDTS : {false, true}) {
        // The film is not started again between the rounds, so the saved capability has to be read
        // anew for each answer.
        TelevisionCapabilities::save({playsDTS, false}, tv.key(), *harness.defaults);
        const auto tracks = model.remoteTracks(tv.key());
        // The tracks are read by index below, so a wrong count must end the test here.
        ASSERT_EQ(tracks.audio.size(), 3u);
        EXPECT_TRUE(tracks.audio[0].playable);
        EXPECT_EQ(tracks.audio[1].playable, playsDTS) << tracks.audio[1].format;
        EXPECT_FALSE(tracks.audio[2].playable) << tracks.audio[2].format;
        // Nothing was chosen for this film, so the subtitles are automatic and the scope is the
        // video.
        EXPECT_EQ(tracks.selectedSubtitles, remote::RemoteSubtitleChoice::automatic());
        EXPECT_EQ(tracks.scope, remote::RemoteTrackScope::video);
    }
    // The counterpart of the plain film in the earlier test, which reports no tracks.
    EXPECT_TRUE(phoneTelevision(model.remoteState(), tv).playback->hasTracks);
}

}  // namespace
}  // namespace vistagon
