/*
 * Checks how files are shown in the desktop's file manager: first by one call over the session bus
 * with all files as encoded addresses, and otherwise by opening a folder with xdg-open. A small
 * helper runs the coroutine to its end, so the tests can treat it as a plain call.
 */
#include "Platform/FileManager.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "Platform/ThreadPool.h"
#include "tests/fakes/FakeFileManager.h"
#include "tests/support/Eventually.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

namespace fs = std::filesystem;

bool showItems(std::vector<fs::path> files) {
    boost::asio::io_context io;
    ThreadPool pool(1);
    auto shown = boost::asio::co_spawn(io, FileManager::showItems(pool, std::move(files)), boost::asio::use_future);
    // Runs the coroutine on this thread until no work is left. It must come before get(), which
    // would otherwise wait forever for a result that nobody produces.
    io.run();
    pool.shutdown();
    return shown.get();
}

TEST(FileManagerTests, EveryFileGoesToTheFileManagerInOneCallWithItsBytesEncoded) {
    test::FakeFileManager fileManager;
    // A lone E9 byte is not valid UTF-8. Paths are bytes, so it must come out as %E9, while the
    // UTF-8 name below gives %C3%A9.
    const fs::path folder = "/srv/V\xE9rit\xE9 films";
    EXPECT_TRUE(showItems({folder / "a b.mkv", folder / "Caf\xC3\xA9.mp4"}));
    EXPECT_EQ(fileManager.events(), "ShowItems file:///srv/V%E9rit%E9%20films/a%20b.mkv "
                                    "file:///srv/V%E9rit%E9%20films/Caf%C3%A9.mp4\n");
}

TEST(FileManagerTests, WithoutAFileManagerTheFirstFilesFolderIsOpened) {
    test::TemporaryFolder none;
    // Points at a socket that does not exist, so the call over the bus fails and the fallback is
    // used.
    test::ScopedEnvironment bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (none / "no-bus").string());
    test::TemporaryFolder programs;
    // Takes the place of the real program and writes down its arguments, one to a line, so an
    // extra argument or a second call would show.
    test::writeFile(programs / "xdg-open",
                    "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + (programs / "opened").string() + "'\n");
    fs::permissions(programs / "xdg-open", fs::perms::owner_all);
    // Put in front, so that this xdg-open is found before an installed one.
    test::ScopedEnvironment path("PATH", programs.path().string() + ":" + std::getenv("PATH"));
    EXPECT_TRUE(showItems({"/srv/films/one.mkv", "/srv/other/two.mkv"}));
    // The program runs on its own and may write after showItems has returned, so the file is
    // polled. Only the first file's folder appears, although the second lies elsewhere.
    EXPECT_TRUE(test::eventually([&] { return test::readFile(programs / "opened") == "/srv/films\n"; }))
        << test::readFile(programs / "opened");
    EXPECT_FALSE(showItems({})) << "nothing to show";
}

}  // namespace
}  // namespace vistagon
