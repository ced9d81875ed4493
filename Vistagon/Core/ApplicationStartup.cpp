#include "Vistagon/Core/ApplicationStartup.h"

namespace vistagon {

namespace {

void step(const std::function<void()>& function) {
    if (function)
        function();
}

}  // namespace

ApplicationStartup::Outcome ApplicationStartup::run(const Steps& steps) {
    const bool uiTesting = steps.uiTesting && steps.uiTesting();
    if (!uiTesting)
        step(steps.createUpdates);
    // Before the claim, so a second launch that ends there has looked at its crash records too.
    step(steps.createDiagnostics);
    step(steps.createAnalytics);
    if (steps.claimSingleInstance && !steps.claimSingleInstance())
        return Outcome::anotherInstance;
    step(steps.seedUITestDefaults);
    if (steps.createModel)
        steps.createModel(uiTesting);
    step(steps.installNowPlaying);
    step(steps.installMenuBar);
    step(steps.installIntents);
    step(steps.installPhoneRemote);
    step(steps.startLoops);
    if (!uiTesting)
        step(steps.startClosedLid);
    if (steps.sceneRequested && steps.sceneRequested())
        step(steps.prepareScene);
    return Outcome::running;
}

}  // namespace vistagon
