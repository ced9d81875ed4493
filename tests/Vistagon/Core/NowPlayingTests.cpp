// The target TV, the Now Playing snapshot and what it gives the tray; the media keys and the tray's volume actions;
// the installation of both handler sets.
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Vistagon/Core/MenuBarModel.h"
#include "VistagonServer/Simulator/SimulatedRenderer.h"
#include "tests/Vistagon/Core/ModelPlaybackFixture.h"
#include "tests/Vistagon/Core/VolumeRenderingControl.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;
using State = TelevisionPlaybackState;

/// A video URL of this computer's media server, which the harness fixes at 127.0.0.1.
constexpr const char* localVideo = "http://127.0.0.1:8200/video/4";

// The defaults describe a 600 second film at second 42, served from this computer, so a test
// passes just the fields it varies. The state has no default, because it decides whether the
// sample leads to a snapshot at all.
TelevisionPlayback sample(State state, std::optional<std::string> media = localVideo,
                          std::optional<std::string> title = "Film", std::optional<std::int64_t> position = 42,
                          std::optional<std::int64_t> duration = 600) {
    // The braces follow the member order of the struct, where the title comes last, not the order
    // of the parameters. Position and duration have the same type, so swapping them would still
    // compile.
    return {state, std::move(media), position, duration, std::move(title)};
}

/// A model whose TVs and samples a test sets directly; its media server address is fixed, and it writes a tray.
class NowPlayingFieldsTest : public testing::Test {
protected:
    // The harness first builds a model of its own, which is then replaced by one with the same
    // storage settings and services that also name the tray. The services point into the harness,
    // so the harness has to be complete before this body runs.
    NowPlayingFieldsTest() : harness(options()) {
        TelevisionsModel::Services services{harness.mainExecutor(), harness.io.get_executor(), &harness.pool,
                                            &harness.clock, &harness.reports};
        services.menuBar = &menuBar;
        // The loops run without a search: nothing goes to the network.
        auto storage = harness.model->storage;
        // This changes a copy of the settings, so it has to happen before the new model is built
        // from it. The old model is still alive while the new one is constructed and goes away
        // with the assignment.
        storage.searchesTelevisions = false;
        harness.model = std::make_unique<TelevisionsModel>(storage, services);
    }

    // Static, because it is called in the initializer list before the harness exists. The address
    // and port equal those in localVideo, which is how that link counts as this computer's own
    // without a running server.
    static test::ModelHarness::Options options() {
        test::ModelHarness::Options options;
        options.server = TelevisionsModel::Storage::Endpoint{"127.0.0.1", 8200};
        return options;
    }

    // Goes through the harness on each call, so it reaches the model that the constructor put in
    // place of the first one.
    TelevisionsModel& current() { return *harness.model; }

    // Stores the sample under the TV's control URL and replaces an earlier one. The time of the
    // sample lives in a table of its own and is not touched, so a test that cares about it sets
    // sampledAt as well.
    void plays(const Television& television, TelevisionPlayback playback) {
        current().playbackByDevice.modify(
            [&](auto& table) { table.insert_or_assign(television.controlURL, playback); });
    }

    // Reduces the snapshot to the TV it was taken from; no snapshot gives nullopt, so both
    // outcomes compare in one expectation.
    std::optional<std::string> snapshotDevice() {
        const auto item = current().nowPlayingSnapshot();
        return item ? std::optional(item->device) : std::nullopt;
    }

    // Declared before the harness and therefore destroyed after it: the model inside the harness
    // keeps a pointer to this tray.
    MenuBarModel menuBar;
    test::ModelHarness harness;
    // Different identities and addresses keep the keys and control URLs of the two apart. Neither
    // is known to the model until a test puts it in the list.
    Television den = Television::simulated("Den", "uuid:den", "127.0.0.2", nullptr);
    Television attic = Television::simulated("Attic", "uuid:attic", "127.0.0.3", nullptr);
};

