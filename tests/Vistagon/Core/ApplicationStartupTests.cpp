#include "Vistagon/Core/ApplicationStartup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vistagon {
namespace {

// Steps that write their names in the order they ran.
struct RecordedStart {
    bool uiTesting = false;
    bool claimed = true;
    bool scene = false;
    std::vector<std::string> ran;

    ApplicationStartup::Outcome run() {
        // Makes a step that keeps its own copy of the name but only a pointer to this recorder,
        // which outlives the steps because they are local to this function.
        const auto record = [this](std::string name) { return [this, name] { ran.push_back(name); }; };
        ApplicationStartup::Steps steps;
        steps.uiTesting = [this] { return uiTesting; };
        steps.createUpdates = record("updates");
        steps.createDiagnostics = record("diagnostics");
        steps.createAnalytics = record("analytics");
        steps.claimSingleInstance = [this] {
            // Recorded before the answer is given, so a lost claim still shows up as the last name
            // in the list.
            ran.push_back("claim");
            return claimed;
        };
        steps.seedUITestDefaults = record("seed");
        // The argument becomes part of the name, so the list also proves which storage the model
        // was asked to use.
        steps.createModel = [this](bool uiTest) { ran.push_back(uiTest ? "model(ui-test storage)" : "model(live)"); };
        steps.installNowPlaying = record("now playing");
        steps.installMenuBar = record("menu bar");
        steps.installIntents = record("intents");
        steps.installPhoneRemote = record("phone");
        steps.startLoops = record("loops");
        steps.startClosedLid = record("closed lid");
        steps.sceneRequested = [this] { return scene; };
        steps.prepareScene = record("scene");
        return ApplicationStartup::run(steps);
    }
};

using Names = std::vector<std::string>;

TEST(ApplicationStartup, RunsEveryStepInOrderAndLeavesOutWhatAUITestHasNot) {
    struct Case {
        const char* what;
        bool uiTesting;
        bool scene;
        Names expected;
    };
    // Against the ordinary run, a UI test loses "updates" at the front and "closed lid" at the
    // end; a requested scene is appended after the loops.
    const std::vector<Case> cases{
        {"an ordinary run",
         false,
         false,
         {"updates", "diagnostics", "analytics", "claim", "seed", "model(live)", "now playing", "menu bar", "intents",
          "phone", "loops", "closed lid"}},
        {"a UI test without a scene",
         true,
         false,
         {"diagnostics", "analytics", "claim", "seed", "model(ui-test storage)", "now playing", "menu bar", "intents",
          "phone", "loops"}},
        {"a UI test with a scene",
         true,
         true,
         {"diagnostics", "analytics", "claim", "seed", "model(ui-test storage)", "now playing", "menu bar", "intents",
          "phone", "loops", "scene"}},
    };
    for (const auto& testCase : cases) {
        RecordedStart start;
        start.uiTesting = testCase.uiTesting;
        start.scene = testCase.scene;
        EXPECT_EQ(start.run(), ApplicationStartup::Outcome::running) << testCase.what;
        EXPECT_EQ(start.ran, testCase.expected) << testCase.what;
    }
}

TEST(ApplicationStartup, ALostClaimStopsRightAfterTheServices) {
    RecordedStart start;
    start.claimed = false;
    // A scene is asked for on purpose: its absence from the list shows that the lost claim ends
    // the run before that question matters.
    start.scene = true;
    EXPECT_EQ(start.run(), ApplicationStartup::Outcome::anotherInstance);
    EXPECT_EQ(start.ran, (Names{"updates", "diagnostics", "analytics", "claim"}))
        << "no model, no handlers, no loops, no window work after a lost claim";
}

}  // namespace
}  // namespace vistagon
