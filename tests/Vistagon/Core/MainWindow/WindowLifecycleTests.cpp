/*
 * Checks what closing the window does and how long quitting waits. The first test runs closeAction
 * and runsInTray over a table of the stored setting, the presence of a tray and a refusal
 * elsewhere. The second runs waitBeforeQuitting on a test clock with hooks of several lengths and
 * reads the time passed.
 */
#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Defaults.h"
#include "Vistagon/Core/MainWindow/WindowLifecycle.h"
#include "tests/Vistagon/Core/ModelHarness.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;

TEST(CloseFilterTest, TheWindowHidesWhileTheTrayRunsTheApplication) {
    test::TemporaryFolder folder;
    Defaults defaults(folder / "defaults.json");
    struct Case {
        std::string name;
        std::optional<nlohmann::json> setting;
        bool tray;
        bool refused;
        CloseAction action;
    };
    // Only a stored false turns the tray off; a missing value, a string and the number 0 all count
    // as on. Where the window cannot hide, a refusal turns quit into stay; where it hides, a
    // refusal changes nothing.
    const std::vector<Case> cases = {
        {"missing", std::nullopt, true, false, CloseAction::hide},
        {"on", true, true, false, CloseAction::hide},
        {"on, refused elsewhere", true, true, true, CloseAction::hide},
        {"not a Bool", "no", true, false, CloseAction::hide},
        {"a number", 0, true, false, CloseAction::hide},
        {"stored false", false, true, false, CloseAction::quit},
        {"stored false, refused elsewhere", false, true, true, CloseAction::stay},
        {"no tray host", true, false, false, CloseAction::quit},
        {"no tray host, setting missing", std::nullopt, false, false, CloseAction::quit},
        {"no tray host, refused elsewhere", std::nullopt, false, true, CloseAction::stay},
    };
    for (const auto& test : cases) {
        // The cases share one Defaults, so a missing setting has to be removed, or the value of
        // the case before would still be there.
        if (test.setting)
            defaults.setValue("showMenuBarExtra", *test.setting);
        else
            defaults.remove("showMenuBarExtra");
        EXPECT_EQ(closeAction(defaults, test.tray, test.refused), test.action) << test.name;
        EXPECT_EQ(runsInTray(defaults, test.tray), test.action == CloseAction::hide) << test.name;
    }
}

/// Quits with a hook that runs for `takes` (none: no hook), then fails when `fails`; returns how long the quit
/// waited on the clock.
Clock::Duration quitWait(std::optional<Clock::Duration> takes, bool fails = false) {
    test::ModelHarness harness;
    std::function<asio::awaitable<void>()> hook;
    if (takes) {
        // The captures live in the lambda object and not in the coroutine's frame, so the hook
        // must be kept alive until it has finished.
        hook = [&harness, duration = *takes, fails]() -> asio::awaitable<void> {
            co_await harness.clock.sleep(duration);
            if (fails)
                throw std::runtime_error("the sessions did not end");
        };
    }
    const auto start = harness.clock.now();
    harness.run(waitBeforeQuitting(std::move(hook), harness.clock), 100ms);
    return harness.clock.now() - start;
}

TEST(QuitTest, TheQuitHookIsAwaitedForAtMostTwoSeconds) {
    EXPECT_EQ(quitWait(std::nullopt), 0s);
    EXPECT_EQ(quitWait(500ms), 500ms);
    // Two seconds is a ceiling, not a fixed delay: the 500 ms hook ends the wait after 500 ms,
    // while the 5 s hook is no longer waited for after 2 s.
    EXPECT_EQ(quitWait(5s), 2s);
    EXPECT_EQ(quitWait(300ms, true), 300ms) << "a failed hook ends the wait";
}

}  // namespace
}  // namespace vistagon
