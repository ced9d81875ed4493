// The closed-lid controller as the application runs it: over the installed power helper and logind's sleep signals.
#include "Vistagon/Core/AppCore.h"

#include "Platform/BundleInfo.h"
#include "Platform/SleepNotifications.h"
#include "Vistagon/ClosedLid/ClosedLid.h"
#include "Vistagon/ClosedLid/PowerHelperConnection.h"
#include "Vistagon/ClosedLid/SystemdPowerHelperService.h"
#include "VistagonServer/Conversion/SleepGuard.h"
#include "VistagonServer/VistagonLog.h"

namespace vistagon {

// The controller is given the address of `notifications`. Members are destroyed in reverse order,
// so the controller must stay declared after it to go first.
struct AppCore::ClosedLidParts {
    // The bus is watched on the engine, never on the GUI thread.
    SleepNotifications notifications;
    std::unique_ptr<ClosedLid> controller;
    bool uiTesting = false;
};

void AppCore::makeClosedLid(Configuration::ClosedLidFrontEnd frontEnd) {
    // The parts are put on the heap with an empty controller first, because the controller below
    // needs the final address of `notifications`. Plain `new` is used since `make_shared` cannot
    // forward nested braces.
    closedLid_ = std::shared_ptr<ClosedLidParts>(new ClosedLidParts{
        {engineExecutor(), main_, VistagonLog::power(), "Vistagon checks whether a TV plays before sleeping"}, {}});
    closedLid_->controller = std::make_unique<ClosedLid>(ClosedLid::Services{
        .main = main_,
        .clock = *clock_,
        .defaults = *defaults_,
        .helper = std::make_shared<PowerHelperConnection>(main_, *clock_),
        .service = std::make_shared<SystemdPowerHelperService>(),
        .sleepGuard = SleepGuard::shared(),
        .build = BundleInfo::main().build().value_or(""),
        .sendSignal = std::move(frontEnd.sendSignal),
        .showLoginItems = std::move(frontEnd.showLoginItems),
        .prompt = frontEnd.prompt,
        .sleepNotifications = &closedLid_->notifications,
    });
    // Can be set after the controller is made, as only `startClosedLid` reads it.
    closedLid_->uiTesting = frontEnd.uiTesting;
}

void AppCore::startClosedLid() {
    // `closedLid_` needs no null check: the constructor has made it, and only the destructor
    // resets it.
    if (!closedLid_->uiTesting)
        closedLid_->controller->start();
}

ClosedLid& AppCore::closedLid() { return *closedLid_->controller; }

}  // namespace vistagon