TEST_F(NowPlayingFieldsTest, TheTargetIsTheOnlyReachableTelevisionElseThePointedOne) {
    // Missing TVs are named by key, while the pointer and the expected target are control URLs.
    struct Case {
        std::set<std::string> missing;
        std::optional<std::string> pointed;
        std::optional<std::string> target;
    };
    const std::vector<Case> cases{
        // One reachable TV is the target whatever the pointer says.
        {{attic.key()}, attic.controlURL, den.controlURL},
        {{attic.key()}, std::nullopt, den.controlURL},
        {{}, std::nullopt, std::nullopt},
        {{}, attic.controlURL, attic.controlURL},
        // A pointer at a missing TV, or at no listed TV, decides nothing.
        {{attic.key(), "udn:uuid:other"}, std::nullopt, den.controlURL},
        {{}, std::string("http://127.0.0.9:7676/smp_17_"), std::nullopt},
        {{den.key(), attic.key()}, den.controlURL, std::nullopt},
    };
    // The list stays the same for the whole table. Each round overwrites both the missing set and
    // the pointer, so no case depends on the one before it.
    current().televisions.set({den, attic});
    for (const auto& [missing, pointed, target] : cases) {
        current().missingTelevisions.set(missing);
        current().pointedDevice.set(pointed);
        const auto chosen = current().targetTelevision();
        EXPECT_EQ(chosen ? std::optional(chosen->controlURL) : std::nullopt, target)
            << "pointed " << pointed.value_or("none") << ", " << missing.size() << " missing";
    }
}

TEST_F(NowPlayingFieldsTest, APausedVideoGivesItsSampleAndASnapshotItsFields) {
    current().televisions.set({den});
    // Three seconds in the past, so that the recorded time of the sample cannot be mistaken for
    // the time at which the snapshot is made.
    const auto sampledAt = harness.clock.wallNow() - 3s;
    current().sampledAt.set({{den.controlURL, sampledAt}});
    plays(den, sample(State::paused));
    const auto item = current().nowPlayingSnapshot();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->device, den.controlURL);
    EXPECT_EQ(item->title, "Film");
    EXPECT_EQ(item->duration, 600);
    EXPECT_EQ(item->position, 42);
    EXPECT_EQ(item->sampledAt, sampledAt);
    EXPECT_FALSE(item->playing);
    // Without a running server nothing is known of the file: the artwork comes from the link.
    EXPECT_EQ(item->artworkSource, VideoURL::link(localVideo));
    EXPECT_TRUE(item->seekable);
    // The test loads no library and queues nothing, so there is no file to go back or on to.
    EXPECT_FALSE(item->hasPrevious);
    EXPECT_FALSE(item->hasNext);

    // No position counts as 0; no duration, or one of 0, is not seekable.
    for (const auto duration : {std::optional<std::int64_t>(), std::optional<std::int64_t>(0)}) {
        plays(den, sample(State::playing, localVideo, "Film", std::nullopt, duration));
        const auto playing = current().nowPlayingSnapshot();
        ASSERT_TRUE(playing);
        EXPECT_TRUE(playing->playing);
        EXPECT_EQ(playing->position, 0);
        EXPECT_FALSE(playing->seekable);
    }
    // Without a time of the sample, the snapshot's own.
    current().sampledAt.set({});
    // The playback entry is still there; just its time is gone. The exact comparison relies on the
    // harness clock standing still between the two readings.
    EXPECT_EQ(current().nowPlayingSnapshot()->sampledAt, harness.clock.wallNow());
}

TEST_F(NowPlayingFieldsTest, OnlyAVideoFromThisComputerThatPlaysOrPausesGivesASnapshot) {
    current().televisions.set({den});
    // Each entry breaks one condition and leaves the other defaults in order: first the state,
    // then the host, the path or the presence of the link, and last the title. A failure therefore
    // points at a single rule.
    const std::vector<TelevisionPlayback> none{
        sample(State::stopped),
        sample(State::loading),
        sample(State::idle),
        sample(State::unknown),
        sample(State::unavailable),
        // Another source: not one of this computer's video URLs.
        sample(State::playing, "http://10.0.0.9:8200/video/4"),
        sample(State::playing, "http://127.0.0.1:8200/photo/4"),
        sample(State::playing, std::nullopt),
        // Nothing to call it.
        sample(State::playing, localVideo, std::nullopt),
    };
    for (const auto& playback : none) {
        plays(den, playback);
        EXPECT_EQ(current().nowPlayingSnapshot(), std::nullopt)
            << rawValue(playback.state) << " " << playback.mediaURL.value_or("none");
    }
}

