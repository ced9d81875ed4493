// The helper as a process: started by systemd-socket-activate or on its own socket, talked to over its socket, with
// a fake logind on a private bus.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/fakes/FakeLogindBus.h"
#include "tests/support/BackgroundProgram.h"
#include "tests/support/Commands.h"
#include "tests/support/Eventually.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;

using test::lidLockTaken;
const std::string hold = R"({"id":2,"op":"hold"})";
const std::string release = R"({"id":3,"op":"release"})";
const std::string version = R"({"id":1,"op":"version"})";

// A caller over the helper's socket, from this test process.
class LineClient {
public:
    explicit LineClient(const std::filesystem::path& socket) {
        descriptor_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
        connected_ = ::connect(descriptor_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~LineClient() { close(); }
    LineClient(const LineClient&) = delete;
    LineClient& operator=(const LineClient&) = delete;

    bool connected() const { return connected_; }
    void close() {
        if (descriptor_ >= 0)
            ::close(std::exchange(descriptor_, -1));
    }

    bool send(const std::string& bytes) {
        return ::send(descriptor_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    /// The next answer line; nothing when the helper closed the connection (or 30 s passed).
    std::optional<std::string> readLine() {
        for (;;) {
            if (const auto newline = pending_.find('\n'); newline != std::string::npos) {
                std::string line = pending_.substr(0, newline);
                pending_.erase(0, newline + 1);
                return line;
            }
            pollfd entry{descriptor_, POLLIN, 0};
            if (::poll(&entry, 1, 30'000) != 1)
                return std::nullopt;
            char chunk[4096];
            const ssize_t read = ::recv(descriptor_, chunk, sizeof chunk, 0);
            if (read <= 0)
                return std::nullopt;
            pending_.append(chunk, static_cast<std::size_t>(read));
        }
    }
    std::optional<std::string> call(const std::string& line) {
        if (!send(line + "\n"))
            return std::nullopt;
        return readLine();
    }

private:
    int descriptor_ = -1;
    bool connected_ = false;
    std::string pending_;
};

std::filesystem::path thisExecutable() { return std::filesystem::read_symlink("/proc/self/exe"); }

class PowerHelperDaemonTest : public testing::Test {
protected:
    PowerHelperDaemonTest() {
        logind.setState(test::FakeLogindBus::stateWithSession(0));
        // Another user must be able to reach the socket, so that it is the helper that refuses it.
        std::filesystem::permissions(folder.path(), std::filesystem::perms(0755));
    }

    std::vector<std::string> helperArguments(const std::filesystem::path& caller) const {
        return {(test::binaryFolder() / "VistagonPowerHelper").string(), "--marker-folder",
                marker.parent_path().string(), "--caller", caller.string()};
    }

    /// The helper on its own socket.
    std::unique_ptr<test::BackgroundProgram> startStandalone(const std::filesystem::path& caller = thisExecutable()) {
        auto arguments = helperArguments(caller);
        arguments.insert(arguments.end(), {"--socket", socket.string()});
        auto helper = std::make_unique<test::BackgroundProgram>(arguments, outputFolder());
        EXPECT_TRUE(test::eventually([&] { return std::filesystem::exists(socket); }));
        return helper;
    }

    /// The helper as systemd starts it: systemd-socket-activate listens and starts it on the first connection.
    std::unique_ptr<test::BackgroundProgram> startActivated() {
        // It hands the child a clean environment: the private bus must be named.
        std::vector<std::string> arguments = {"systemd-socket-activate", "-l", socket.string(), "-E",
                                              "DBUS_SYSTEM_BUS_ADDRESS=" + logind.address()};
        const auto helper = helperArguments(thisExecutable());
        arguments.insert(arguments.end(), helper.begin(), helper.end());
        auto program = std::make_unique<test::BackgroundProgram>(arguments, outputFolder());
        EXPECT_TRUE(test::eventually([&] { return std::filesystem::exists(socket); }));
        return program;
    }

    std::filesystem::path outputFolder() {
        const auto output = folder / ("run" + std::to_string(++runs));
        std::filesystem::create_directories(output);
        return output;
    }

    static std::filesystem::path executableOf(pid_t pid) {
        std::error_code error;
        return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    }

    test::FakeLogindBus logind;
    test::TemporaryFolder folder;
    std::filesystem::path socket = folder / "helper.sock";
    std::filesystem::path marker = folder / "run" / "vistagon-powerhelper" / "sleep-disabled";
    int runs = 0;
};

TEST_F(PowerHelperDaemonTest, StartedOnTheFirstConnectionItHoldsUntilTheLastHolderGoes) {
    const auto helper = startActivated();
    EXPECT_EQ(executableOf(helper->pid()).filename(), "systemd-socket-activate") << "nothing started before a call";

    LineClient first(socket);
    ASSERT_TRUE(first.connected());
    ASSERT_EQ(first.call(version), R"({"id":1,"result":1})") << helper->standardError();
    EXPECT_EQ(executableOf(helper->pid()).filename(), "VistagonPowerHelper");

    EXPECT_EQ(first.call(hold), R"({"id":2,"result":true})");
    EXPECT_EQ(logind.events(), std::vector<std::string>{lidLockTaken});
    EXPECT_TRUE(std::filesystem::exists(marker));
    EXPECT_EQ(first.call(version), R"({"id":1,"result":1})") << "also while holding";

    LineClient second(socket);
    EXPECT_EQ(second.call(hold), R"({"id":2,"result":true})");
    EXPECT_EQ(first.call(release), R"({"id":3,"result":null})");
    EXPECT_TRUE(std::filesystem::exists(marker)) << "the second hold keeps sleep off";
    EXPECT_EQ(logind.events().size(), 1u);

    second.close();  // without a release: the closed connection ends its hold
    EXPECT_EQ(logind.waitForEvents(2), (std::vector<std::string>{lidLockTaken, "released"}));
    EXPECT_TRUE(test::eventually([&] { return !std::filesystem::exists(marker); }));
    EXPECT_EQ(first.call(release), R"({"id":3,"result":null})") << "a release without a hold is still answered";

    // SIGTERM while holding: sleep comes back and the marker goes before the process ends, with status 0.
    EXPECT_EQ(first.call(hold), R"({"id":2,"result":true})");
    EXPECT_TRUE(std::filesystem::exists(marker));
    helper->signal(SIGTERM);
    const auto status = helper->waitForExit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_EQ(logind.waitForEvents(4).back(), "released");
    const auto log = helper->standardError();
    const auto restored = log.rfind("Sleep restored");
    ASSERT_NE(restored, std::string::npos) << log;
    EXPECT_LT(restored, log.find("Stopped by systemd")) << log;
    EXPECT_EQ(logind.events().size(), 4u) << "SIGTERM never sleeps the machine";
}

TEST_F(PowerHelperDaemonTest, AMarkerLeftByAKilledRunIsUndoneAtTheNextStartAndTheClosedLidSleeps) {
    {
        const auto helper = startStandalone();
        LineClient client(socket);
        EXPECT_EQ(client.call(hold), R"({"id":2,"result":true})");
        helper->signal(SIGKILL);
        helper->waitForExit();
    }
    EXPECT_TRUE(std::filesystem::exists(marker)) << "a killed helper cannot clean up";
    EXPECT_EQ(logind.waitForEvents(2).back(), "released") << "its lock died with it";

    auto lidClosed = test::FakeLogindBus::stateWithSession(0);
    lidClosed["LidClosed"] = true;
    logind.setState(lidClosed);
    std::filesystem::remove(socket);
    const auto helper = startActivated();
    LineClient client(socket);
    EXPECT_EQ(client.call(version), R"({"id":1,"result":1})");
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_EQ(logind.waitForEvents(3).back(), "suspend");
    // Log lines leave through the log's writer thread, a moment after what they tell of.
    EXPECT_TRUE(test::eventually([&] {
        return helper->standardError().find("Restoring sleep left off by an earlier run") != std::string::npos;
    })) << helper->standardError();
}

TEST_F(PowerHelperDaemonTest, ACallerOfAnotherUserOrProgramIsClosedWithoutAnAnswer) {
    const auto client = test::binaryFolder() / "vistagon-powerhelper-client";
    const auto helper = startStandalone(client);
    ASSERT_TRUE(test::haveProgram("setpriv"));

    // The installed program of a user at the machine is answered.
    auto result = test::runCommand({client.string(), socket.string(), version, hold, release});
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput,
              "{\"id\":1,\"result\":1}\n{\"id\":2,\"result\":true}\n{\"id\":3,\"result\":null}\n");

    // The same program as a user without a session at this machine.
    result = test::runCommand(
        {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", client.string(), socket.string(), hold});
    EXPECT_EQ(result.exitStatus, 3) << "closed before any answer: " << result.standardOutput << result.standardError;
    EXPECT_EQ(result.standardOutput, "");

    // Another program of a user at the machine.
    LineClient stranger(socket);
    EXPECT_EQ(stranger.call(hold), std::nullopt);

    EXPECT_TRUE(test::eventually([&] {
        return helper->standardError().find("User 65534 has no active local session.") != std::string::npos
               && helper->standardError().find("not " + client.string()) != std::string::npos;
    })) << helper->standardError();
    EXPECT_EQ(logind.waitForEvents(2).size(), 2u) << "only the installed program's hold took a lock";
    EXPECT_FALSE(std::filesystem::exists(marker));
}

// The program is checked when the connection is taken and again before each answer: a caller may not become
// another program on the way.
TEST_F(PowerHelperDaemonTest, ACallerThatRunsAnotherProgramOnItsConnectionIsClosed) {
    const auto client = test::binaryFolder() / "vistagon-powerhelper-client";
    const auto helper = startStandalone(client);
    // The installed program is answered, then runs a shell in its place that asks for a hold on the same connection.
    const auto result =
        test::runCommand({client.string(), "--then-exec", socket.string(), version, "/bin/sh", "-c",
                          R"(printf '%s\n' "$1" >&3 && IFS= read -r answer <&3 && echo "$answer")", "sh", hold});
    EXPECT_EQ(result.standardOutput, "{\"id\":1,\"result\":1}\n") << result.standardError;
    EXPECT_NE(result.exitStatus, 0) << "the shell's call got no answer";
    EXPECT_TRUE(test::eventually([&] {
        return helper->standardError().find("runs /usr/bin/dash, not") != std::string::npos;
    })) << helper->standardError();
    EXPECT_EQ(logind.events(), std::vector<std::string>{}) << "no hold was taken";
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(PowerHelperDaemonTest, ACallerThatConnectsHandsItsConnectionOnAndBecomesTheProgramIsClosed) {
    // The installed program here is sleep; the caller connects, lets a child of its own speak on the connection, and
    // runs sleep itself before the helper gets to the connection.
    const auto sleep = std::filesystem::canonical("/bin/sleep");
    const auto helper = startStandalone(sleep);
    helper->signal(SIGSTOP);
    test::BackgroundProgram caller({(test::binaryFolder() / "vistagon-powerhelper-client").string(), "--fork-exec",
                                    socket.string(), hold, sleep.string(), "600"},
                                   outputFolder());
    EXPECT_TRUE(test::eventually([&] { return executableOf(caller.pid()) == sleep; }));
    helper->signal(SIGCONT);
    EXPECT_TRUE(test::eventually([&] { return !caller.standardOutput().empty(); }));
    EXPECT_EQ(caller.standardOutput(), "closed\n") << "the child was answered";
    EXPECT_TRUE(test::eventually([&] { return helper->standardError().find("Refused a caller") != std::string::npos; }))
        << helper->standardError();
    EXPECT_EQ(logind.events(), std::vector<std::string>{}) << "no hold was taken";
}

TEST_F(PowerHelperDaemonTest, BadLinesAreRefusedOrEndTheirConnectionAndTheHelperServesOn) {
    const auto helper = startStandalone();
    LineClient client(socket);
    EXPECT_EQ(client.call("not json"), R"({"error":"The line is not a JSON object.","id":null})");
    EXPECT_EQ(client.call(R"({"id":8,"op":"sleepnow"})"),
              R"({"error":"The operation is not one of “version”, “hold” and “release”.","id":8})");
    EXPECT_EQ(client.call(version), R"({"id":1,"result":1})") << "the connection stays usable";

    LineClient huge(socket);
    huge.send(std::string(1 << 20, 'x'));  // may fail half-way: the helper stops reading at its limit
    EXPECT_EQ(huge.readLine(), std::nullopt);

    LineClient half(socket);
    EXPECT_TRUE(half.send(R"({"id":1,"op":"ver)"));
    EXPECT_EQ(half.readLine(), std::nullopt) << "closed once the line stayed unfinished";

    // A thousand callers at once: the helper serves a bounded number and closes the rest.
    std::vector<std::unique_ptr<LineClient>> crowd;
    for (int index = 0; index < 1000; ++index)
        crowd.push_back(std::make_unique<LineClient>(socket));
    EXPECT_TRUE(test::eventually([&] {
        return helper->standardError().find("Closing new connections: 64 are open already") != std::string::npos;
    }));
    EXPECT_EQ(client.call(version), R"({"id":1,"result":1})") << "a caller served before the crowd still is";
    crowd.clear();
    EXPECT_TRUE(test::eventually([&] { return LineClient(socket).call(version).has_value(); }))
        << "new callers are served once the crowd has gone";

    const auto log = helper->standardError();
    EXPECT_NE(log.find("Closed a connection whose line is longer than 4096 bytes"), std::string::npos) << log;
    EXPECT_NE(log.find("Closed a connection that left a line unfinished"), std::string::npos) << log;
    EXPECT_TRUE(helper->running());
}

TEST_F(PowerHelperDaemonTest, AnIdleHelperEndsByItself) {
    const auto helper = startActivated();
    {
        LineClient client(socket);
        EXPECT_EQ(client.call(version), R"({"id":1,"result":1})");
    }
    // Idle for more than 60 s ends it at the next 15 s sweep.
    const auto status = helper->waitForExit(120s);
    ASSERT_TRUE(status) << "still running";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_NE(helper->standardError().find("Exiting while idle"), std::string::npos);
}

}  // namespace
}  // namespace vistagon
