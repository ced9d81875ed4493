// A paired phone's commands on the television model: the checks that come before any work, the limits of their
// numbers, and what each does through the model's own operations.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Platform/Paths.h"
#include "RemoteProtocol/RemoteCommand.h"
#include "RemoteProtocol/RemoteError.h"
#include "Vistagon/Core/PhoneRemote.h"
#include "VistagonServer/Library/RecentStreams.h"
#include "VistagonServer/Media/TrackChoices.h"
#include "VistagonServer/Television/TelevisionSessions.h"
#include "tests/Vistagon/Core/PhoneModelFixture.h"
#include "tests/Vistagon/Core/VolumeRenderingControl.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;
using Reason = remote::RemoteError::Reason;
namespace command = remote::command;

// Sends commands to the television model as a paired phone would and checks three things: the
// refusal reason with its sentence, the actions that reached the fake renderer, and what the model
// and its stores hold afterwards. A refusal arrives as a thrown RemoteError, which send turns into
// an optional reason while keeping the sentence in lastMessage. Time comes from the harness clock,
// so waits and timers can be compared exactly. Tests that change the renderer directly call
// sample() before the next command, which works from the model's picture of the TV.
class PhoneCommandsTest : public test::PhoneModelTest {
protected:
    /// Runs the command as a phone sends it; the reason it was refused with, none when it succeeded.
    std::optional<Reason> send(remote::RemoteCommand::Value command, std::optional<Television> television = {}) {
        // Only a RemoteError counts as a refusal. Another exception leaves this method and fails
        // the test, so an unexpected error cannot pass for a reason.
        try {
            run(model.runRemoteCommand(remote::RemoteCommand{std::move(command)}, television.value_or(tv).key()));
            return std::nullopt;
        } catch (const remote::RemoteError& error) {
            // Written only on a refusal: after a success it still holds the sentence of an earlier
            // one, so check it right after a refused command.
            lastMessage = error.message();
            return error.reason();
        }
    }

    // Writes the sample straight into the model, under the control URL, and leaves the renderer as
    // it was. An empty action list afterwards therefore shows that the model held the command
    // back, not that the TV failed to take it.
    void unavailable(const Television& television) {
        model.playbackByDevice.modify([&](auto& samples) {
            samples[television.controlURL] =
                TelevisionPlayback{TelevisionPlaybackState::unavailable, std::nullopt, std::nullopt, std::nullopt, {}};
        });
    }

    // Dereferences the result unchecked, so the file must already have an id; the tests publish it
    // in the library first. The id outlives the file on disk, which the tests with a deleted file
    // rely on.
    std::string id(const std::filesystem::path& file) { return *remote().mediaID(file); }

    std::string lastMessage;
};

TEST_F(PhoneCommandsTest, TheTelevisionIsLookedUpFirstAndAnUnavailableOneTakesOnlyQueueAndTimerEdits) {
    // Busy on purpose: the answer below is still unknownTelevision, with the clock unmoved, which
    // proves that the lookup comes before the wait for a free model.
    model.busy.set(true);
    const auto before = harness.clock.now();
    EXPECT_EQ(send(command::Pause{}, Television::simulated("Attic", "uuid:attic", "10.0.0.9", nullptr)),
              Reason::unknownTelevision);
    EXPECT_EQ(lastMessage, "That TV is not on the network.");
    EXPECT_EQ(harness.clock.now(), before);
    model.busy.set(false);

    unavailable(tv);
    // Timer and queue edits change only what the model keeps, so they need no answer from the TV.
    // Pause does, and is refused.
    EXPECT_EQ(send(command::SetSleepTimer{30}), std::nullopt);
    EXPECT_TRUE(model.sleepTimers->contains(tv.controlURL));
    EXPECT_EQ(send(command::ClearQueue{}), std::nullopt);
    EXPECT_EQ(send(command::Pause{}), Reason::televisionUnavailable);
    EXPECT_EQ(lastMessage, "That TV is off or not answering.");
    EXPECT_TRUE(renderer.actions().empty());
}

