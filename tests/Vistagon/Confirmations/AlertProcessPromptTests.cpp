// The alert as a program of its own: what it shows on, what its caller hears back, and what a lost display does.
#include "Vistagon/Confirmations/AlertProcessPrompt.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <thread>

#include <unistd.h>

#include <boost/asio/io_context.hpp>

#include "Platform/Clock.h"
#include "Vistagon/Confirmations/AlertProtocol.h"
#include "tests/support/AsyncTestSupport.h"
#include "tests/support/Commands.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

namespace fs = std::filesystem;

TEST(AlertProtocolTests, TheRequestTravelsWholeAndOnlyAnAllowIsAnAllow) {
    for (const auto& request :
         {ConfirmationRequest{"Play?", "A \u201Cfile\u201D:\n/a/b.mkv", "Allow Once", "Allow Folder"},
          ConfirmationRequest{"Share?", "", "Share Library", std::nullopt}}) {
        const auto line = AlertProtocol::requestLine(request);
        EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
        EXPECT_EQ(AlertProtocol::request(line.substr(0, line.size() - 1)), request);
    }
    EXPECT_EQ(AlertProtocol::request(R"({"title":"T","message":"M"})"), std::nullopt);
    EXPECT_EQ(AlertProtocol::request("not JSON"), std::nullopt);
    for (const char* output : {"", "0\n", "1", "12\n", "1\n1\n", "allow\n"})
        EXPECT_EQ(AlertProtocol::answer(output), ConfirmationAnswer::declined) << output;
    EXPECT_EQ(AlertProtocol::answer("1\n"), ConfirmationAnswer::allowed);
    EXPECT_EQ(AlertProtocol::answer("2\n"), ConfirmationAnswer::alternative);
}

const ConfirmationRequest alertFolderRequest{"Play this video on your TV?", "A message.", "Allow Once", "Allow Folder"};

/// The alert program as the MCP session starts it, on a private X display that a test may take away.
class AlertProcessPromptTests : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(test::haveProgram("Xvfb") && test::haveProgram("xdotool"))
            << "Xvfb and xdotool are installed by scripts/install-dependencies.";
        startDisplay();
    }
    void TearDown() override { waitForThePerson(); }

    /// Waits until the steps of the person at this computer are done.
    void waitForThePerson() {
        for (auto& helper : helpers)
            helper.join();
        helpers.clear();
    }

    void startDisplay() {
        display.emplace();
        ASSERT_FALSE(display->display().empty()) << "Xvfb did not start.";
        shownOn.emplace("DISPLAY", display->display());
    }

    ConfirmationAnswer ask(const ConfirmationRequest& request) {
        return test::runAwaitable(context, prompt.ask(request), std::chrono::seconds(120));
    }

    /// Waits until the last alert's window has gone from `name` (its program has ended, the X server takes the
    /// window down a moment later), so that the next search finds the next alert.
    static void untilNoAlertOn(const std::string& name) {
        for (int wait = 0; wait < 600; ++wait) {
            const auto found = test::runCommand(
                {"env", "DISPLAY=" + name, "xdotool", "search", "--onlyvisible", "--name", "^Vistagon$"});
            if (found.standardOutput.empty())
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ADD_FAILURE() << "an earlier alert stayed on " << name;
    }

    /// Once the next alert shows, runs `step` on a thread of its own, as the person at this computer would act.
    void whenShown(std::function<void()> step) {
        untilNoAlertOn(display->display());
        helpers.emplace_back([name = display->display(), step = std::move(step)] {
            const auto shown = test::runCommand({"env", "DISPLAY=" + name, "timeout", "90", "xdotool", "search",
                                                 "--sync", "--onlyvisible", "--name", "^Vistagon$"});
            EXPECT_EQ(shown.exitStatus, 0) << "no alert was shown: " << shown.standardError;
            step();
        });
    }
    /// Gives the alert the focus and presses `keys` in it.
    void pressWhenShown(std::vector<std::string> keys) {
        untilNoAlertOn(display->display());
        helpers.emplace_back([name = display->display(), keys = std::move(keys)] {
            const auto focused =
                test::runCommand({"env", "DISPLAY=" + name, "timeout", "90", "xdotool", "search", "--sync",
                                  "--onlyvisible", "--name", "^Vistagon$", "windowfocus", "--sync", "%1"});
            EXPECT_EQ(focused.exitStatus, 0) << focused.standardError;
            // Typed into the focused window, as a keyboard does: sent to the alert's window itself, the last key's
            // release would find it gone once the alert has answered.
            std::vector<std::string> argv{"env", "DISPLAY=" + name, "xdotool", "key"};
            argv.insert(argv.end(), keys.begin(), keys.end());
            const auto pressed = test::runCommand(argv);
            EXPECT_EQ(pressed.exitStatus, 0) << pressed.standardError;
        });
    }

    const test::ScopedEnvironment onX{"QT_QPA_PLATFORM", std::string("xcb")};
    const test::ScopedEnvironment noWayland{"WAYLAND_DISPLAY", nullptr};
    std::optional<test::PrivateDisplay> display;
    std::optional<test::ScopedEnvironment> shownOn;
    std::vector<std::thread> helpers;
    boost::asio::io_context context;
    AlertProcessPrompt prompt{test::binaryFolder() / "Helpers" / "VistagonAlert", SystemClock::shared()};
};

