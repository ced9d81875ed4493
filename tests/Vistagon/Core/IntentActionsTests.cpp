// The intents' actions on the model: their sentences, the TV wait, the wait while busy and the library check.
#include <ctime>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Defaults.h"
#include "Vistagon/Core/Intents/IntentFailure.h"
#include "Vistagon/Core/Intents/Intents.h"
#include "VistagonServer/Library/LibraryFolders.h"
#include "tests/Vistagon/Core/ModelHarness.h"
#include "tests/Vistagon/Core/VolumeRenderingControl.h"
#include "tests/VistagonServer/Playback/FakeRenderer.h"
#include "tests/support/LoopbackHttp.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;
using Transport = IntentActions::Transport;

/// A model with a library folder, a TV in memory named "Living Room" that it can play on through media servers on
/// loopback, and a TV search of the test's: it takes `searchTakes` on the clock and finds `found`.
class IntentTest : public testing::Test {
protected:
    // The harness first builds a model of its own; this one replaces it, taking over its storage
    // but using the test's search and local address. The replacement is constructed before the old
    // model is destroyed, so reading the old one's storage here is fine.
    IntentTest() : harness(options()) {
        TelevisionsModel::Services services{harness.mainExecutor(), harness.io.get_executor(), &harness.pool,
                                            &harness.clock, &harness.reports};
        // The count rises before the wait, so a search that has not ended yet is counted too.
        // `found` is read after the wait, so what a test puts there in the meantime is still
        // returned.
        services.findTelevisions = [this](std::string, bool) -> asio::awaitable<std::vector<Television>> {
            ++searches;
            if (searchTakes > 0s)
                co_await harness.clock.sleep(searchTakes);
            co_return found;
        };
        // Media addresses given to the fake TV are built on this one, so the server has to be
        // reachable on loopback.
        services.localAddress = [](const std::vector<std::string>&) { return std::optional<std::string>("127.0.0.1"); };
        harness.model = std::make_unique<TelevisionsModel>(harness.model->storage, services);
        tv = renderer.television("127.0.0.2");
        tv.deviceName = "Living Room";
        std::filesystem::create_directories(harness.folder / "library");
        // Canonical, because the temporary folder may itself lie behind a symbolic link, and the
        // tests compare the paths that come back with ones built from `library`.
        library = LibraryFolders::canonicalPath(harness.folder / "library");
        harness.defaults->setString(LibraryFolders::storageKey, LibraryFolders::json({library}));
    }

    // Static, since it runs in the constructor's initializer list, before the harness exists. An
    // unused port keeps the test's server from meeting another one on a fixed port.
    static test::ModelHarness::Options options() {
        test::ModelHarness::Options options;
        options.server = TelevisionsModel::Storage::Endpoint{"127.0.0.1", test::unusedLoopbackPort()};
        return options;
    }

    TelevisionsModel& model() { return *harness.model; }

    // Creates the file in the library. Its content is no video, which is enough here because the
    // fake TV never decodes it.
    std::filesystem::path video(const std::string& name) {
        const auto path = library / name;
        test::writeFile(path, "a file with a video's name");
        return path;
    }

    /// The sentence the action answers; fails the test when it throws.
    std::string answer(asio::awaitable<std::string> action) { return harness.run(std::move(action)); }

    /// The sentence of the `IntentFailure` the action throws; fails the test when it answers.
    std::string failure(asio::awaitable<std::string> action) {
        // The failure is recorded after its whole message has been built. When the action throws,
        // run() throws while the message is still being built, so nothing is recorded and the
        // handler returns the sentence. Exceptions of another type leave this method and fail the
        // test.
        try {
            ADD_FAILURE() << "answered " << harness.run(std::move(action));
        } catch (const IntentFailure& failure) {
            return failure.message();
        }
        return {};
    }

