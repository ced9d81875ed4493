/*
 * Drives openFiles over two fixtures: a model whose TV search and local address are lambdas on a
 * test clock, and a model that plays on a TV in memory. With the first, the tests time the wait
 * for a TV: when a search starts, when the wait gives up, and what is left in state.pendingOpen,
 * the model's error and the unsupported-files signal. With the second, they check what is played,
 * queued and signalled. The search reads found and searchTakes while it runs, so a test sets them
 * before opening.
 */
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include "Platform/Defaults.h"
#include "Vistagon/Core/MainWindow/OpenFiles.h"
#include "VistagonServer/Playback/PlaybackErrors.h"
#include "tests/Vistagon/Core/MainWindow/WindowTestSupport.h"
#include "tests/Vistagon/Core/ModelPlaybackFixture.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;
using test::ModelPlaybackTest;

/// A window over a model whose TV search is the test's: it takes `searchTakes` on the clock and finds `found`;
/// this computer's address is whatever "serverAddress" holds. Records the window's signals.
class OpenFilesTest : public testing::Test {
protected:
    OpenFilesTest() {
        TelevisionsModel::Services modelServices{harness.mainExecutor(), harness.io.get_executor(), &harness.pool,
                                                 &harness.clock, &harness.reports};
        modelServices.findTelevisions = [this](std::string, bool) -> asio::awaitable<std::vector<Television>> {
            // The time is noted before the sleep, so searchedAt holds when a search began, not
            // when it ended, and its size is the number of searches.
            searchedAt.push_back(harness.clock.now() - start);
            if (searchTakes > 0s)
                co_await harness.clock.sleep(searchTakes);
            co_return found;
        };
        // An empty list gives no address, which is how a test that never sets "serverAddress"
        // keeps the search from starting.
        modelServices.localAddress = [](const std::vector<std::string>& preferring) -> std::optional<std::string> {
            if (preferring.empty())
                return std::nullopt;
            return preferring.front();
        };
        // The new model is built from the old one's storage before the assignment destroys the old
        // one. A reference to the model taken before this line would dangle, so tests go through
        // model().
        harness.model = std::make_unique<TelevisionsModel>(harness.model->storage, modelServices);
        services.unsupportedFiles = [this](const std::vector<std::filesystem::path>& files) {
            unsupported.push_back(files);
        };
        services.showWindow = [this] { ++shown; };
    }

    TelevisionsModel& model() { return *harness.model; }

    static Television television(const std::string& name, const std::string& host) {
        return Television::simulated(name, "uuid:" + name, host, nullptr);
    }

    asio::awaitable<void> open(std::vector<std::filesystem::path> files) {
        return openFiles(model(), state, std::move(files), services, {});
    }

    /// Starts opening `files`, then moves the clock on in steps of 50 ms, calling `at` with the time passed before
    /// each step, until the opening ends.
    void openStepping(std::vector<std::filesystem::path> files, const std::function<void(Clock::Duration)>& at = {}) {
        bool done = false;
        // The awaitable and the flag are parameters, not captures: the lambda object is gone at
        // the end of this statement, while parameters live on in the coroutine's frame.
        harness.start([](asio::awaitable<void> opening, bool& done) -> asio::awaitable<void> {
            co_await std::move(opening);
            done = true;
        }(open(std::move(files)), done));
        // The opening must have ended or be asleep on the clock before the first step; otherwise
        // the clock could move before the wait had begun and the measured times would shift.
        ASSERT_TRUE(harness.settleUntil([&] { return done || harness.clock.pendingSleeps() > 0; }));
        // The bound is 1000 steps of 50 ms, or 50 s on the clock, so an opening that never ends
        // fails below instead of hanging. The full 10 s wait needs about 200 steps.
        for (int step = 0; !done && step < 1000; ++step) {
            // The time passed runs 0, 50 ms, 100 ms and so on, so a callback may compare it with
            // ==, but only with a multiple of 50 ms.
            if (at)
                at(harness.clock.now() - start);
            harness.advance(50ms);
        }
        ASSERT_TRUE(done);
    }

    Clock::Duration elapsed() const { return harness.clock.now() - start; }

