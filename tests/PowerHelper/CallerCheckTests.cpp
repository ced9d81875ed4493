#include "PowerHelper/CallerCheck.h"

#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/fakes/FakeLogindBus.h"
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
    const CallerCheck check(std::filesystem::read_symlink("/proc/self/exe"));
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
    EXPECT_TRUE(CallerCheck("/proc/self/exe", passing).refusal({999'999'999, 0, 0})) << "a process that is gone";

    const auto silent = [](uid_t) { return Logind::Answer<bool>{std::nullopt, "no system bus"}; };
    EXPECT_EQ(CallerCheck("/proc/self/exe", silent).refusal(self),
              fmt::format("The sessions of user {} cannot be read from logind: no system bus.", ::getuid()));
}

TEST(CallerCheck, TheKernelNamesThePeerOfASocketPair) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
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
