#pragma once

#include <functional>

namespace vistagon {

/// The application's start, strictly in order, over steps the composition root fills: the services, the one-instance
/// claim, the UI-test seeding, the model and its front ends, its loops, the closed-lid service and the UI-test
/// scene. Decides only the order and what UI-test mode leaves out; each step does its own work. On the main thread.
struct ApplicationStartup {
    /// Each step; an empty one is skipped.
    struct Steps {
        /// Whether this run is a UI test, decided once.
        std::function<bool()> uiTesting;
        /// The update service (not in UI-test mode).
        std::function<void()> createUpdates;
        /// The crash-report service, then the usage statistics.
        std::function<void()> createDiagnostics;
        std::function<void()> createAnalytics;
        /// True when this process is the one instance; false when another was asked to show itself.
        std::function<bool()> claimSingleInstance;
        std::function<void()> seedUITestDefaults;
        /// Chooses the storage (`uiTesting`: the UI-test one) and creates the model on it.
        std::function<void(bool uiTesting)> createModel;
        /// The front ends, in this order.
        std::function<void()> installNowPlaying;
        std::function<void()> installMenuBar;
        std::function<void()> installIntents;
        std::function<void()> installPhoneRemote;
        std::function<void()> startLoops;
        /// The closed-lid service (not in UI-test mode).
        std::function<void()> startClosedLid;
        /// Whether a UI-test scene is asked for, and the task that prepares it (not awaited).
        std::function<bool()> sceneRequested;
        std::function<void()> prepareScene;
    };

    enum class Outcome {
        /// The application runs on.
        running,
        /// Another instance runs and was told: the process ends with status 0.
        anotherInstance,
    };

    static Outcome run(const Steps& steps);
};

}  // namespace vistagon