TEST_F(NowPlayingFieldsTest, TheTargetComesFirstElseTheFirstTelevisionThatPlaysFromHere) {
    // With two reachable TVs and no pointer there is no target, so the choice falls to the search
    // through the list.
    current().televisions.set({den, attic});
    plays(den, sample(State::playing, "http://10.0.0.9/film.mp4"));
    plays(attic, sample(State::playing));
    // Den is first in the list but its link has another host, so the search passes over it and
    // reaches Attic.
    EXPECT_EQ(snapshotDevice(), attic.controlURL);
    // Both play from here: the pointed TV first, else list order.
    plays(den, sample(State::paused));
    // Den is paused and Attic plays, yet Den wins: a paused video counts as much as a playing one,
    // and the order of the list decides.
    EXPECT_EQ(snapshotDevice(), den.controlURL);
    current().pointedDevice.set(attic.controlURL);
    EXPECT_EQ(snapshotDevice(), attic.controlURL);
}

TEST_F(NowPlayingFieldsTest, TheTrayFollowsTheSnapshotAndIsEmptyWithoutOne) {
    // The fake TV has a prefix in its name to show that the tray gets the name without it: "[TV]
    // Living Room" becomes "Living Room".
    test::VolumeRenderingControl control("127.0.0.4", "[TV] Living Room");
    const auto loud = control.television();
    current().televisions.set({loud});
    plays(loud, sample(State::playing));
    const auto timer = SleepTimer::endOfVideo();
    // Sleep timers and volumes are looked up by control URL, like the playback samples. The volume
    // entry holds level 35 and muted, the two values expected in the tray below.
    current().sleepTimers.set({{loud.controlURL, timer}});
    current().volumeByDevice.set({{loud.controlURL, {35, true}}});
    // No loops run in this test, so the changes above reach Now Playing and the tray through this
    // direct call.
    current().updateNowPlaying();
    EXPECT_EQ(menuBar.item.get(), current().nowPlayingSnapshot());
    EXPECT_EQ(current().nowPlaying.item.get(), menuBar.item.get());
    EXPECT_EQ(menuBar.televisionName.get(), "Living Room");
    EXPECT_TRUE(menuBar.supportsVolume.get());
    EXPECT_EQ(menuBar.volumeLevel.get(), 35);
    EXPECT_TRUE(menuBar.muted.get());
    EXPECT_EQ(menuBar.sleepTimer.get(), timer);

    // The volume and sleep timer tables keep their entries. The tray must come out empty because
    // the snapshot is gone, not because the data is.
    plays(loud, sample(State::stopped));
    current().updateNowPlaying();
    EXPECT_EQ(menuBar.item.get(), std::nullopt);
    EXPECT_EQ(current().nowPlaying.item.get(), std::nullopt);
    EXPECT_EQ(menuBar.televisionName.get(), "");
    EXPECT_FALSE(menuBar.supportsVolume.get());
    EXPECT_EQ(menuBar.volumeLevel.get(), std::nullopt);
    EXPECT_FALSE(menuBar.muted.get());
    EXPECT_EQ(menuBar.sleepTimer.get(), std::nullopt);
}

// The watcher keeps Now Playing current with one check per burst of changes.
TEST_F(NowPlayingFieldsTest, TheWatcherFillsNowPlayingAtOnceAndFollowsItsFields) {
    current().televisions.set({den});
    plays(den, sample(State::playing));
    // From here on the test makes no direct call to update; settling gives the watcher its chance
    // to run.
    current().startLoops();
    harness.settle();
    ASSERT_TRUE(current().nowPlaying.item.get());
    EXPECT_EQ(current().nowPlaying.item.get()->position, 42);
    plays(den, sample(State::playing, localVideo, "Film", 50));
    // The new position and its time are two changes before one settle, as when a real sample
    // arrives. The item must show the end result, 50 instead of 42.
    current().sampledAt.set({{den.controlURL, harness.clock.wallNow()}});
    harness.settle();
    EXPECT_EQ(current().nowPlaying.item.get()->position, 50);
    plays(den, sample(State::stopped));
    harness.settle();
    EXPECT_EQ(current().nowPlaying.item.get(), std::nullopt);
    EXPECT_EQ(menuBar.item.get(), std::nullopt);
}

