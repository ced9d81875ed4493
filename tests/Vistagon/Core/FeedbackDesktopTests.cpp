/*
 * Sends feedback through the real desktop launcher and checks which desktop programs it calls and
 * with what arguments. Scripts placed first on PATH take the place of those programs and write
 * their calls to a log, which the tests read back. The desktop entry reported for mail decides the
 * route: either a mail with the log attached, or the log shown in its folder together with a
 * mailto link. If no file manager can be reached, the folder is opened instead.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "Platform/ThreadPool.h"
#include "Platform/XdgDesktopLauncher.h"
#include "Vistagon/Core/Feedback.h"
#include "tests/fakes/FakeFileManager.h"
#include "tests/fakes/ManualClock.h"
#include "tests/fakes/RecordingServiceAlerts.h"
#include "tests/support/BackgroundProgram.h"
#include "tests/support/Eventually.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// The desktop's programs played by scripts on PATH: each appends its name and arguments, one per line, to a log,
// in one write, as two of them may run at once; xdg-mime answers with the mail program's desktop entry.
struct RecordingPrograms {
    explicit RecordingPrograms(const std::string& mailHandler) {
        for (const char* name : {"xdg-email", "xdg-open", "xdg-mime"}) {
            // Opening a link, for example, adds two lines to the log: "[xdg-open]" and then the
            // link.
            std::string script = "#!/bin/sh\nr='[" + std::string(name)
                                 + "]'\nfor a in \"$@\"; do r=\"$r\n$a\"; done\nprintf '%s\\n' \"$r\" >> '"
                                 + (folder / "calls").string() + "'\n";
            if (std::string(name) == "xdg-mime")
                script += "echo '" + mailHandler + "'\n";
            test::writeFile(folder / "bin" / name, script);
            // The scripts need the execute permission, or the search on PATH would pass them over.
            fs::permissions(folder / "bin" / name, fs::perms::owner_all);
        }
        const char* path = std::getenv("PATH");
        // Put in front, the folder hides installed programs of the same names, while everything
        // else is still found through the old path.
        searchPath = std::make_unique<test::ScopedEnvironment>("PATH", (folder / "bin").string() + ":" + path);
    }
    // The calls of a program, each its argument list, once they came.
    std::vector<std::vector<std::string>> calls(const std::string& program, std::size_t count) const {
        std::vector<std::vector<std::string>> found;
        // The programs run on their own time, so the log is read again from its start on each try,
        // and the results of the last try are cleared first. A count of 0 is met by the first
        // reading. If the calls never come, what was found is returned and the caller's size check
        // fails.
        test::eventually([&] {
            found.clear();
            std::istringstream lines(test::readFile(folder / "calls"));
            std::vector<std::string>* current = nullptr;
            for (std::string line; std::getline(lines, line);) {
                // A name in brackets opens a new call. For another program the pointer becomes
                // null, and its arguments are skipped until the next bracketed line.
                if (line.starts_with('[') && line.ends_with(']'))
                    current = line == "[" + program + "]" ? &found.emplace_back() : nullptr;
                else if (current)
                    current->push_back(line);
            }
            return found.size() >= count;
        });
        return found;
    }

    test::TemporaryFolder folder;
    std::unique_ptr<test::ScopedEnvironment> searchPath;
};

// Runs one complete sending on a loop of its own, with a single made-up log record, and returns
// when the coroutine is done. The programs it started may still be writing by then.
void sendFeedback(const fs::path& temporary, test::RecordingServiceAlerts& alerts) {
    asio::io_context io;
    test::ManualClock clock;
    ThreadPool pool(1);
    XdgDesktopLauncher launcher(pool, clock);
    Feedback::Services services{.bundle = BundleInfo(nlohmann::json{{"VistagonSupportEmail", "support@norvedal.app"}}),
                                .alerts = alerts,
                                .launcher = launcher};
    services.records = [] {
        return std::vector<LogRecord>{{std::chrono::system_clock::now(), "app.norvedal.vistagon", "Playback",
                                       LogLevel::notice, "Starting video mkv on UE55"}};
    };
    services.temporaryFolder = temporary;
    Feedback feedback(std::move(services));
    auto done = asio::co_spawn(io, feedback.send(), asio::use_future);
    // Has to come before get(): this thread is the one that runs the loop, so waiting for the
    // future first would block for ever. get() then also rethrows anything the coroutine threw.
    io.run();
    done.get();
    pool.shutdown();
}

TEST(FeedbackDesktopTests, AMailProgramTakingAttachmentsGetsXdgEmailWithTheLogAndNoLink) {
    RecordingPrograms programs("thunderbird.desktop");
    test::TemporaryFolder temporary;
    test::RecordingServiceAlerts alerts;
    sendFeedback(temporary.path(), alerts);
    const auto mails = programs.calls("xdg-email", 1);
    ASSERT_EQ(mails.size(), 1u);
    const auto& arguments = mails[0];
    const auto attach = std::find(arguments.begin(), arguments.end(), "--attach");
    ASSERT_NE(attach, arguments.end());
    // Makes sure a value follows the option before it is read as the log's path.
    ASSERT_NE(attach + 1, arguments.end());
    EXPECT_EQ(fs::path(*(attach + 1)).filename(), "Vistagon log.txt");
    EXPECT_EQ(arguments.back(), "support@norvedal.app");
    EXPECT_TRUE(programs.calls("xdg-open", 0).empty()) << "no mailto link";
}

TEST(FeedbackDesktopTests, OtherwiseTheFileManagerShowsTheLogAndTheLinkCarriesTheNote) {
    test::FakeFileManager fileManager;
    // This handler is not taken for one that accepts attachments, which leads to the second route.
    RecordingPrograms programs("mutt.desktop");
    test::TemporaryFolder temporary;
    test::RecordingServiceAlerts alerts;
    sendFeedback(temporary.path(), alerts);
    // The request reaches the file manager from outside this thread, so the test waits for it to
    // be noted.
    EXPECT_TRUE(test::eventually([&] { return !fileManager.events().empty(); }));
    const std::string shown = fileManager.events();
    EXPECT_TRUE(shown.starts_with("ShowItems file://" + temporary.path().string() + "/")) << shown;
    // The name is part of a URI, so its space is written as %20. The line break shows that the
    // path ends there.
    EXPECT_NE(shown.find("/Vistagon%20log.txt\n"), std::string::npos) << shown;
    const auto opened = programs.calls("xdg-open", 1);
    ASSERT_EQ(opened.size(), 1u);
    // The @ of the address is encoded as %40, and the body tells the reader that the log was
    // saved, since a link cannot carry it.
    EXPECT_TRUE(opened[0][0].starts_with("mailto:support%40norvedal.app?subject=Vistagon%20feedback&body=Vistagon%20"
                                         "saved%20the%20log"))
        << opened[0][0];
    EXPECT_TRUE(programs.calls("xdg-email", 0).empty());
}

TEST(FeedbackDesktopTests, WithoutAFileManagerTheLogsFolderIsOpened) {
    test::TemporaryFolder none;
    // Points the session bus at a socket that does not exist in an empty folder, so no file
    // manager can be reached.
    test::ScopedEnvironment bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (none / "no-bus").string());
    RecordingPrograms programs("mutt.desktop");
    test::TemporaryFolder temporary;
    test::RecordingServiceAlerts alerts;
    sendFeedback(temporary.path(), alerts);
    auto opened = programs.calls("xdg-open", 2);
    ASSERT_EQ(opened.size(), 2u);
    // Both start without waiting for each other, so they are logged in either order.
    if (opened[0][0].starts_with("mailto:"))
        std::swap(opened[0], opened[1]);
    // The log lies in a folder of its own inside the temporary one, so the parent of the opened
    // path must be the temporary folder itself.
    EXPECT_EQ(fs::path(opened[0][0]).parent_path(), temporary.path()) << "the log's folder";
    EXPECT_TRUE(opened[1][0].starts_with("mailto:"));
}

}  // namespace
}  // namespace vistagon
