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
        ASSERT_NE(networkNamespace(), outer) << "refusing to multicast outside a private network namespace";
        for (const auto& command : std::vector<std::vector<std::string>>{
                 {"ip", "link", "set", "lo", "up"},
                 {"ip", "link", "set", "lo", "multicast", "on"},
                 {"ip", "route", "add", "239.0.0.0/8", "dev", "lo"}}) {
            const auto result = runCommand(command);
            ASSERT_EQ(result.exitStatus, 0) << command.back() << ": " << result.standardError;
        }
        inside_ = true;
        return;
    }
    if (const auto refusal = namespaceRefusal())
        GTEST_SKIP() << "No private network namespace for the SSDP test: " << *refusal;
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    const ScopedEnvironment outerNamespace(outerNamespaceVariable, networkNamespace());
    std::vector<std::string> command{"unshare", "-n"};
    if (privateMounts_)
        command.push_back("-m");
    command.insert(command.end(), {self, "--gtest_color=no",
                                   std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()});
    const auto result = runCommand(command);
    EXPECT_EQ(result.exitStatus, 0) << "inside the private network namespace:\n"
                                    << result.standardOutput << result.standardError;
    if (result.standardOutput.find("[  SKIPPED ] 1 test") != std::string::npos)
        GTEST_SKIP() << "skipped inside the private network namespace:\n" << result.standardOutput;
    EXPECT_NE(result.standardOutput.find("[  PASSED  ] 1 test"), std::string::npos) << result.standardOutput;
}

}  // namespace vistagon::test
