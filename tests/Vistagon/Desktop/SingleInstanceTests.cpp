/*
 * Checks that launches sharing a folder and a name agree on one running instance. claim() returns
 * true for the launch that becomes it and listens on a Unix socket there; a later launch gets
 * false after sending its files to that socket. Where no socket can be made, claim() still returns
 * true, but listening() is false. Hand-overs are heard on the thread of a LoopThread, so the tests
 * collect them under a lock or in an atomic and wait with eventually() before they compare. The
 * last tests cover the name of the socket and the encoding of the message without any socket.
 */
#include "Vistagon/Desktop/SingleInstance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "Platform/BundleInfo.h"
#include "Platform/Clock.h"
#include "Platform/FileDescriptor.h"
#include "tests/fakes/ManualClock.h"
#include "tests/support/Commands.h"
#include "tests/support/Eventually.h"
#include "tests/support/LoopThread.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

namespace fs = std::filesystem;
using Files = std::vector<fs::path>;
using namespace std::chrono_literals;

// Doubles as the name of the socket file in the folder; with ".lock" added it names the lock file
// beside it.
const std::string name = "app.norvedal.vistagon.main-window";

// The first instance on a main loop of its own, keeping every hand-over it hears.
class FirstInstance {
public:
    FirstInstance(const fs::path& folder, Clock& clock = SystemClock::shared())
        : instance(name, folder, main.executor(), clock) {}

    // The handler runs on the loop's thread while the test reads from its own, hence the lock.
    bool claim() {
        return instance.claim({}, [this](Files files) {
            const std::lock_guard lock(mutex);
            heard.push_back(std::move(files));
        });
    }
    // Returns a copy, so a test can compare it while the loop goes on adding.
    std::vector<Files> messages() {
        const std::lock_guard lock(mutex);
        return heard;
    }
    // Waits for at least this many hand-overs. A test that must rule out extra ones compares
    // messages() as a whole afterwards.
    bool hears(std::size_t count) {
        return test::eventually([&] { return messages().size() >= count; });
    }

    // Declared before the instance, because members are built in this order and the instance needs
    // the loop's executor. The loop also outlives the instance for the same reason.
    test::LoopThread main;
    SingleInstance instance;
    std::mutex mutex;
    std::vector<Files> heard;
};

