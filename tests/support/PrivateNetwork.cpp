/*
 * Runs a test a second time as a child process in a fresh network namespace and gives that
 * namespace its interfaces and multicast route. An environment variable carries the outer
 * namespace's identity to the copy, and its presence decides which half of SetUp runs. The outer
 * half starts the copy and turns its exit status and printed summary into its own result; the
 * inner half runs the `ip` commands and then lets the body work. The veth variant goes on from
 * there: it starts a sleeping process in a second namespace and moves one end of the pair to it.
 */
#include "tests/support/PrivateNetwork.h"

#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/Commands.h"
#include "tests/support/TestSupport.h"

namespace vistagon::test {
namespace {

constexpr const char* outerNamespaceVariable = "VISTAGON_TEST_OUTER_NETNS";

// Device and inode of the namespace file together identify a namespace, so equal strings mean the
// same one. Empty when the file cannot be examined.
std::string networkNamespace() {
    struct stat status {};
    if (::stat("/proc/self/ns/net", &status) != 0)
        return {};
    return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

// Why this process cannot make a network namespace, or nothing when it can.
std::optional<std::string> namespaceRefusal() {
    if (!haveProgram("unshare") || !haveProgram("ip"))
        return "unshare or ip is not installed";
    // Tried in a child, since a successful unshare would move the test process itself out of its
    // namespace. The child's exit status carries the outcome: 0 for success, otherwise errno, such
    // as 1 for EPERM.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(::unshare(CLONE_NEWNET) == 0 ? 0 : errno);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return "the namespace probe did not run";
    if (WEXITSTATUS(status) != 0)
        return std::string("unshare(CLONE_NEWNET) failed: ") + std::strerror(WEXITSTATUS(status));
    return std::nullopt;
}

}  // namespace

void PrivateNetworkTest::SetUp() {
    if (const char* outer = std::getenv(outerNamespaceVariable)) {
        // Has to come first: a copy that is still in the outer namespace stops here, before an ip
        // command changes that network.
        ASSERT_NE(networkNamespace(), outer) << "refusing to multicast outside a private network namespace";
        for (const auto& command : networkCommands()) {
            const auto result = runCommand(command);
            ASSERT_EQ(result.exitStatus, 0) << command.back() << ": " << result.standardError;
        }
        inside_ = true;
        return;
    }
    if (const auto refusal = namespaceRefusal())
        GTEST_SKIP() << "No private network namespace for the SSDP test: " << *refusal;
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    // Resolved here, because in the started command /proc/self/exe would name unshare and not this
    // test program.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    // Lasts until SetUp returns, so the next test in this process takes the outer half again.
    const ScopedEnvironment outerNamespace(outerNamespaceVariable, networkNamespace());
    std::vector<std::string> command{"unshare", "-n"};
    if (privateMounts_)
        command.push_back("-m");
    // The filter makes the copy run this one test alone. Colour is off because the summary is
    // searched as plain text below.
    command.insert(command.end(), {self, "--gtest_color=no",
                                   std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()});
    const auto result = runCommand(command);
    EXPECT_EQ(result.exitStatus, 0) << "inside the private network namespace:\n"
                                    << result.standardOutput << result.standardError;
    // A skipped test also exits with 0, so the skip is read from the summary and passed on.
    if (result.standardOutput.find("[  SKIPPED ] 1 test") != std::string::npos)
        GTEST_SKIP() << "skipped inside the private network namespace:\n" << result.standardOutput;
    // Exit status 0 is not enough: by default a filter that matches no test ends with 0 too.
    EXPECT_NE(result.standardOutput.find("[  PASSED  ] 1 test"), std::string::npos) << result.standardOutput;
}

// The loopback interface of a new namespace is down, and a route cannot be added over an interface
// that is down, so the order matters.
std::vector<std::vector<std::string>> PrivateNetworkTest::networkCommands() const {
    return {{"ip", "link", "set", "lo", "up"},
            {"ip", "link", "set", "lo", "multicast", "on"},
            {"ip", "route", "add", "239.0.0.0/8", "dev", "lo"}};
}

// Called by the base SetUp, before the peer namespace exists, so both ends of the pair start in
// ours. The peer end gets no address yet: an interface loses its addresses when it changes
// namespace.
std::vector<std::vector<std::string>> PrivateVethNetworkTest::networkCommands() const {
    const std::string own = ownInterface;
    return {{"ip", "link", "set", "lo", "up"},
            {"ip", "link", "add", own, "type", "veth", "peer", "name", peerInterface},
            {"ip", "addr", "add", std::string(ownAddress) + "/24", "dev", own},
            {"ip", "link", "set", own, "up"},
            {"ip", "link", "set", own, "multicast", "on"},
            {"ip", "route", "add", "239.0.0.0/8", "dev", own}};
}

void PrivateVethNetworkTest::SetUp() {
    PrivateNetworkTest::SetUp();
    // An ASSERT in the base SetUp only returns from that function, so its failure has to be asked
    // for here; without this the steps below would run with no veth pair.
    if (!inside() || HasFatalFailure())
        return;
    holderFolder_ = std::make_unique<TemporaryFolder>();
    holder_ = std::make_unique<BackgroundProgram>(std::vector<std::string>{"unshare", "-n", "sleep", "infinity"},
                                                  holderFolder_->path());
    // unshare makes the namespace, then becomes sleep in it.
    const auto own = networkNamespace();
    // Looked up anew at each call, as the holder's namespace changes while it starts.
    const auto holderNamespace = [this] {
        struct stat status {};
        const auto path = "/proc/" + std::to_string(holder_->pid()) + "/ns/net";
        if (::stat(path.c_str(), &status) != 0)
            return std::string();
        return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
    };
    const auto comm = [this] { return readFile("/proc/" + std::to_string(holder_->pid()) + "/comm"); };
    // Waits up to 500 times 10 ms, about 5 s. A changed namespace shows that unshare has done its
    // work, and the name shows that sleep has taken its place.
    for (int attempt = 0; attempt < 500 && (holderNamespace() == own || comm() != "sleep\n"); ++attempt)
        ::usleep(10'000);
    ASSERT_EQ(comm(), "sleep\n") << holder_->standardError();
    const std::string peer = peerInterface;
    // The move comes first, since the commands after it look for the interface inside the peer
    // namespace. The pid stands for the namespace that process is in.
    std::vector<std::vector<std::string>> commands = {
        {"ip", "link", "set", peer, "netns", std::to_string(holder_->pid())}};
    for (const auto& command :
         std::vector<std::vector<std::string>>{{"ip", "link", "set", "lo", "up"},
                                               {"ip", "addr", "add", std::string(peerAddress) + "/24", "dev", peer},
                                               {"ip", "link", "set", peer, "up"},
                                               {"ip", "link", "set", peer, "multicast", "on"},
                                               {"ip", "route", "add", "239.0.0.0/8", "dev", peer}})
        commands.push_back(inPeer(command));
    for (const auto& command : commands) {
        const auto result = runCommand(command);
        ASSERT_EQ(result.exitStatus, 0) << command.back() << ": " << result.standardError;
    }
}

// Enters only the network namespace (-n), so programs still see our files. Needs the holder, which
// exists only once SetUp has started it inside.
std::vector<std::string> PrivateVethNetworkTest::inPeer(const std::vector<std::string>& argv) const {
    std::vector<std::string> command = {"nsenter", "-t", std::to_string(holder_->pid()), "-n"};
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}

}  // namespace vistagon::test