/// Playing library files through a running server on a TV in memory.
class NowPlayingLibraryTest : public test::ModelPlaybackTest {
protected:
    // Makes the files first and scans the folder afterwards, since the scan can find just what is
    // already there. The paths are kept in the order of the names, so files[1] belongs to the
    // second name.
    void library(const std::vector<std::string>& names) {
        for (const auto& name : names)
            files.push_back(video(name));
        model.libraryGroups.set(LibraryGroup::scan({harness.folder / "library"}));
    }

    // Starts the file, gives the TV a duration and then samples, in that order: the model learns
    // the duration from the sample. The sample() here is the fixture's own, not the free function
    // above. A failed assertion leaves this helper but not the test that called it.
    void playing(const std::filesystem::path& file, std::optional<std::int64_t> duration = 300) {
        ASSERT_EQ(run(model.playFile(file, tv)), RunResult::started) << model.error.get().value_or("");
        renderer.change([&](auto& state) { state.duration = duration; });
        sample();
    }

    /// Presses a key and waits until its task has ended.
    bool press(TelevisionsModel::MediaKey key) {
        const auto task = model.pressMediaKey(key);
        if (task)
            run(task->wait());
        // True means that a task was started, not that the TV received a command: play on a TV
        // that already plays returns true and sends nothing.
        return task.has_value();
    }

    std::vector<std::filesystem::path> files;
};

TEST_F(NowPlayingLibraryTest, ALibraryFileHasItsNeighboursAndUpNextMakesANextVideo) {
    library({"Show S01E01.mkv", "Show S01E02.mkv"});
    // The second of two files, so there is a neighbour before it and none after it.
    playing(files[1]);
    auto item = model.nowPlayingSnapshot();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->title, "Show S01E02");
    // The server that serves this link runs and knows the file behind it, so the artwork comes
    // from the file and not from the link.
    EXPECT_EQ(item->artworkSource, VideoURL::file(files[1]));
    EXPECT_TRUE(item->hasPrevious);
    EXPECT_FALSE(item->hasNext);
    // The queue belongs to this TV's control URL. One waiting file is enough for a next video,
    // although the folder has none after the current one.
    model.videoQueues.modify([&](UpNextQueues& queues) { queues.append({files[0]}, tv.controlURL); });
    EXPECT_TRUE(model.nowPlayingSnapshot()->hasNext);
}

TEST_F(NowPlayingLibraryTest, ALiveSlideshowIsNoVideo) {
    model.photoQueues.set(
        {{tv.controlURL, PhotoQueue{{PhotoSelection::file(photo("a.jpg")), PhotoSelection::file(photo("b.jpg"))}, 0}}});
    run(model.loadPhotoQueueItem(0, tv, true));
    sample();
    // These two checks make sure that the TV really plays and that its link is the slideshow's.
    // Otherwise the missing snapshot could merely mean that nothing was running.
    ASSERT_EQ(model.playbackByDevice->at(tv.controlURL).state, State::playing);
    ASSERT_TRUE(model.running.get()->server().isSlideshow(model.playbackByDevice->at(tv.controlURL).mediaURL));
    EXPECT_EQ(model.nowPlayingSnapshot(), std::nullopt);
}

TEST_F(NowPlayingLibraryTest, KeysDoNothingWithoutASnapshot) {
    // The library has a file but the TV plays nothing, so the keys have no item to act on: no
    // task, no action and no error.
    library({"Film.mkv"});
    for (const auto kind : {TelevisionsModel::MediaKey::Kind::play, TelevisionsModel::MediaKey::Kind::togglePlayPause,
                            TelevisionsModel::MediaKey::Kind::stop, TelevisionsModel::MediaKey::Kind::next})
        EXPECT_FALSE(press({kind}));
    EXPECT_TRUE(renderer.actions().empty());
    EXPECT_EQ(model.error.get(), std::nullopt);
}