TEST_F(PhoneCommandsTest, ABusyModelIsWaitedForUpToFiveSeconds) {
    model.busy.set(true);
    auto before = harness.clock.now();
    EXPECT_EQ(send(command::Stop{}), Reason::busy);
    EXPECT_EQ(lastMessage, "Vistagon is busy with another command. Try again.");
    // The wait runs on the harness clock, so the full five seconds can be measured without the
    // test taking that long.
    EXPECT_EQ(harness.clock.now() - before, 5s);
    EXPECT_TRUE(renderer.actions().empty());

    // Free after a second: the command runs then.
    harness.start([](test::ModelHarness& harness, TelevisionsModel& model) -> boost::asio::awaitable<void> {
        // The harness and the model come in as parameters, not captures. A coroutine keeps its
        // parameters in its own frame, while captures would live in the temporary lambda, which is
        // gone once the starting statement ends, before this sleep is over.
        co_await harness.clock.sleep(1s);
        model.busy.set(false);
    }(harness, model));
    before = harness.clock.now();
    EXPECT_EQ(send(command::Stop{}), std::nullopt);
    // The command goes on as soon as the model is free; it does not sit out the rest of the five
    // seconds.
    EXPECT_EQ(harness.clock.now() - before, 1s);
    EXPECT_EQ(renderer.actions().back(), "Stop");
    // Neither the refused Stop nor the one that ran is reported as a use of a feature, unlike the
    // volume, timer, queue and track commands in the tests below.
    EXPECT_EQ(harness.reports.of("feature").size(), 0u);
}