    /// The TV shows a video of this computer's server, as if sampled.
    void showing(const Television& television, TelevisionPlaybackState state, std::string title = "Film") {
        // The address carries the port of the model's own server; that is what makes the playback
        // count as coming from Vistagon. The storage must have an endpoint, which options()
        // provides.
        const std::string media = "http://127.0.0.1:" + std::to_string(model().storage.server->port) + "/video/1";
        // Replaces an earlier sample of the same TV, so a test can call this repeatedly to move
        // the TV from one state to the next.
        model().playbackByDevice.modify([&](auto& table) {
            table.insert_or_assign(television.controlURL, TelevisionPlayback{state, media, 10, 300, std::move(title)});
        });
    }

    test::FakeRenderer renderer;
    test::ModelHarness harness;
    Television tv;
    std::filesystem::path library;
    std::vector<Television> found;
    Clock::Duration searchTakes = 0s;
    int searches = 0;
};

TEST_F(IntentTest, PlayingAVideoNamesItsTitleAndTheTelevisionVerbatim) {
    const auto file = video("Show.S01E02.mkv");
    // The second name holds markup, a printf placeholder and format braces; it has to come out
    // unchanged both in the sentence and in the report. The title is derived instead:
    // "Show.S01E02.mkv" loses its extension and its dots become spaces.
    for (const std::string name : {"Living Room", "<b>%s</b> {} Den"}) {
        tv.deviceName = name;
        model().televisions.set({tv});
        EXPECT_EQ(answer(model().playVideoAction(file)), "Playing Show S01E02 on " + name + ".");
    }
    // The one reachable TV, at once: no search.
    EXPECT_EQ(searches, 0);
    EXPECT_EQ(harness.reports.of("starting").back(), "starting video " + file.string() + " <b>%s</b> {} Den shortcuts");
    EXPECT_EQ(renderer.state().transport, "PLAYING");
}

TEST_F(IntentTest, ANameThatIsNotUTF8IsSaidWithAReplacementCharacter) {
    model().televisions.set({tv});
    // File names on Linux are bytes. 0xE9 would open a three-byte UTF-8 sequence, but a dot
    // follows, so that one byte becomes one replacement character and the rest of the name
    // survives.
    EXPECT_EQ(answer(model().playVideoAction(video("Caf\xe9.S01E02.mkv"))), "Playing Caf\uFFFD S01E02 on Living Room.");
}

TEST_F(IntentTest, OnlyAnExistingFileInsideTheLibraryPlays) {
    model().televisions.set({tv});
    video("Show.mkv");
    std::filesystem::create_directories(library / "Folder");
    // The link leads into the library from outside, so a file reached through it counts as inside.
    // "library2" shares the library's spelling as a prefix, which a plain text comparison would
    // take for a match.
    std::filesystem::create_directory_symlink(library, harness.folder / "linked");
    test::writeFile(harness.folder / "library2" / "x.mkv", "a video beside the library");
    test::writeFile(harness.folder / "outside.mkv", "a video outside the library");
    std::filesystem::create_symlink(harness.folder / "outside.mkv", library / "Escape.mkv");
    const auto outside = "That video is not in the Vistagon library.";
    struct Case {
        std::filesystem::path file;
        std::optional<std::string> failure;
    };
    // The decision falls on the resolved path. "library/../outside.mkv" begins with the library's
    // path and "Escape.mkv" lies in it by name, yet both lead to a file outside.
    const std::vector<Case> cases{
        {harness.folder / "linked" / "Show.mkv", std::nullopt},
        {harness.folder / "library2" / "x.mkv", outside},
        {library / "Gone.mkv", outside},
        {library / ".." / "outside.mkv", outside},
        {library / "Escape.mkv", outside},
    };
    for (const auto& [file, expected] : cases) {
        if (expected)
            EXPECT_EQ(failure(model().playVideoAction(file)), *expected) << file;
        else
            EXPECT_EQ(answer(model().playVideoAction(file)), "Playing Show on Living Room.") << file;
    }
    // A relative path is no library file, even where the application happens to run inside the library.
    const auto before = std::filesystem::current_path();
    // The working directory belongs to the whole process, so it is put back below. The checks in
    // between are EXPECT, not ASSERT, so a mismatch does not return before that.
    std::filesystem::current_path(library);
    for (const std::filesystem::path relative : {"Show.mkv", "", "."})
        EXPECT_EQ(failure(model().playVideoAction(relative)), outside) << relative;
    std::filesystem::current_path(before);
    // A plain folder is in the library, but no video: the play says so.
    const auto folder = failure(model().playVideoAction(library / "Folder"));
    // The library check lets the folder through, so the sentence is the model's own playback error
    // and not the one about the library.
    EXPECT_NE(folder, outside);
    EXPECT_EQ(model().error.get(), folder);
}

