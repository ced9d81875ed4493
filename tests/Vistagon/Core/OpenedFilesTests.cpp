/*
 * Collects the paths of opened files and hands them to an installed handler in batches, once 0.2 s
 * have passed without a further open. Files that come before there is a handler are kept for it.
 * Time comes from a manual clock and deliveries run as tasks on an io_context, so a test first
 * moves the clock and then polls the context to see a batch.
 */
#include "Vistagon/Core/OpenedFiles.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "tests/fakes/ManualClock.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;
using PathList = std::vector<std::filesystem::path>;

// Opened files on a manual clock; every batch handed over is kept.
struct OpenedFilesFixture {
    // The handler is there from the start, so the tests that use this fixture see the waiting time
    // alone.
    OpenedFilesFixture() {
        files.install([this](PathList batch) { batches.push_back(std::move(batch)); });
    }

    void advance(std::chrono::milliseconds duration) {
        clock.advance(duration);
        run();
    }
    void run() {
        // A context that has run out of work counts as stopped, and poll would then return at once
        // without running anything.
        io.restart();
        io.poll();
    }

    boost::asio::io_context io;
    test::ManualClock clock;
    // Declared after the context and the clock it refers to, so it is destroyed before them.
    OpenedFiles files{io.get_executor(), clock};
    std::vector<PathList> batches;
};

TEST(OpenedFiles, OpensCloseTogetherTravelInOneBatchInArrivalOrder) {
    OpenedFilesFixture fixture;
    fixture.files.receive({"/v/a.mkv", "/v/b.mkv"});
    fixture.advance(100ms);
    fixture.files.receive({"/v/c.mkv", "/v/a.mkv"});
    // The second open at 100 ms moves the delivery to 300 ms. This step reaches 299 ms, and the
    // next millisecond completes the wait.
    fixture.advance(199ms);
    EXPECT_TRUE(fixture.batches.empty()) << "each open restarts the 0.2 s wait";
    fixture.advance(1ms);
    ASSERT_EQ(fixture.batches.size(), 1u);
    EXPECT_EQ(fixture.batches[0], (PathList{"/v/a.mkv", "/v/b.mkv", "/v/c.mkv", "/v/a.mkv"})) << "duplicates are kept";
    EXPECT_TRUE(fixture.files.pending().empty());
}

TEST(OpenedFiles, OpensFartherApartTravelInTwoBatches) {
    OpenedFilesFixture fixture;
    fixture.files.receive({"/v/a.mkv"});
    // Longer than the 0.2 s wait, so the first file has left before the second arrives.
    fixture.advance(300ms);
    fixture.files.receive({"/v/b.mkv"});
    fixture.advance(300ms);
    EXPECT_EQ(fixture.batches, (std::vector<PathList>{{"/v/a.mkv"}, {"/v/b.mkv"}}));
}

TEST(OpenedFiles, AnOpenWithoutFilesNeitherCancelsNorRestartsTheWaitingDelivery) {
    OpenedFilesFixture fixture;
    fixture.files.receive({"/v/a.mkv"});
    fixture.advance(150ms);
    // The two web links and the relative path are all filtered out, so an empty list is received.
    fixture.files.receive(OpenedFiles::files({"http://example.com/a.mkv", "https://x/y.m3u8", "relative.mkv"}));
    EXPECT_TRUE(fixture.files.deliveryWaiting());
    // 150 and 50 make the 200 ms of the first open; a restarted wait would have lasted until 350
    // ms.
    fixture.advance(50ms);
    EXPECT_EQ(fixture.batches, (std::vector<PathList>{{"/v/a.mkv"}})) << "delivered 0.2 s after the first open";
}

TEST(OpenedFiles, FilesBeforeTheHandlerArriveWhenItIsInstalled) {
    boost::asio::io_context io;
    test::ManualClock clock;
    OpenedFiles files(io.get_executor(), clock);
    files.receive({"/v/a.mkv"});
    clock.advance(1s);
    io.poll();
    EXPECT_EQ(files.pending(), (PathList{"/v/a.mkv"})) << "a delivery without a handler keeps the files";
    files.receive({"/v/b.mkv"});
    std::vector<PathList> batches;
    files.install([&](PathList batch) { batches.push_back(std::move(batch)); });
    EXPECT_TRUE(files.pending().empty());
    EXPECT_TRUE(batches.empty()) << "handed over in a task of their own";
    io.restart();
    io.poll();
    EXPECT_EQ(batches, (std::vector<PathList>{{"/v/a.mkv", "/v/b.mkv"}}));
    // The open of the second file had begun a wait of its own. When it ends there is nothing to
    // hand over, and no empty batch may follow.
    clock.advance(1s);
    io.restart();
    io.poll();
    EXPECT_EQ(batches.size(), 1u) << "the waiting delivery finds nothing left";
}

TEST(OpenedFiles, LaunchArgumentsKeepFilesAndFileURLsByteForByte) {
    // The escape %E9 becomes the single byte E9, which is not valid UTF-8 by itself and must
    // survive unchanged. Options, other schemes, the relative name, the file URL without a path,
    // the empty argument and "/a|/b" are dropped.
    EXPECT_EQ(
        OpenedFiles::files({"/home/ann/Videos/a.mkv", "--ui-testing", "file:///media/Caf%E9.mkv", "-uiTestLibrary",
                            "/a|/b", "http://host/a.mkv", "mailto:a@b", "a.mkv", "file://host", ""}),
        (PathList{"/home/ann/Videos/a.mkv", std::string("/media/Caf\xE9.mkv")}));
}

TEST(OpenedFiles, DestroyingItCancelsTheWaitingDelivery) {
    boost::asio::io_context io;
    test::ManualClock clock;
    bool called = false;
    {
        OpenedFiles files(io.get_executor(), clock);
        files.install([&](PathList) { called = true; });
        files.receive({"/v/a.mkv"});
    }
    // The wait would end now, but its owner went away with the inner scope.
    clock.advance(1s);
    io.poll();
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace vistagon