    test::ModelHarness harness;
    // Must be declared after harness, because members are initialised in order of declaration and
    // this reads the harness's clock; the same holds for services.
    const Clock::Instant start = harness.clock.now();
    MainWindowState state;
    MainWindowServices services{harness.mainExecutor(), &harness.clock, &harness.pool};
    std::vector<std::vector<std::filesystem::path>> unsupported;
    int shown = 0;
    std::vector<Clock::Duration> searchedAt;
    std::vector<Television> found;
    Clock::Duration searchTakes = 0s;
};

TEST_F(OpenFilesTest, OnlyUnsupportedFilesSayWhatPlaysWithoutWaiting) {
    const auto folder = harness.folder / "Holiday";
    std::filesystem::create_directories(folder);
    // The two text files are never written to disk, so their contents cannot be what decides. The
    // folder exists but is empty, so it does not pass as a copied DVD.
    const std::vector<std::filesystem::path> files{harness.folder / "notes.txt", folder, harness.folder / "a.TXT"};
    harness.run(open(files));
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(unsupported, (std::vector<std::vector<std::filesystem::path>>{files}));
    EXPECT_EQ(model().error.get(),
              "Vistagon plays MKV, MP4, MOV, AVI, and TS videos, copied DVDs, and JPEG, PNG, HEIC, and TIFF photos.");
    // No time and no search: files that cannot play must be refused before the wait for a TV
    // begins.
    EXPECT_EQ(elapsed(), 0s);
    EXPECT_TRUE(searchedAt.empty());
    EXPECT_FALSE(state.pendingOpen.get());
}

TEST_F(OpenFilesTest, WithoutAnAddressTheWaitLooksEveryThreeTenthsAndEndsAfterTenSeconds) {
    openStepping({"/m/film.mkv"});
    // With looks every 300 ms the 33rd falls at 9.9 s and the 34th at 10.2 s, so the end may come
    // up to one look after the 10 s.
    EXPECT_GE(elapsed(), 10s);
    EXPECT_LE(elapsed(), 10s + 300ms);
    EXPECT_TRUE(searchedAt.empty()) << "no search without an address";
    EXPECT_EQ(model().error.get(), "No TV was found. Turn on the TV and try again.");
    // The inner braces are one empty list: the signal comes once and names no file, which differs
    // from no signal at all.
    EXPECT_EQ(unsupported, (std::vector<std::vector<std::filesystem::path>>{{}}));
}

TEST_F(OpenFilesTest, AnAddressThatComesDuringTheWaitStartsOneSearchAtTheNextLook) {
    found = {television("Den", "10.77.0.5"), television("Kitchen", "10.77.0.6")};
    openStepping({"/m/film.mkv", "/m/b.jpg"}, [&](Clock::Duration passed) {
        // 3050 ms lies between the looks at 3000 ms and 3300 ms, so the address is first seen at
        // 3300 ms, the one search time expected below.
        if (passed == 3050ms)
            harness.defaults->setString("serverAddress", "10.77.0.1");
    });
    EXPECT_EQ(searchedAt, (std::vector<Clock::Duration>{3300ms}));
    // Two TVs were found, so nothing is played; both files wait in their given order.
    EXPECT_EQ(state.pendingOpen.get(), (std::vector<std::filesystem::path>{"/m/film.mkv", "/m/b.jpg"}));
    EXPECT_EQ(model().error.get(), std::nullopt);
}

TEST_F(OpenFilesTest, ASearchThatFindsNothingEndsTheWaitAtOnce) {
    harness.defaults->setString("serverAddress", "10.77.0.1");
    searchTakes = 2s;
    openStepping({"/m/film.mkv"});
    EXPECT_EQ(searchedAt, (std::vector<Clock::Duration>{0s}));
    // Looks 300 ms apart would next fall at 2.1 s, past this bound, so the end of the search
    // itself must end the wait.
    EXPECT_LE(elapsed(), 2s + 50ms);
    EXPECT_EQ(model().error.get(), "No TV was found. Turn on the TV and try again.");
}

