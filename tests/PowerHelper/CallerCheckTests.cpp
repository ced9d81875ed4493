/*
 * Checks who may use the helper: a process passes when its executable is the expected one and
 * logind reports an active local session for its user. The first test reads sessions from a fake
 * logind; others pass in a fixed answer, so that the process side decides. refusal() judges a peer
 * once, while admit() yields a Caller whose change() later compares the peer and its running
 * program with what was admitted. The test process and a forked child serve as peers.
 */
#include "PowerHelper/CallerCheck.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/fakes/FakeLogindBus.h"
#include "tests/support/Eventually.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

TEST(CallerCheck, OnlyAUserWithAnActiveLocalSessionPasses) {
    test::FakeLogindBus logind;
    struct Case {
        std::string label;
        nlohmann::json sessions;
        bool passes;
    };
    // The id is made of the uid and the flags, so sessions within a case stay distinct: user 0,
    // active and remote gives “s0ar”.
    const auto session = [](unsigned uid, bool active, bool remote) {
        return nlohmann::json{{"id", "s" + std::to_string(uid) + (active ? "a" : "") + (remote ? "r" : "")},
                              {"uid", uid},
                              {"active", active},
                              {"remote", remote}};
    };
    const std::vector<Case> cases = {
        {"at the seat", {session(0, true, false)}, true},
        {"no session", nlohmann::json::array(), false},
        {"over ssh", {session(0, true, true)}, false},
        {"switched away", {session(0, false, false)}, false},
        {"someone else at the seat", {session(1000, true, false)}, false},
        {"one of several", {session(0, true, true), session(1000, true, false), session(0, true, false)}, true},
    };
    // The expected program is this test's own executable, so the sessions alone decide.
    const CallerCheck check(std::filesystem::read_symlink("/proc/self/exe"));
    // The uid is 0 whoever runs the test, to match the sessions above.
    const SocketPeer self{::getpid(), 0, 0};
    for (const auto& [label, sessions, passes] : cases) {
        logind.setState({{"sessions", sessions}});
        const auto refusal = check.refusal(self);
        EXPECT_EQ(!refusal.has_value(), passes) << label << ": " << refusal.value_or("");
    }
}

TEST(CallerCheck, TheExecutableMustBeTheInstalledOneAndLogindMustAnswer) {
    const auto passing = [](uid_t) { return Logind::Answer<bool>{true, {}}; };
    const SocketPeer self{::getpid(), ::getuid(), ::getgid()};
    EXPECT_EQ(CallerCheck("/proc/self/exe", passing).refusal(self), std::nullopt) << "the link is resolved";
    const auto other = CallerCheck("/usr/bin/Vistagon", passing).refusal(self);
    ASSERT_TRUE(other);
    EXPECT_NE(other->find("not /usr/bin/Vistagon"), std::string::npos) << *other;
    // Linux process ids do not go beyond 4,194,304, so no process can have this one.
    EXPECT_TRUE(CallerCheck("/proc/self/exe", passing).refusal({999'999'999, 0, 0})) << "a process that is gone";

    // No value but a reason means logind could not be asked. The caller is then refused, and the
    // reason ends the sentence.
    const auto silent = [](uid_t) { return Logind::Answer<bool>{std::nullopt, "no system bus"}; };
    EXPECT_EQ(CallerCheck("/proc/self/exe", silent).refusal(self),
              fmt::format("The sessions of user {} cannot be read from logind: no system bus.", ::getuid()));
}

TEST(CallerCheck, AnAdmittedCallerThatBecomesAnotherProgramOrEndsIsNoLongerTheCaller) {
    const auto passing = [](uid_t) { return Logind::Answer<bool>{true, {}}; };
    const CallerCheck check("/proc/self/exe", passing);
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    const SocketPeer self{::getpid(), ::getuid(), ::getgid()};
    // Both ends are closed right after this, so the checks on the caller below cannot lean on them
    // staying open.
    auto admitted = check.admit(ends[0], self);
    ::close(ends[0]);
    ::close(ends[1]);
    // The streamed text is evaluated only on failure, when the variant holds the refusal, so
    // std::get does not throw on success.
    ASSERT_TRUE(std::holds_alternative<CallerCheck::Caller>(admitted)) << std::get<std::string>(admitted);
    const auto& caller = std::get<CallerCheck::Caller>(admitted);
    EXPECT_EQ(caller.change(self), std::nullopt);
    EXPECT_EQ(caller.change({self.pid + 1, self.uid, self.gid}),
              fmt::format("Process {} wrote on the connection of process {}.", self.pid + 1, self.pid));
    EXPECT_TRUE(caller.change({self.pid, self.uid + 1, self.gid}));

    // A child runs this program when it is admitted, then runs sleep in its place, then ends.
    int go[2];
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child waits for a byte so that it is admitted while it still runs this program. It
    // leaves through _exit, which skips the exit handlers copied from the test process.
    if (child == 0) {
        char byte = 0;
        if (::read(go[0], &byte, 1) == 1)
            ::execl("/bin/sleep", "sleep", "600", nullptr);
        ::_exit(1);
    }
    ::close(go[0]);
    const SocketPeer childPeer{child, ::getuid(), ::getgid()};
    auto childAdmitted = check.admit(-1, childPeer);
    ASSERT_TRUE(std::holds_alternative<CallerCheck::Caller>(childAdmitted));
    const auto& childCaller = std::get<CallerCheck::Caller>(childAdmitted);
    EXPECT_EQ(childCaller.change(childPeer), std::nullopt);
    ASSERT_EQ(::write(go[1], "x", 1), 1);
    ::close(go[1]);
    // The exec happens some time after the byte is written, so this polls. The path is the
    // resolved one, on a system where /bin links to /usr/bin.
    ASSERT_TRUE(test::eventually([&] { return CallerCheck::executableOf(child) == "/usr/bin/sleep"; }));
    const auto changed = childCaller.change(childPeer);
    ASSERT_TRUE(changed);
    EXPECT_NE(changed->find("runs /usr/bin/sleep, not"), std::string::npos) << *changed;
    EXPECT_TRUE(std::holds_alternative<std::string>(check.admit(-1, childPeer))) << "nor is it admitted now";

    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // waitpid has reaped the child, so not even a zombie is left under its pid.
    EXPECT_EQ(childCaller.change(childPeer), fmt::format("Process {} has ended.", child));
}

TEST(CallerCheck, TheKernelNamesThePeerOfASocketPair) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    // This process made both ends, so the kernel names it as the peer of either.
    const auto peer = socketPeer(ends[0]);
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->pid, ::getpid());
    EXPECT_EQ(peer->uid, ::getuid());
    ::close(ends[0]);
    ::close(ends[1]);
    EXPECT_FALSE(socketPeer(-1));
}

}  // namespace
}  // namespace vistagon