TEST_F(NowPlayingLibraryTest, PlayAndPauseSendOnlyWhatChangesTheState) {
    library({"Film.mkv"});
    playing(files[0]);
    // Starting the video already sent actions, so the test counts from here. Play while playing
    // adds none, pause adds one, a second pause adds none and the toggle adds one: two in all.
    const auto before = renderer.actions().size();
    EXPECT_TRUE(press({TelevisionsModel::MediaKey::Kind::play}));
    EXPECT_EQ(renderer.actions().size(), before);
    EXPECT_TRUE(press({TelevisionsModel::MediaKey::Kind::pause}));
    EXPECT_EQ(renderer.actions().back(), "Pause");
    EXPECT_TRUE(press({TelevisionsModel::MediaKey::Kind::pause}));
    EXPECT_TRUE(press({TelevisionsModel::MediaKey::Kind::togglePlayPause}));
    EXPECT_EQ(renderer.actions().back(), "Play");
    EXPECT_EQ(renderer.actions().size(), before + 2);
    // Without a sample only a resume goes out.
    run(model.setPlaying(false, tv, std::nullopt));
    EXPECT_EQ(renderer.actions().size(), before + 2);
    run(model.setPlaying(true, tv, std::nullopt));
    EXPECT_EQ(renderer.actions().back(), "Play");
    EXPECT_EQ(harness.reports.of("feature").size(), 0u);
}

TEST_F(NowPlayingLibraryTest, ASeekIsClampedIntoTheVideoAndNeedsADuration) {
    library({"Film.mkv"});
    playing(files[0]);
    // The video lasts 300 seconds. 500 lands on 299, one second before the end, and -5 lands on 0.
    for (const auto& [asked, landed] : std::vector<std::pair<std::int64_t, std::int64_t>>{{500, 299}, {-5, 0}}) {
        EXPECT_TRUE(press({TelevisionsModel::MediaKey::Kind::seek, asked}));
        EXPECT_EQ(renderer.state().position, landed) << asked;
    }
    EXPECT_EQ(harness.reports.of("feature seek").back(), "feature seek nowPlaying");
    // The TV forgets the duration, and the sample that follows carries this to the model. The seek
    // then still starts a task but sends nothing, as there is no end to clamp to.
    renderer.change([](auto& state) { state.duration.reset(); });
    sample();
    const auto before = renderer.actions().size();
    EXPECT_TRUE(press({TelevisionsModel::MediaKey::Kind::seek, 10}));
    EXPECT_EQ(renderer.actions().size(), before);
}

TEST_F(NowPlayingLibraryTest, PreviousPlaysTheFileBeforeAndNothingAtTheStart) {
    library({"A.mkv", "B.mkv"});
    playing(files[0]);
    const auto before = renderer.actions().size();
    // The key is accepted because there is a snapshot, but A has no file before it, so the count
    // of actions stays the same.
    EXPECT_TRUE(press({TelevisionsModel::MediaKey::Kind::previous}));
    EXPECT_EQ(renderer.actions().size(), before);
    playing(files[1]);
    EXPECT_TRUE(press({TelevisionsModel::MediaKey::Kind::previous}));
    EXPECT_EQ(playedFile(), files[0]);
    EXPECT_EQ(harness.reports.of("starting").back(), "starting video " + files[0].string() + " Den nowPlaying");
    // Next: the folder's next file.
    sample();
    // The sample just taken makes A the current video for the model, so next leads back to B.
    EXPECT_TRUE(press({TelevisionsModel::MediaKey::Kind::next}));
    EXPECT_EQ(playedFile(), files[1]);
}

// Quick presses start one task each; the busy guard drops what comes while a command runs.
TEST_F(NowPlayingLibraryTest, KeysPressedDuringACommandAreLeftToTheGuards) {
    library({"Film.mkv"});
    playing(files[0]);
    const auto before = renderer.actions().size();
    // The three keys are pressed before the test lets any of their tasks finish, so the later two
    // meet the command of the first.
    const auto first = model.pressMediaKey({TelevisionsModel::MediaKey::Kind::togglePlayPause});
    const auto second = model.pressMediaKey({TelevisionsModel::MediaKey::Kind::togglePlayPause});
    const auto third = model.pressMediaKey({TelevisionsModel::MediaKey::Kind::stop});
    ASSERT_TRUE(first && second && third);
    EXPECT_FALSE(*first == *second);
    for (const auto& task : {*first, *second, *third})
        run(task.wait());
    // Just the first toggle gets through, as one Pause. The second toggle and the stop are dropped
    // without an error, and the model is not left busy.
    EXPECT_EQ(renderer.actions().size(), before + 1);
    EXPECT_EQ(renderer.actions().back(), "Pause");
    EXPECT_EQ(model.error.get(), std::nullopt);
    EXPECT_FALSE(model.busy.get());
}