TEST_F(PhoneCommandsTest, SeekAndSkipAreClampedToWholeSecondsAndANumberThatIsNotFiniteIsRefused) {
    run(model.playFile(video("Film.mkv"), tv));
    // Paused: the model's estimate of the position does not move on with the clock.
    renderer.change([](auto& state) {
        // Far longer than the seek limit of 604'800 seconds, so the upper case below is cut by the
        // command's own limit and not by the length of the film.
        state.duration = 10'000'000;
        state.transport = "PAUSED_PLAYBACK";
    });
    sample();
    struct Case {
        double to;
        std::int64_t landed;
    };
    // Below zero lands on 0, and 1e9 lands on 604'800, which is 7 days of 86'400 seconds. 61.9
    // lands on 61: fractions are cut off, not rounded.
    for (const auto& [to, landed] : std::vector<Case>{{-5, 0}, {1e9, 604'800}, {61.9, 61}}) {
        EXPECT_EQ(send(command::Seek{to}), std::nullopt) << to;
        EXPECT_EQ(renderer.state().position, landed) << to;
    }
    // These need a check of their own before the clamp: NaN compares false with both limits, so a
    // plain clamp would let it through, and turning it into an integer is undefined.
    for (const auto bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(send(command::Seek{bad}), Reason::unsupportedVersion);
        EXPECT_EQ(lastMessage, "Seconds must be a finite number.");
        EXPECT_EQ(remote::httpStatus(Reason::unsupportedVersion), 400);
        EXPECT_EQ(send(command::Skip{bad}), Reason::unsupportedVersion);
    }
    EXPECT_EQ(send(command::Seek{100}), std::nullopt);
    EXPECT_EQ(send(command::Skip{90.7}), std::nullopt);
    // 100 plus 90: the .7 of the skip is dropped too. The sum is exact only because the paused
    // film stays at 100 between the two commands.
    EXPECT_EQ(renderer.state().position, 190);

    // A stream of unknown length cannot skip.
    renderer.change([](auto& state) { state.duration.reset(); });
    // Without a new sample the model would still hold the old duration and the skip would be
    // worked out from it.
    sample();
    EXPECT_EQ(send(command::Skip{10}), Reason::unknownDuration);
    EXPECT_EQ(lastMessage, "This video cannot skip because its length is unknown.");
}

TEST_F(PhoneCommandsTest, VolumeIsClampedAndOnlyForTelevisionsWithNetworkVolume) {
    test::VolumeRenderingControl control("127.0.0.4", "Attic");
    const auto attic = control.television();
    // The attic has to be in the model's list, or each command to it would end at the lookup with
    // unknownTelevision.
    model.televisions.set({tv, attic});
    EXPECT_EQ(send(command::SetVolume{150}, attic), std::nullopt);
    EXPECT_EQ(send(command::SetVolume{-3}, attic), std::nullopt);
    EXPECT_EQ(send(command::SetMuted{true}, attic), std::nullopt);
    // 150 went out as 100 and -3 as 0: the numbers are clamped before the request, so the TV gets
    // nothing outside 0 to 100.
    EXPECT_EQ(control.sent, (std::vector<std::int64_t>{100, 0}));
    EXPECT_EQ(control.sentMutes, (std::vector<bool>{true}));
    // Muting keeps the level set just before it, so the entry holds both the 0 and the mute.
    EXPECT_EQ(model.volumeByDevice->at(attic.controlURL), (TelevisionVolume{0, true}));
    EXPECT_EQ(harness.reports.of("feature volume phone").size(), 3u);

    // From here SetVolume fails at the TV itself. That gives the general reason failed, in
    // contrast to volumeUnsupported below for a TV that has no such control at all.
    control.failing = {"SetVolume"};
    EXPECT_EQ(send(command::SetVolume{20}, attic), Reason::failed);
    EXPECT_FALSE(lastMessage.empty());

    EXPECT_EQ(send(command::SetVolume{20}), Reason::volumeUnsupported);
    EXPECT_EQ(lastMessage, "This TV does not offer network volume control.");
}

TEST_F(PhoneCommandsTest, SleepTimersAreSetInWholeMinutesFromOneToADay) {
    struct Case {
        remote::RemoteCommand::Value command;
        std::optional<SleepTimer> timer;
    };
    // Read once before the loop. The clock stands still during these commands, so each timer can
    // be compared for equality with no tolerance.
    const auto now = harness.clock.wallNow();
    for (const auto& [command, timer] : std::vector<Case>{
             {command::SetSleepTimer{0}, SleepTimer::at(now + 1min)},
             {command::SetSleepTimer{5000}, SleepTimer::at(now + 1440min)},
             {command::SetSleepTimer{45}, SleepTimer::at(now + 45min)},
             {command::SetSleepTimerAtEndOfVideo{}, SleepTimer::endOfVideo()},
             {command::CancelSleepTimer{}, std::nullopt},
         }) {
        // 0 becomes 1 minute and 5000 becomes 1440, which is 24 times 60, while 45 is kept. The
        // cases share one TV, so each command replaces the timer of the case before, and the
        // cancel has one to remove.
        EXPECT_EQ(send(command), std::nullopt);
        const auto found = model.sleepTimers->find(tv.controlURL);
        EXPECT_EQ(found == model.sleepTimers->end() ? std::nullopt : std::optional(found->second), timer);
    }
    // Five commands succeeded but four reports are expected: four of them set a timer, the last
    // cancels one.
    EXPECT_EQ(harness.reports.of("feature sleepTimer phone").size(), 4u);
}

TEST_F(PhoneCommandsTest, QueueCommandsCountOnlyTheFilesPhonesCanNameAndEnqueueIsAllOrNothing) {
    const auto a = video("a.mkv");
    const auto b = video("b.mkv");
    // Left out of publishLibrary below, so phones have no id for it, though it can still stand in
    // a queue.
    const auto hidden = video("hidden.mkv");
    const auto gone = video("gone.mkv");
    remote().publishLibrary({a, b, gone});
    // Deleted only after publishing: its id still exists, but there is no file behind it.
    std::filesystem::remove(gone);

    // The first id is good and the second is not. One bad id refuses the whole command, and the
    // check for a queue below shows that the good file was not added either.
    EXPECT_EQ(send(command::Enqueue{{id(a), "v-0000000000000000"}}), Reason::unknownVideo);
    EXPECT_EQ(lastMessage, "That video is not in the Vistagon library.");
    EXPECT_EQ(send(command::Enqueue{{id(a), id(gone)}}), Reason::unknownVideo);
    EXPECT_FALSE(model.videoQueues->hasQueue(tv.controlURL));
    EXPECT_EQ(send(command::Enqueue{{id(b), id(a)}}), std::nullopt);
    EXPECT_EQ(model.videoQueues->queue(tv.controlURL), (UpNextQueues::Files{b, a}));
    // One report for the one command that succeeded, although it added two files.
    EXPECT_EQ(harness.reports.of("feature upNext phone").size(), 1u);
    EXPECT_TRUE(renderer.actions().empty());

    const auto queue = [&] { return model.videoQueues->queue(tv.controlURL); };
    // Set on the model directly, since a phone could not name the hidden file.
    model.videoQueues.modify([&](UpNextQueues& queues) { queues.setQueue({hidden, a, b}, tv.controlURL); });
    // The phone sees [a, b]: its index 1 is the queue's third file.
    EXPECT_EQ(send(command::RemoveFromQueue{1}), std::nullopt);
    EXPECT_EQ(queue(), (UpNextQueues::Files{hidden, a}));
    // The phone now sees only [a], so 2 and -1 are both outside its list. Such an index is
    // answered as a success and changes nothing. Counted on the real queue of two files, 2 would
    // be outside as well.
    EXPECT_EQ(send(command::RemoveFromQueue{2}), std::nullopt);
    EXPECT_EQ(send(command::RemoveFromQueue{-1}), std::nullopt);
    EXPECT_EQ(queue(), (UpNextQueues::Files{hidden, a}));

    model.videoQueues.modify([&](UpNextQueues& queues) { queues.setQueue({a, hidden, b}, tv.controlURL); });
    // The phone sees [a, b], where 2 is past the end, so nothing moves. The full queue does have
    // an index 2, so using the phone's number on it directly would have moved a file.
    EXPECT_EQ(send(command::MoveInQueue{0, 2}), std::nullopt);
    EXPECT_EQ(queue(), (UpNextQueues::Files{a, hidden, b}));
    EXPECT_EQ(send(command::MoveInQueue{1, 0}), std::nullopt);
    // The phone's 1 is b, the third file, and its 0 is a, the first. b therefore goes in front of
    // a, and the hidden file stays behind a.
    EXPECT_EQ(queue(), (UpNextQueues::Files{b, a, hidden}));
    EXPECT_EQ(send(command::ClearQueue{}), std::nullopt);
    // Clearing takes the hidden file as well, not just the ones the phone can see.
    EXPECT_FALSE(model.videoQueues->hasQueue(tv.controlURL));
}

TEST_F(PhoneCommandsTest, PlayFromStartForgetsTheSavedPositionAndARefusedStartAnswersTheModelsSentence) {
    const auto film = video("Film.mkv");
    remote().publishLibrary({film});
    // Half an hour into an hour leaves a position to resume. The assertion after it makes sure of
    // that, or the later check that it is gone would prove nothing.
    harness.history->record(TelevisionPlayback{TelevisionPlaybackState::playing, std::nullopt, 1800, 3600, {}},
                            VideoURL::file(film), 0);
    ASSERT_TRUE(harness.history->resumePosition(VideoURL::file(film)).has_value());
    EXPECT_EQ(send(command::Play{id(film), true}), std::nullopt);
    EXPECT_EQ(playedFile(), film);
    EXPECT_FALSE(harness.history->resumePosition(VideoURL::file(film)).has_value());
    // The start is at zero on the TV too, so forgetting the saved position came before the play
    // and not after it.
    EXPECT_EQ(renderer.state().position, 0);

    EXPECT_EQ(send(command::Play{"v-0000000000000000", false}), Reason::unknownVideo);
    renderer.change([](auto& state) { state.failing = {"Play"}; });
    EXPECT_EQ(send(command::Play{id(film), false}), Reason::failed);
    // A start that fails at the TV is told to the phone in the sentence the model shows itself.
    EXPECT_EQ(lastMessage, model.error.get());
}

TEST_F(PhoneCommandsTest, NextAndPreviousSayWhenThereIsNothingToPlay) {
    const auto first = video("Show.S01E01.mkv");
    const auto second = video("Show.S01E02.mkv");
    // The neighbours come from the order of the files in this group: the first has none before it,
    // the second none after it.
    model.libraryGroups.set({LibraryGroup(harness.folder / "library", "Shows", {first, second})});
    remote().publishLibrary({first, second});
    EXPECT_EQ(send(command::Previous{}), Reason::noPreviousVideo);
    EXPECT_EQ(lastMessage, "There is no previous video.");
    run(model.playFile(second, tv));
    // The model has to see which file the TV now plays before it can look for that file's
    // neighbours. The same goes for the sample after the step back.
    sample();
    EXPECT_EQ(send(command::Next{}), Reason::noNextVideo);
    EXPECT_EQ(lastMessage, "There is no next video.");
    EXPECT_EQ(send(command::Previous{}), std::nullopt);
    EXPECT_EQ(playedFile(), first);
    sample();
    EXPECT_EQ(send(command::Previous{}), Reason::noPreviousVideo);
    EXPECT_EQ(send(command::Next{}), std::nullopt);
    EXPECT_EQ(playedFile(), second);
}

TEST_F(PhoneCommandsTest, ResumeAfterARestartReplaysALibraryFileAndOtherwiseSaysItWasLost) {
    const auto film = video("Film.mkv");
    const auto other = video("Other.mkv");
    remote().publishLibrary({film});
    // What the TV still holds from this computer's server of before the restart.
    const auto port = harness.model->storage.server->port;
    renderer.change([&](auto& state) {
        // The address carries this model's own server port, which marks the video as one of its
        // own and not another sender's.
        state.uri = "http://127.0.0.1:" + std::to_string(port) + "/video/9";
        state.transport = "PAUSED_PLAYBACK";
    });
    sample();
    // The last video is known but not in the published library, so it is not replayed. The film
    // below differs only in being published, and there Resume starts the file anew.
    harness.sessions->setLastVideo(Paths::fileURL(other), "Other", tv);
    EXPECT_EQ(send(command::Resume{}), Reason::videoLostOnRestart);
    EXPECT_EQ(lastMessage, "Vistagon was restarted, so the TV lost this video. Play it again from the Library.");
    harness.sessions->setLastVideo(Paths::fileURL(film), "Film", tv);
    EXPECT_EQ(send(command::Resume{}), std::nullopt);
    EXPECT_EQ(playedFile(), film);
}

TEST_F(PhoneCommandsTest, UploadsShowAsPhotosWithASlideshowOrPlayAsVideosOneAfterTheOther) {
    const auto keep = [&](const std::filesystem::path& file, remote::RemoteMediaUpload::Kind kind) {
        return run(remote().keepUploadedMedia(file, kind));
    };
    using Kind = remote::RemoteMediaUpload::Kind;
    EXPECT_EQ(send(command::ShowMedia{{}}), Reason::unsupportedVersion);
    EXPECT_EQ(lastMessage, "showMedia needs at least one media ID.");
    const auto one = keep(photo("one.jpg"), Kind::photo);
    // One unknown id refuses the whole list, so the good photo is not shown either.
    EXPECT_EQ(send(command::ShowMedia{{one, "m-abc"}}), Reason::unknownMedia);
    EXPECT_EQ(lastMessage, "Vistagon no longer has that photo or video. Send it again.");
    EXPECT_TRUE(renderer.actions().empty());

    EXPECT_EQ(send(command::ShowMedia{{one}}), std::nullopt);
    EXPECT_EQ(model.photoQueues->at(tv.controlURL).items.size(), 1u);
    // A single photo is shown without a slideshow; the second photo below is what starts one, on
    // this TV.
    EXPECT_EQ(model.slideshow->device, std::nullopt);
    const auto two = keep(photo("two.jpg"), Kind::photo);
    EXPECT_EQ(send(command::ShowMedia{{one, two}}), std::nullopt);
    EXPECT_EQ(model.photoQueues->at(tv.controlURL).items.size(), 2u);
    EXPECT_EQ(model.slideshow->device, tv.controlURL);

    std::vector<std::string> videos;
    std::vector<std::filesystem::path> kept;
    for (const auto* name : {"a.mov", "b.mov", "c.mov"}) {
        videos.push_back(keep(video(name), Kind::video));
        // The kept file's path is read back through its id, because that path, not the one handed
        // in, is what gets played and queued.
        kept.push_back(remote().media(videos.back())->file);
    }
    EXPECT_EQ(send(command::ShowMedia{videos}), std::nullopt);
    EXPECT_EQ(playedFile(), kept[0]);
    // The first video plays at once and only the rest wait, in the order sent.
    EXPECT_EQ(model.videoQueues->queue(tv.controlURL), (UpNextQueues::Files{kept[1], kept[2]}));
    // A kept file that went is unknown.
    std::filesystem::remove(kept[2]);
    EXPECT_EQ(send(command::ShowMedia{{videos[2]}}), Reason::unknownMedia);
}

TEST_F(PhoneCommandsTest, WatchedMarksReachTheResumeStoreForFilesAndStreams) {
    const auto film = video("Film.mkv");
    remote().publishLibrary({film});
    remote().publishStreams({"https://example.com/a.m3u8"});
    harness.history->record(TelevisionPlayback{TelevisionPlaybackState::playing, std::nullopt, 1800, 3600, {}},
                            VideoURL::file(film), 0);
    // Marks go through markWatched and not through a RemoteCommand, so send cannot be used. Both
    // returns name the optional type, as a lambda's return types must agree.
    const auto mark = [&](const std::string& video, bool watched) {
        try {
            run(model.markWatched(video, watched));
            return std::optional<Reason>();
        } catch (const remote::RemoteError& error) {
            return std::optional(error.reason());
        }
    };
    EXPECT_EQ(mark(id(film), false), std::nullopt);
    // Marking as unwatched also drops the saved half hour, so the film starts from the beginning
    // next time.
    EXPECT_FALSE(harness.history->resumePosition(VideoURL::file(film)).has_value());
    EXPECT_EQ(mark(id(film), true), std::nullopt);
    EXPECT_TRUE(harness.history->progress(std::vector<std::filesystem::path>{film}).at(film).watched);
    // A stream has no file, so its id is made from its link, and its mark is stored under that
    // link.
    EXPECT_EQ(mark(PhoneRemote::streamID("https://example.com/a.m3u8"), true), std::nullopt);
    EXPECT_TRUE(harness.history->progress({VideoURL::link("https://example.com/a.m3u8")})
                    .at(VideoURL::link("https://example.com/a.m3u8"))
                    .watched);
    EXPECT_EQ(mark("v-0000000000000000", true), Reason::unknownVideo);
}

class PhoneTrackChoiceTest : public PhoneCommandsTest {
protected:
    // The film must be playing and sampled first, since the tests ask the model for the tracks of
    // what this TV plays.
    void SetUp() override {
        film = threeSoundFilm();
        run(model.playFile(film, tv));
        sample();
    }

    std::filesystem::path film;
};

TEST_F(PhoneTrackChoiceTest, TheFirstAudioTrackStoresNoOverrideAndUnknownTracksAreRefused) {
    const auto tracks = model.remoteTracks(tv.key());
    // Must stop the test on failure, because the lines below index into the list.
    ASSERT_EQ(tracks.audio.size(), 3u);
    EXPECT_EQ(send(command::ChooseTracks{tracks.audio[0].id, remote::RemoteSubtitleChoice::off(),
                                         remote::RemoteTrackScope::video}),
              std::nullopt);
    auto stored = harness.choices->choice(film);
    ASSERT_TRUE(stored.has_value());
    // The first track is stored as no audio choice at all, while the subtitles chosen with it are
    // kept as an explicit off.
    EXPECT_EQ(stored->first.audio, std::nullopt);
    EXPECT_TRUE(std::holds_alternative<TrackChoice::Off>(stored->first.subtitles));
    EXPECT_EQ(send(command::ChooseTracks{tracks.audio[1].id, remote::RemoteSubtitleChoice::automatic(),
                                         remote::RemoteTrackScope::folder}),
              std::nullopt);
    stored = harness.choices->choice(film);
    ASSERT_TRUE(stored && stored->first.audio);
    // Any later track is stored by its number. This second choice also replaces the first one for
    // the film, now with the scope of its folder.
    EXPECT_EQ(stored->first.audio->number, tracks.audio[1].id);
    EXPECT_EQ(stored->second, TrackScope::folder);

    EXPECT_EQ(
        send(command::ChooseTracks{99, remote::RemoteSubtitleChoice::automatic(), remote::RemoteTrackScope::video}),
        Reason::unknownTrack);
    EXPECT_EQ(lastMessage, "That audio track is not in the video.");
    EXPECT_EQ(send(command::ChooseTracks{std::nullopt, remote::RemoteSubtitleChoice::track(3),
                                         remote::RemoteTrackScope::video}),
              Reason::subtitlesNotSendable);
    EXPECT_EQ(lastMessage, "Those subtitles cannot be sent to the TV.");
    // Two choices were stored and two refused, so only successes are reported.
    EXPECT_EQ(harness.reports.of("feature tracks phone").size(), 2u);
}

}  // namespace
}  // namespace vistagon