TEST_F(IntentTest, WithoutATelevisionOneSearchRunsAndAnEmptyOneFailsAtOnce) {
    searchTakes = 2s;
    const auto start = harness.clock.now();
    EXPECT_EQ(failure(model().playVideoAction(video("Film.mkv"))), "No TV was found. Turn on the TV and try again.");
    EXPECT_EQ(searches, 1);
    // The search took 2 s and found nothing. Staying under 3 s shows that the action fails with
    // the end of the search instead of using up its ten seconds.
    EXPECT_LT(harness.clock.now() - start, 3s);

    // The earlier failure is not remembered: the next action starts a new search and plays on what
    // that one finds.
    found = {tv};
    EXPECT_EQ(answer(model().playVideoAction(video("Film.mkv"))), "Playing Film on Living Room.");
    EXPECT_EQ(searches, 2);
}

TEST_F(IntentTest, ASearchThatDoesNotEndFailsTenSecondsAfterTheStart) {
    // The upper bound leaves room for the steps of the wait: looks 0.3 s apart can pass the ten
    // seconds by part of a step, as 33 steps make 9.9 s and 34 make 10.2 s.
    const auto failsAfterTenSeconds = [&] {
        const auto start = harness.clock.now();
        EXPECT_EQ(failure(model().setVolumeAction(20)), "No TV was found. Turn on the TV and try again.");
        const auto waited = harness.clock.now() - start;
        EXPECT_GE(waited, 10s);
        EXPECT_LT(waited, 11s);
    };
    // Someone else's search: looked at every 0.3 s, never awaited, none started.
    model().scanning.set(true);
    failsAfterTenSeconds();
    EXPECT_EQ(searches, 0);
    // Clears the scanning flag; otherwise the next action would again wait for a foreign search
    // and start none of its own.
    model().finishScan(false);

    // Its own search goes on without the intent, and ends when it ends.
    searchTakes = 1h;
    failsAfterTenSeconds();
    EXPECT_EQ(searches, 1);
    EXPECT_TRUE(model().scanning.get());
    // Moves the clock past the end of the one-hour search. The flag clears then, which shows that
    // giving up on the wait did not cancel the search.
    harness.advance(1h);
    EXPECT_FALSE(model().scanning.get());
}

TEST_F(IntentTest, TheWaitRunsOnTheContinuousClock) {
    model().scanning.set(true);
    bool failed = false;
    // The model and the flag are parameters, not captures. The lambda is a temporary that is gone
    // after this statement, while the coroutine keeps its parameters in its own frame; captures
    // would dangle once it resumes.
    harness.start([](TelevisionsModel& model, bool& failed) -> asio::awaitable<void> {
        try {
            co_await model.setVolumeAction(20);
        } catch (const IntentFailure&) {
            failed = true;
        }
    }(model(), failed));
    // Lets the action start and reach its wait, so the wall clock jumps in the middle of that wait
    // and not before it.
    harness.settle();
    // Setting the wall clock a day on neither ends the wait nor stretches it.
    harness.clock.setWallTime(harness.clock.wallNow() + 24h);
    harness.advance(9s);
    EXPECT_FALSE(failed);
    // Ten steps of 0.3 s add 3 s to the 9 s above, so the deadline is passed. Small steps let the
    // action wake, look and sleep again as it would in real time.
    for (int look = 0; look < 10; ++look)
        harness.advance(300ms);
    EXPECT_TRUE(failed);
    model().finishScan(false);
}