TEST_F(NowPlayingLibraryTest, TwoSetsOfHandlersActAlike) {
    library({"Film.mkv"});
    playing(files[0]);
    model.nowPlaying.handlers = model.nowPlayingHandlers();
    auto tray = model.nowPlayingHandlers();
    // These calls hand back no task to wait for, so the test watches the last action that reached
    // the TV.
    const auto lastAction = [&](const std::string& action) {
        return harness.settleUntil([&] { return renderer.actions().back() == action; });
    };
    model.nowPlaying.handlers->togglePlayPause();
    EXPECT_TRUE(lastAction("Pause"));
    // The TV can have recorded the action while the command is still finishing. Without this wait
    // the busy guard could drop the next key.
    harness.settleUntil([&] { return !model.busy.get(); });
    tray.togglePlayPause();
    EXPECT_TRUE(lastAction("Play"));
    harness.settleUntil([&] { return !model.busy.get(); });
    // Each set holds only the model: dropping one leaves the other working.
    model.nowPlaying.handlers.reset();
    tray.stop();
    EXPECT_TRUE(lastAction("Stop"));
}

class TrayVolumeTest : public NowPlayingFieldsTest {
protected:
    // The base class has already connected the tray and the members below are ready, so the model
    // can be given the TV, a playing video and the handlers here.
    TrayVolumeTest() {
        current().televisions.set({loud});
        plays(loud, sample(State::playing));
        current().installNowPlayingHandlers();
    }

    // Has to stay before the TV, which is initialized from it.
    test::VolumeRenderingControl control;
    Television loud = control.television();
};

TEST_F(TrayVolumeTest, MuteWithoutAKnownVolumeMutesAndTheTrayShowsWhatWasReadBack) {
    ASSERT_TRUE(menuBar.handlers && menuBar.toggleMute && menuBar.changeVolume && menuBar.refreshVolume);
    EXPECT_FALSE(menuBar.openLibrary);
    // Nothing has told the model a volume yet. The mute goes out all the same, and the 50 and the
    // muted state checked below are read back from the TV.
    menuBar.toggleMute();
    harness.settle();
    EXPECT_EQ(control.sentMutes, std::vector<bool>{true});
    EXPECT_TRUE(menuBar.muted.get());
    EXPECT_EQ(menuBar.volumeLevel.get(), 50);
    menuBar.toggleMute();
    harness.settle();
    EXPECT_EQ(control.sentMutes, (std::vector<bool>{true, false}));
    EXPECT_FALSE(menuBar.muted.get());
    // 50 less 60 would be -10. The TV is sent one absolute level, clamped to 0.
    menuBar.changeVolume(-60);
    harness.settle();
    EXPECT_EQ(control.sent, std::vector<std::int64_t>{0});
    EXPECT_EQ(menuBar.volumeLevel.get(), 0);
    // The level changes on the TV behind the model's back; the tray shows it after a refresh.
    control.level = 12;
    menuBar.refreshVolume();
    harness.settle();
    EXPECT_EQ(menuBar.volumeLevel.get(), 12);
    // Four tray calls lead to three reports, matching the two mutes and the one change of volume.
    EXPECT_EQ(harness.reports.of("feature"), std::vector<std::string>(3, "feature volume window"));
}

TEST_F(TrayVolumeTest, ARefusedMuteIsReportedAndNothingHappensWithoutASnapshot) {
    // The TV refuses just the mute, so its volume can still be read and reaches the tray beside
    // the error.
    control.failing = {"SetMute"};
    menuBar.toggleMute();
    harness.settle();
    EXPECT_NE(current().error.get(), std::nullopt);
    EXPECT_EQ(menuBar.volumeLevel.get(), 50);

    plays(loud, sample(State::stopped));
    // Counted after the earlier reads. The tray's actions stay installed, but without a snapshot
    // they send nothing, not even a request for the volume.
    const auto before = control.actions().size();
    menuBar.changeVolume(1);
    menuBar.toggleMute();
    menuBar.refreshVolume();
    harness.settle();
    EXPECT_EQ(control.actions().size(), before);
}

}  // namespace
}  // namespace vistagon