// A client of the socket that writes raw bytes, as a launch of another program might.
FileDescriptor connectTo(const fs::path& path) {
    FileDescriptor client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // copy() writes no terminator. The zeroed address and the one byte held back leave a zero at
    // the end.
    path.native().copy(address.sun_path, sizeof(address.sun_path) - 1);
    EXPECT_EQ(::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    return client;
}

// send() may take only part of the bytes, so the rest goes round again. MSG_NOSIGNAL turns a peer
// that has closed into an error return; without it SIGPIPE would end the whole test program.
void writeAll(int descriptor, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto written = ::send(descriptor, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (written <= 0)
            return;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

TEST(SingleInstance, TheSecondLaunchHandsItsFilesOverByteForByteAndEnds) {
    test::TemporaryFolder folder;
    FirstInstance first(folder.path());
    ASSERT_TRUE(first.claim());
    EXPECT_TRUE(first.instance.listening());
    struct stat status {};
    ASSERT_EQ(::stat((folder / name).c_str(), &status), 0);
    EXPECT_TRUE(S_ISSOCK(status.st_mode));
    // Only the owner may read or write the socket.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_TRUE(fs::exists(folder / (name + ".lock")));

    // Cases a text format could damage: a byte that is not valid UTF-8, the same file twice and a
    // line break. Order and duplicates have to survive as well.
    const Files files{std::string("/media/Caf\xE9 Noir.mkv"), "/home/ann/Videos/a.mkv", "/home/ann/Videos/a.mkv",
                      "/tmp/with\nline break.mp4"};
    SingleInstance second(name, folder.path(), first.main.executor(), SystemClock::shared());
    EXPECT_FALSE(second.claim(files, [](Files) { ADD_FAILURE() << "the second launch hears nothing"; }));
    EXPECT_FALSE(second.listening());
    ASSERT_TRUE(first.hears(1));
    EXPECT_EQ(first.messages()[0], files);

    // A launch without files still brings the window forward.
    SingleInstance third(name, folder.path(), first.main.executor(), SystemClock::shared());
    EXPECT_FALSE(third.claim({}, {}));
    ASSERT_TRUE(first.hears(2));
    EXPECT_EQ(first.messages()[1], Files{});
}

TEST(SingleInstance, ASocketLeftByACrashedInstanceIsReplacedAndTheNextLaunchIsTheFirst) {
    test::TemporaryFolder folder;
    {
        // A socket file with nobody listening on it, as a killed instance leaves it.
        FileDescriptor stale(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        (folder / name).native().copy(address.sun_path, sizeof(address.sun_path) - 1);
        // bind() alone creates the file, and closing the descriptor does not remove it, so the
        // path still exists after this block.
        ASSERT_EQ(::bind(stale.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    }
    ASSERT_TRUE(fs::exists(folder / name));
    FirstInstance first(folder.path());
    EXPECT_TRUE(first.claim());
    EXPECT_TRUE(first.instance.listening());
    // Goes beyond listening(): a further launch must really get through the replaced socket.
    SingleInstance second(name, folder.path(), first.main.executor(), SystemClock::shared());
    EXPECT_FALSE(second.claim({"/a.mkv"}, {}));
    EXPECT_TRUE(first.hears(1));
}

TEST(SingleInstance, LaunchesAtOnceGiveOneInstance) {
    test::TemporaryFolder folder;
    test::LoopThread main;
    std::vector<std::unique_ptr<SingleInstance>> instances;
    // All eight are built before any thread starts, so that the claims overlap as closely as
    // possible.
    for (int launch = 0; launch < 8; ++launch)
        instances.push_back(
            std::make_unique<SingleInstance>(name, folder.path(), main.executor(), SystemClock::shared()));
    std::atomic<int> first{0};
    std::atomic<int> heard{0};
    std::vector<std::thread> launches;
    for (auto& instance : instances)
        launches.emplace_back([&, instance = instance.get()] {
            if (instance->claim({"/a.mkv"}, [&](Files) { ++heard; }))
                ++first;
        });
    for (auto& launch : launches)
        launch.join();
    EXPECT_EQ(first.load(), 1);
    // Eight launches less the one that won leave seven hand-overs. A launch that loses while the
    // winner is still setting up must not lose its file.
    EXPECT_TRUE(test::eventually([&] { return heard.load() == 7; })) << heard.load();
}

TEST(SingleInstance, WhatIsNotAMessageShowsTheWindowAndOpensNothing) {
    test::TemporaryFolder folder;
    test::ManualClock clock;
    // The manual clock stands still until the test advances it, so the time limit for an
    // unfinished message cannot run out by chance.
    FirstInstance first(folder.path(), clock);
    ASSERT_TRUE(first.claim());
    const auto path = *first.instance.socketPath();

    const std::vector<std::string> garbage{
        "", "not json", R"({"files":"/a.mkv"})", R"({"files":[1]})", "[]", std::string("\xFF\xFE{", 3)};
    for (const auto& bytes : garbage) {
        // The client closes at the end of each turn. With the clock standing still, that end of
        // the stream is what tells the instance that the message is complete.
        auto client = connectTo(path);
        writeAll(client.get(), bytes);
    }
    ASSERT_TRUE(first.hears(garbage.size()));
    for (const auto& files : first.messages())
        EXPECT_EQ(files, Files{});

    // Longer than 4 MiB: the window, nothing else, and the reading stops.
    {
        auto client = connectTo(path);
        const auto message = SingleInstance::encode({"/" + std::string(SingleInstance::messageLimit, 'a')});
        // The message is far larger than a socket buffer, so sending can block until the instance
        // reads. A thread of its own leaves the test free to wait for the result.
        std::thread writer([&] { writeAll(client.get(), message); });
        ASSERT_TRUE(first.hears(garbage.size() + 1));
        EXPECT_EQ(first.messages().back(), Files{});
        client.reset();
        writer.join();
    }

    // Unfinished after 2 s: the window, nothing else.
    const auto sleeping = clock.pendingSleeps();
    auto slow = connectTo(path);
    writeAll(slow.get(), R"({"files":["/a.mkv")");
    // The clock may move only once this connection's time limit is running. One more pending sleep
    // than before the connection shows that it is.
    ASSERT_TRUE(test::eventually([&] { return clock.pendingSleeps() > sleeping; }));
    clock.advance(1999ms);
    // A real pause, so that a hand-over sent too early at 1999 ms has time to arrive and be
    // counted. The last millisecond then completes the 2 s.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(first.messages().size(), garbage.size() + 1) << "still waiting for the rest";
    clock.advance(1ms);
    ASSERT_TRUE(first.hears(garbage.size() + 2));
    EXPECT_EQ(first.messages().back(), Files{});
}

TEST(SingleInstance, AnotherUsersClientChangesNothing) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a client as another user";
    ASSERT_TRUE(test::haveProgram("setpriv"));
    // The folder is opened to 0755 next, because the other user must be able to pass through it to
    // reach the socket.
    test::TemporaryFolder folder;
    ::chmod(folder.path().c_str(), 0755);
    FirstInstance first(folder.path());
    ASSERT_TRUE(first.claim());
    const auto path = *first.instance.socketPath();
    // Opened for the test alone: the instance's own socket takes nobody else's connection.
    ::chmod(path.c_str(), 0666);
    const auto message = SingleInstance::encode({"/a.mkv"});
    // The script catches errors only around recv(), so exit status 0 proves that connecting and
    // sending worked. Waiting in recv() keeps the client connected until the instance answers or
    // closes.
    const auto result = test::runCommand(
        {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c",
         "import socket,sys\ns=socket.socket(socket.AF_UNIX)\ns.connect(sys.argv[1])\ns.sendall(sys.argv[2].encode())\n"
         "s.shutdown(socket.SHUT_WR)\ntry:\n    s.recv(1)\nexcept OSError:\n    pass\n",
         path.string(), message});
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    // A client of this user after it is heard; the other user's never is.
    SingleInstance second(name, folder.path(), first.main.executor(), SystemClock::shared());
    EXPECT_FALSE(second.claim({"/b.mkv"}, {}));
    ASSERT_TRUE(first.hears(1));
    // Gives a late hand-over from the other user time to show up before the whole list is
    // compared.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(first.messages(), (std::vector<Files>{{"/b.mkv"}}));
}

TEST(SingleInstance, WithoutAUsableFolderTheLaunchRunsUnprotected) {
    test::LoopThread main;
    SingleInstance none(name, std::nullopt, main.executor(), SystemClock::shared());
    EXPECT_TRUE(none.claim({}, {}));
    EXPECT_FALSE(none.listening());
    // A socket address on Linux holds 108 bytes for the path. This one needs 159: 5 for "/tmp/",
    // 120 for the folder, a slash and 33 for the name.
    SingleInstance tooLong(name, fs::path("/tmp") / std::string(120, 'x'), main.executor(), SystemClock::shared());
    EXPECT_TRUE(tooLong.claim({}, {}));
    EXPECT_FALSE(tooLong.listening());
    SingleInstance missing(name, fs::path("/nonexistent/folder"), main.executor(), SystemClock::shared());
    EXPECT_TRUE(missing.claim({}, {}));
    EXPECT_FALSE(missing.listening());
}

TEST(SingleInstance, TheInstanceRemovesItsSocketWhenItEndsButNotOneThatReplacedIt) {
    test::TemporaryFolder folder;
    {
        FirstInstance first(folder.path());
        ASSERT_TRUE(first.claim());
    }
    EXPECT_FALSE(fs::exists(folder / name));
    auto first = std::make_unique<FirstInstance>(folder.path());
    ASSERT_TRUE(first->claim());
    // Only the socket file goes while the first instance lives on. The replacement can still
    // claim, so a living older instance does not by itself prevent that.
    fs::remove(folder / name);
    FirstInstance replacement(folder.path());
    ASSERT_TRUE(replacement.claim());
    // The older instance ends last, at a moment when the path belongs to the newer one. It must
    // not remove a file merely because the name matches.
    first.reset();
    EXPECT_TRUE(fs::exists(folder / name)) << "the newer instance's socket stays";
}

TEST(SingleInstance, ThePortIsNamedAfterTheBundle) {
    EXPECT_EQ(SingleInstance::portName(BundleInfo(nlohmann::json{{"CFBundleIdentifier", "app.norvedal.vistagon"}})),
              "app.norvedal.vistagon.main-window");
    // Another identifier gives another socket, so a UI test run does not hand its files to the
    // normal application.
    EXPECT_EQ(
        SingleInstance::portName(BundleInfo(nlohmann::json{{"CFBundleIdentifier", "app.norvedal.vistagon.uitests"}})),
        "app.norvedal.vistagon.uitests.main-window");
    EXPECT_EQ(SingleInstance::portName(BundleInfo()), "Vistagon.main-window");
    EXPECT_EQ(SingleInstance::portName(BundleInfo(nlohmann::json{{"CFBundleIdentifier", ""}})), "Vistagon.main-window");
}

TEST(SingleInstance, TheMessageKeepsPathsOfAnyBytesAndDropsRelativeOnes) {
    const Files files{std::string("/media/Caf\xE9.mkv"), std::string("/\xD0\xBF/\xC3.mkv"), "/a b/[1].mkv"};
    EXPECT_EQ(SingleInstance::decode(SingleInstance::encode(files)), files);
    // Entries are judged one by one: the relative path is dropped, the plain path stays, and the
    // file URL becomes a path with "%20" decoded to a space.
    EXPECT_EQ(SingleInstance::decode(R"({"files":["relative.mkv","/a.mkv","file:///b%20c.mkv"]})"),
              (Files{"/a.mkv", "/b c.mkv"}));
    // An object without "files" is no message at all, which differs from a message with an empty
    // list.
    EXPECT_EQ(SingleInstance::decode("{}"), std::nullopt);
}

}  // namespace
}  // namespace vistagon