TEST_F(IntentTest, ABusyModelFailsTheActionAfterFiveSeconds) {
    model().televisions.set({tv});
    model().busy.set(true);
    const auto start = harness.clock.now();
    EXPECT_EQ(failure(model().playVideoAction(video("Film.mkv"))), "Vistagon is busy with another command. Try again.");
    EXPECT_GE(harness.clock.now() - start, 5s);
    // The busy check comes before anything is sent, so the TV must not have received a single
    // action.
    EXPECT_TRUE(renderer.actions().empty());
}

TEST_F(IntentTest, ContinueWatchingPlaysTheStartedVideoAndSaysWhenThereIsNone) {
    model().televisions.set({tv});
    EXPECT_EQ(failure(model().continueWatchingAction()), "Nothing to continue. Start a video from the library first.");
    // Two episodes exist but the history knows just S02E03, so the answer below must name that one
    // and not the later S02E04.
    const auto started = video("Show.S02E03.mkv");
    video("Show.S02E04.mkv");
    harness.history->record(TelevisionPlayback{TelevisionPlaybackState::playing, std::nullopt, 120, 1800, std::nullopt},
                            VideoURL::file(started), 10);
    // From the library on disk: the model's own groups are not loaded.
    EXPECT_EQ(answer(model().continueWatchingAction()), "Playing Show S02E03 on Living Room.");
    EXPECT_TRUE(model().libraryGroups->empty());
}

TEST_F(IntentTest, TransportActsOnTheNowPlayingTelevisionAndNamesWhatItSent) {
    model().televisions.set({tv});
    // The TV is known, but no sample shows it playing something from this server, so there is
    // nothing to act on.
    EXPECT_EQ(failure(model().transportAction(Transport::togglePause)), "Nothing is playing from Vistagon.");
    // Known but missing from the network: still steered.
    model().missingTelevisions.set({tv.key()});
    showing(tv, TelevisionPlaybackState::playing, "Show S01E02");
    EXPECT_EQ(answer(model().transportAction(Transport::togglePause)), "Paused Show S01E02.");
    EXPECT_EQ(renderer.actions().back(), "Pause");
    // The toggle chooses by the last sample, so the test writes the new state itself before each
    // step: playing leads to Pause, paused to Play.
    showing(tv, TelevisionPlaybackState::paused, "Show S01E02");
    EXPECT_EQ(answer(model().transportAction(Transport::togglePause)), "Resumed Show S01E02.");
    EXPECT_EQ(renderer.actions().back(), "Play");
    showing(tv, TelevisionPlaybackState::playing, "Show S01E02");
    // No queue was set up and the sample's address belongs to no file served here, so there is
    // nothing to move on to.
    EXPECT_EQ(failure(model().transportAction(Transport::next)), "There is no next video after Show S01E02.");
    EXPECT_EQ(answer(model().transportAction(Transport::stop)), "Stopped Show S01E02.");
    EXPECT_EQ(renderer.actions().back(), "Stop");

    // When the TV refuses, the intent's sentence and the error the model shows are the same text.
    renderer.change([](auto& state) { state.failing = {"Stop"}; });
    showing(tv, TelevisionPlaybackState::playing);
    const auto refused = failure(model().transportAction(Transport::stop));
    EXPECT_EQ(model().error.get(), refused);
}

// The last known state decides: anything but paused is paused.
TEST_F(IntentTest, TogglePauseWithoutAPausedSampleSendsPause) {
    model().televisions.set({tv});
    showing(tv, TelevisionPlaybackState::playing);
    // Taken while the TV is still playing and then reused for each round, because the samples
    // below may no longer yield a current item. Calling performTransport directly also skips the
    // lookup that transportAction does first.
    const auto item = *model().nowPlayingSnapshot();
    for (const auto state :
         {std::optional(TelevisionPlaybackState::stopped), std::optional(TelevisionPlaybackState::loading),
          std::optional<TelevisionPlaybackState>()}) {
        // The empty optional stands for a TV without any sample, which is different from one that
        // was sampled as stopped.
        if (state)
            showing(tv, *state);
        else
            model().playbackByDevice.set({});
        const auto context = CommandContext::bound(CommandOrigin::shortcuts);
        EXPECT_EQ(harness.run(model().performTransport(Transport::togglePause, tv, item, context)), "Paused Film.");
        EXPECT_EQ(renderer.actions().back(), "Pause");
    }
}