TEST_F(AlertProcessPromptTests, ThePersonsAnswerComesBackFromTheAlertProgram) {
    // Focus starts on "Cancel"; the button left of it is the alternative.
    pressWhenShown({"shift+Tab", "space"});
    EXPECT_EQ(ask(alertFolderRequest), ConfirmationAnswer::alternative);
    pressWhenShown({"shift+Tab", "shift+Tab", "space"});
    EXPECT_EQ(ask(alertFolderRequest), ConfirmationAnswer::allowed);
    pressWhenShown({"Return"});
    EXPECT_EQ(ask(alertFolderRequest), ConfirmationAnswer::declined);
}

TEST_F(AlertProcessPromptTests, ADisplayLostWhileTheAlertIsOpenDeclinesAndTheNextAlertAsksAgain) {
    whenShown([this] { display.reset(); });
    EXPECT_EQ(ask(alertFolderRequest), ConfirmationAnswer::declined);
    waitForThePerson();
    // Gone before the alert: nothing to show on.
    EXPECT_EQ(ask(alertFolderRequest), ConfirmationAnswer::declined);

    startDisplay();
    pressWhenShown({"shift+Tab", "shift+Tab", "space"});
    EXPECT_EQ(ask(alertFolderRequest), ConfirmationAnswer::allowed);
}

TEST_F(AlertProcessPromptTests, DismissingClosesTheOpenAlertAndDeclinesEveryLaterOne) {
    whenShown([this] { prompt.dismiss(); });
    EXPECT_EQ(ask(alertFolderRequest), ConfirmationAnswer::declined);
    waitForThePerson();
    // Never shown again: an alert that appeared would wait here for an answer.
    EXPECT_EQ(ask(alertFolderRequest), ConfirmationAnswer::declined);
    const auto windows = test::runCommand(
        {"env", "DISPLAY=" + display->display(), "xdotool", "search", "--onlyvisible", "--name", "^Vistagon$"});
    EXPECT_EQ(windows.standardOutput, "");
}

TEST(AlertProcessPromptWithoutProgramTests, AMissingProgramDeclines) {
    boost::asio::io_context context;
    AlertProcessPrompt prompt("/nonexistent/VistagonAlert", SystemClock::shared());
    EXPECT_EQ(test::runAwaitable(context, prompt.ask(alertFolderRequest)), ConfirmationAnswer::declined);
}

}  // namespace
}  // namespace vistagon
