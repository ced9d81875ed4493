/*
 * Checks that registering the helper copies its systemd units into a unit folder and issues the
 * matching systemctl commands, and that unregistering reverses this. The service gets its folders
 * and its command runner from outside, so the tests use a temporary folder and a runner that only
 * records or ignores the arguments. Status, files and recorded commands are then compared, also
 * for a user without rights and for an installation without units.
 */
#include "Vistagon/ClosedLid/SystemdPowerHelperService.h"

#include <sys/stat.h>

#include <filesystem>

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include "Platform/UserError.h"
#include "tests/support/AsyncTestSupport.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

using Status = PowerHelperService::Status;

class SystemdPowerHelperServiceTest : public testing::Test {
protected:
    // The runner stores into this fixture's list through the captured pointer, so the returned
    // service must not outlive the fixture.
    SystemdPowerHelperService service() {
        return SystemdPowerHelperService({unitSource, units.path()}, [this](const std::vector<std::string>& arguments) {
            calls.push_back(arguments);
        });
    }

    // The units as the build makes them for installation.
    std::filesystem::path unitSource = test::binaryFolder().parent_path() / "systemd";
    test::TemporaryFolder units;
    std::vector<std::vector<std::string>> calls;
};

TEST_F(SystemdPowerHelperServiceTest, RegisteringInstallsTheUnitsAndEnablesTheSocketAndUnregisteringUndoesIt) {
    auto helper = service();
    EXPECT_EQ(helper.status(), Status::notRegistered);
    helper.registerService();
    // No command has really run, so this status can't depend on what systemctl did.
    EXPECT_EQ(helper.status(), Status::enabled);
    const auto socketUnit = test::readFile(units / SystemdPowerHelperService::socketUnit);
    EXPECT_NE(socketUnit.find("ListenStream=/run/app.norvedal.vistagon.powerhelper.sock"), std::string::npos);
    const auto serviceUnit = test::readFile(units / SystemdPowerHelperService::serviceUnit);
    // The slash after --caller shows that an absolute path was filled in.
    EXPECT_NE(serviceUnit.find("/VistagonPowerHelper --caller /"), std::string::npos) << serviceUnit;
    struct stat status {};
    ASSERT_EQ(::stat((units / SystemdPowerHelperService::serviceUnit).c_str(), &status), 0);
    // The mask drops the file type bits. 0644 lets everyone read the unit but only its owner
    // change it.
    EXPECT_EQ(status.st_mode & 0777, 0644u);
    // The reload comes first, since systemd must know the new units before it can enable one.
    EXPECT_EQ(calls, (std::vector<std::vector<std::string>>{
                         {"daemon-reload"}, {"enable", "--now", "app.norvedal.vistagon.powerhelper.socket"}}));

    // Leaves only the commands of unregistering for the comparison below.
    calls.clear();
    asio::io_context context;
    test::runAwaitable(context, helper.unregisterService());
    EXPECT_EQ(helper.status(), Status::notRegistered);
    EXPECT_FALSE(std::filesystem::exists(units / SystemdPowerHelperService::socketUnit));
    // Both units are named because stopping a socket doesn't stop a service it has already
    // started. The reload comes last, so that systemd forgets the removed files.
    EXPECT_EQ(calls,
              (std::vector<std::vector<std::string>>{{"disable", "--now", "app.norvedal.vistagon.powerhelper.socket",
                                                      "app.norvedal.vistagon.powerhelper.service"},
                                                     {"daemon-reload"}}));
}

TEST_F(SystemdPowerHelperServiceTest, WithoutRootRightsItRequiresApprovalAndSaysHowInOneSentence) {
    // A user may not write to the system's unit folder (these tests run as root, who may).
    SystemdPowerHelperService helper(
        {unitSource, units.path()}, [this](const std::vector<std::string>& arguments) { calls.push_back(arguments); },
        [](const std::filesystem::path&) { return false; });
    EXPECT_EQ(helper.status(), Status::requiresApproval);
    try {
        helper.registerService();
        ADD_FAILURE() << "registered without rights";
    } catch (const UserError& error) {
        const std::string sentence = error.what();
        EXPECT_EQ(sentence, helper.approvalSentence());
        EXPECT_NE(sentence.find("sudo systemctl enable --now app.norvedal.vistagon.powerhelper.socket"),
                  std::string::npos);
        EXPECT_EQ(sentence.back(), '.');
    }
    asio::io_context context;
    EXPECT_THROW(test::runAwaitable(context, helper.unregisterService()), UserError);
    // Both refusals must come before any work: no command issued and no unit left behind.
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(std::filesystem::is_empty(units.path()));
}

TEST_F(SystemdPowerHelperServiceTest, AnInstallationWithoutUnitsIsNotFound) {
    // The source folder doesn't exist, so there is nothing to install and registering ends in a
    // UserError.
    auto helper = SystemdPowerHelperService({units / "nothing", units.path()}, [](const auto&) {});
    EXPECT_EQ(helper.status(), Status::notFound);
    EXPECT_THROW(helper.registerService(), UserError);
}

}  // namespace
}  // namespace vistagon