TEST_F(IntentTest, NextPlaysTheUpNextQueueOnTheTelevision) {
    model().televisions.set({tv});
    showing(tv, TelevisionPlaybackState::playing);
    const auto next = video("Next.mkv");
    // Queues belong to a TV and are keyed by its control address, so the entry has to use the
    // address of the TV that is playing.
    model().videoQueues.modify([&](UpNextQueues& queues) { queues.append({next}, tv.controlURL); });
    EXPECT_EQ(answer(model().transportAction(Transport::next)), "Playing the next video on Living Room.");
    // The address the TV received is resolved back through the server that serves it, which proves
    // that the queued file was sent and not just that something played.
    EXPECT_EQ(model().running.get()->server().videos().fileURL(renderer.state().uri), next);
}

TEST_F(IntentTest, TwoIntentsAtOnceAnswerEachItsOwnSentenceAndAWindowsFailureReachesNeither) {
    model().televisions.set({tv});
    IntentActions actions;
    model().installIntentActions(actions);
    // Sized before the actions start and not resized later, since each completion handler holds a
    // reference to its element. An empty element means that the action is still running.
    std::vector<std::optional<std::string>> answers(2);
    const auto files = std::vector{video("Show.S01E01.mkv"), video("Show.S01E02.mkv")};
    for (std::size_t index = 0; index < files.size(); ++index) {
        const PlayVideoIntent intent{VideoEntity::make(files[index], files[index].filename().string())};
        asio::co_spawn(harness.mainExecutor(), intent.perform(actions, harness.clock),
                       [&answer = answers[index]](std::exception_ptr error, std::string sentence) {
                           // A std::exception becomes text instead of leaving the handler: the
                           // loop below still ends, and the comparison at the end prints the
                           // reason.
                           try {
                               if (error)
                                   std::rethrow_exception(error);
                               answer = sentence;
                           } catch (const std::exception& failure) {
                               answer = std::string("failed: ") + failure.what();
                           }
                       });
    }
    bool windowFailed = false;
    // This lambda may capture by reference because it is a named local that lives until run() has
    // finished.
    auto meanwhile = [&]() -> asio::awaitable<void> {
        while (!answers[0] || !answers[1]) {
            // While one of them holds the model, the window's own command fails.
            if (!windowFailed && model().busy.get()) {
                // The default context belongs to no intent. The error is reported while one of the
                // intents is using the model, the moment when it could be mistaken for that
                // intent's own failure.
                model().report("The window's own command failed.", CommandContext{});
                windowFailed = true;
            }
            co_await harness.clock.sleep(5ms);
        }
    };
    // Small steps: the clock moves about as fast as real time, so that the second intent's wait for the busy model
    // outlasts the first one's real requests.
    harness.run(meanwhile(), 5ms);
    // Without this check the two sentences below could pass although the window's failure never
    // happened.
    EXPECT_TRUE(windowFailed);
    EXPECT_EQ(answers[0], "Playing Show S01E01 on Living Room.");
    EXPECT_EQ(answers[1], "Playing Show S01E02 on Living Room.");
}