TEST_F(OpenFilesTest, ARunningSearchIsWaitedForAndTwoTelevisionsLeaveTheChoiceToTheUser) {
    harness.defaults->setString("serverAddress", "10.77.0.1");
    model().televisions.set({television("Den", "10.77.0.5"), television("Kitchen", "10.77.0.6")});
    model().scanning.set(true);
    // The flag falls at 1 s, between the looks at 0.9 s and 1.2 s, so the wait ends at 1.2 s,
    // inside the 1.3 s allowed below.
    openStepping({"/m/film.mkv"}, [&](Clock::Duration passed) {
        if (passed == 1s)
            model().scanning.set(false);
    });
    EXPECT_TRUE(searchedAt.empty()) << "the running search was the wait's";
    EXPECT_LE(elapsed(), 1300ms);
    EXPECT_EQ(state.pendingOpen.get(), (std::vector<std::filesystem::path>{"/m/film.mkv"}));
}

TEST_F(OpenFilesTest, CancellingTheWaitPlaysNothing) {
    const auto begun = harness.clock.now();
    // Cancellation is asked for once more than 1 s has passed, well inside the 10 s wait. It must
    // leave openFiles as an exception and not become the sentence about a missing TV, so the error
    // stays empty.
    EXPECT_THROW(harness.runCancellable(open({"/m/film.mkv"}), [&] { return harness.clock.now() - begun > 1s; }),
                 boost::system::system_error);
    EXPECT_LT(elapsed(), 2s);
    EXPECT_EQ(model().error.get(), std::nullopt);
    EXPECT_FALSE(state.pendingOpen.get());
}

/// The same window over a model that plays on one TV in memory.
class OpenFilesPlaybackTest : public ModelPlaybackTest {
protected:
    OpenFilesPlaybackTest() {
        services.unsupportedFiles = [this](const std::vector<std::filesystem::path>& files) {
            unsupported.push_back(files);
        };
    }

    void open(std::vector<std::filesystem::path> files) {
        run(openFiles(model, state, std::move(files), services, {CommandOrigin::finder, nullptr}));
    }

    MainWindowState state;
    MainWindowServices services{harness.mainExecutor(), &harness.clock, &harness.pool};
    std::vector<std::vector<std::filesystem::path>> unsupported;
};

TEST_F(OpenFilesPlaybackTest, ATextFileIsSignalledAndTheVideoPlays) {
    const auto notes = harness.folder / "notes.txt";
    test::writeFile(notes, "notes");
    const auto film = video("film.mkv");
    open({notes, film});
    EXPECT_EQ(unsupported, (std::vector<std::vector<std::filesystem::path>>{{notes}}));
    EXPECT_EQ(playedFile(), film);
    EXPECT_EQ(model.error.get(), std::nullopt);
}

TEST_F(OpenFilesPlaybackTest, OneTelevisionPlaysTheFirstVideoAndQueuesTheSecondButNotThePhoto) {
    const auto first = video("1.mkv");
    const auto second = video("2.mp4");
    // The photo comes first on purpose: the file to play is the first video, not the first of the
    // list.
    open({photo("a.jpg"), first, second});
    EXPECT_EQ(playedFile(), first);
    // The first video is already playing, so only the second is queued.
    EXPECT_EQ(model.videoQueues->queue(tv.controlURL), (UpNextQueues::Files{second}));
    EXPECT_TRUE(model.photoQueues->empty());
    const auto starts = harness.reports.of("starting ");
    // One start only: queueing the second video must not begin another playback. The report ends
    // with the origin that open() passes.
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_TRUE(starts.front().ends_with(" finder")) << starts.front();
}

TEST_F(OpenFilesPlaybackTest, AVanishedVideoEndsAsUnsupported) {
    // The extension is a supported one but the file was never written, so the failure comes from
    // playing and not from sorting the files by kind. That is why the signal names no file.
    open({harness.folder / "library" / "gone.mkv"});
    EXPECT_EQ(model.error.get(), std::string(UnsupportedVideo().what()));
    EXPECT_EQ(unsupported, (std::vector<std::vector<std::filesystem::path>>{{}}));
}

}  // namespace
}  // namespace vistagon