TEST_F(IntentTest, TheVolumeIsClampedNamedAsSentAndNeedsVolumeControl) {
    test::VolumeRenderingControl control("127.0.0.4", "Den");
    const auto loud = control.television();
    // Only reachable TVs: the missing one with volume control is not chosen.
    model().televisions.set({loud, tv});
    // The TV with volume control comes first in the list but is marked missing, so the other one
    // is chosen and fails by name. Swapping the missing mark below makes "Den" the choice.
    model().missingTelevisions.set({loud.key()});
    EXPECT_EQ(failure(model().setVolumeAction(20)), "Living Room does not offer network volume control.");
    model().missingTelevisions.set({tv.key()});
    for (const auto& [level, sent] : std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 0}, {-5, 0}, {150, 100}})
        EXPECT_EQ(answer(model().setVolumeAction(level)), "Den volume is " + std::to_string(sent) + ".");
    // Values are clamped to 0 through 100 before sending, so -5 goes out as 0 and 150 as 100.
    // Exactly three entries also show that the failed attempt above sent nothing to this TV.
    EXPECT_EQ(control.sent, (std::vector<std::int64_t>{0, 0, 100}));
    EXPECT_EQ(model().volumeByDevice->at(loud.controlURL).level, 100);
    EXPECT_EQ(harness.reports.of("feature").back(), "feature volume shortcuts");

    // A refusal: the model's sentence, and the level read back.
    control.failing = {"SetVolume"};
    // 30 differs from both the 100 stored before and the 60 asked for, so finding it in the model
    // afterwards means that it was read from the TV.
    control.level = 30;
    const auto refused = failure(model().setVolumeAction(60));
    EXPECT_EQ(model().error.get(), refused);
    EXPECT_EQ(model().volumeByDevice->at(loud.controlURL).level, 30);
    // A Cast device has network volume without RenderingControl.
    EXPECT_TRUE(Television::castReceiver(CastDevice{"cast-1", "Kitchen", std::nullopt, {}}).supportsVolume());
}

/// 21:30 today in the system's time zone.
WallTime halfPastNine() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    local.tm_hour = 21;
    local.tm_min = 30;
    local.tm_sec = 0;
    // A negative value makes mktime work out whether daylight saving time applies at 21:30;
    // keeping the flag of the present moment could be an hour off on a day when the clocks change.
    local.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

TEST_F(IntentTest, TheSleepTimerIsSetAtOnceAndCountedOnlyWhenItChanges) {
    model().televisions.set({tv});
    // With nothing playing there is no TV to stop. This action answers directly and not through a
    // coroutine, so the test needs no harness run.
    EXPECT_THROW(model().setSleepTimerAction(SleepTimer::endOfVideo()), IntentFailure);
    showing(tv, TelevisionPlaybackState::playing, "Show S01E02");
    EXPECT_EQ(model().setSleepTimerAction(std::nullopt), "Sleep timer is off.");
    // Turning off a timer that was never set still gets its sentence but changes nothing, so no
    // use is counted.
    EXPECT_TRUE(harness.reports.of("feature").empty());
    // Sets the same timer twice: the sentence comes both times, and the report list below holds a
    // single entry.
    for (int time = 0; time < 2; ++time)
        EXPECT_EQ(model().setSleepTimerAction(SleepTimer::endOfVideo()),
                  "Vistagon will stop the TV when Show S01E02 ends.");
    EXPECT_EQ(model().sleepTimers->at(tv.controlURL), SleepTimer::endOfVideo());
    EXPECT_EQ(harness.reports.of("feature"), std::vector<std::string>{"feature sleepTimer shortcuts"});

    struct Case {
        std::string locale;
        std::string sentence;
    };
    // Both rounds ask for the same time, so just the first changes the timer, from the end of the
    // video to 21:30, and the count goes from one to two. The English sentence has a narrow
    // no-break space (U+202F) before PM.
    for (const auto& [locale, sentence] :
         std::vector<Case>{{"en_US.UTF-8", "Vistagon will stop the TV at 9:30\u202fPM."},
                           {"de_DE.UTF-8", "Vistagon will stop the TV at 21:30."}}) {
        // LC_ALL outranks the other locale variables, so the wording of the time does not depend
        // on the machine's own settings.
        const test::ScopedEnvironment language("LC_ALL", locale);
        EXPECT_EQ(model().setSleepTimerAction(SleepTimer::at(halfPastNine())), sentence);
    }
    EXPECT_EQ(harness.reports.of("feature").size(), 2u);
    EXPECT_EQ(model().setSleepTimerAction(std::nullopt), "Sleep timer is off.");
    // Turning the timer off removes the TV's entry from the table, and as a real change it is
    // counted as the third use.
    EXPECT_TRUE(model().sleepTimers->empty());
    EXPECT_EQ(harness.reports.of("feature").size(), 3u);
}

}  // namespace
}  // namespace vistagon
