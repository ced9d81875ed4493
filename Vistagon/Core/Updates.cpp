/*
 * Checks an update feed, daily or on request, and turns the verdict into an alert. Both ways lead
 * through check, which lets one feed request run at a time and publishes that through canCheck.
 * All of it runs on the main executor. A coroutine can still be waiting when the object is
 * destroyed, so code that resumes tests a weak pointer to alive_ before it touches members again.
 */
#include "Vistagon/Core/Updates.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "Platform/Clock.h"
#include "Platform/Defaults.h"
#include "Platform/DesktopLauncher.h"
#include "Platform/Log.h"
#include "Vistagon/Core/ServiceAlerts.h"
#include "VistagonServer/ResourceBundle.h"
#include "VistagonServer/VistagonLog.h"

namespace vistagon {

namespace asio = boost::asio;

// Shared, because the signal must outlive the object that made it: the spawned coroutine's
// completion handler and the destructor's posted task each hold a reference.
struct UpdatesLoop {
    asio::cancellation_signal stop;
};

namespace {

const Logger& updatesLog() {
    static const Logger& logger = *new Logger(std::string(VistagonLog::subsystem), "Updates");
    return logger;
}

constexpr auto checkInterval = std::chrono::hours(24);

// Built outside the coroutine: GCC 12 cannot keep an initializer list in a coroutine frame.
ServiceAlert offerAlert(const UpdateItem& item, const std::string& current) {
    // The order of the buttons matters: check takes button 0 as consent to open the download page.
    return {localized("A new version of Vistagon is available!"),
            localized("Vistagon {} is now available — you have {}. Would you like to open its download page?",
                      item.shortVersion, current),
            {localized("Open Download Page"), localized("Later")},
            0,
            std::nullopt,
            std::nullopt};
}

// What a check the user asked for found, when it offers nothing.
ServiceAlert verdictAlert(const UpdateVerdict& verdict, const std::string& current) {
    if (verdict.kind == UpdateVerdict::Kind::upToDate)
        return {localized("You’re up to date!"),
                localized("Vistagon {} is currently the newest version available.", current),
                {localized("OK")},
                0,
                std::nullopt,
                std::nullopt};
    // Reached for every kind but upToDate. check sends a newer build to offerAlert before it would
    // come here, so what remains is a failed check.
    return {localized("Vistagon couldn’t check for updates."),
            localized("The update information could not be read or verified. Try again later."),
            {localized("OK")},
            0,
            std::nullopt,
            std::nullopt};
}

}  // namespace

Updates::Updates(Services services) : services_(std::move(services)), loop_(std::make_shared<UpdatesLoop>()) {
    // The first report comes through the main executor, as every later one does.
    asio::post(services_.main, [this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.lock())
            reportCanCheck();
    });
    // Without a feed no daily loop starts. The slot ties the loop to the stop signal, and the
    // handler drops the exception with which a cancelled sleep ends the coroutine.
    if (services_.feed)
        asio::co_spawn(services_.main, checkEveryDay(),
                       asio::bind_cancellation_slot(loop_->stop.slot(), [loop = loop_](std::exception_ptr) {}));
}

Updates::~Updates() {
    *alive_ = false;
    // The copy keeps the signal alive until the posted task has run. post never runs the task
    // inside the destructor, so the loop is not resumed while the object is being taken apart.
    auto loop = loop_;
    asio::post(services_.main, [loop] { loop->stop.emit(asio::cancellation_type::all); });
}

bool Updates::automaticallyChecksForUpdates() const {
    return services_.defaults.boolValue(automaticKey).value_or(true);
}

void Updates::setAutomaticallyChecksForUpdates(bool on) {
    try {
        services_.defaults.setBool(automaticKey, on);
    } catch (const std::exception& error) {
        updatesLog().error("The update setting could not be stored: {}", error.what());
    }
    // Sent after a failed write too, so that whoever shows the setting reads back the value that
    // is really stored.
    changes.notify("automaticallyChecksForUpdates");
}

// Must be called after each change of checking_, or canCheck keeps its old value.
void Updates::reportCanCheck() { canCheck.set(services_.feed != nullptr && !checking_); }

void Updates::checkForUpdates() {
    if (!canCheck.get())
        return;
    asio::co_spawn(
        services_.main, [this]() -> asio::awaitable<void> { co_await check(true); }, asio::detached);
}

asio::awaitable<UpdateVerdict> Updates::check(bool userAsked) {
    if (!services_.feed || checking_)
        co_return UpdateVerdict{UpdateVerdict::Kind::unreachable, std::nullopt, "a check runs already"};
    const std::weak_ptr<bool> alive = alive_;
    checking_ = true;
    reportCanCheck();
    // A copy of its own keeps the feed alive during the wait, even if this object is destroyed
    // meanwhile.
    auto feed = services_.feed;
    UpdateVerdict verdict;
    try {
        verdict = co_await feed->check();
    } catch (const std::exception& error) {
        verdict = {UpdateVerdict::Kind::unreachable, std::nullopt, error.what()};
    }
    // Past this point members are used again, so a destroyed object ends the check here: the
    // verdict is returned, but nothing is logged or shown.
    if (!alive.lock())
        co_return verdict;
    // Released before an alert is shown, so a new check does not have to wait for the user's
    // answer.
    checking_ = false;
    reportCanCheck();
    updatesLog().notice("Update check: {}", describe(verdict));
    const std::string current = services_.bundle.version().value_or("?");
    if (verdict.kind == UpdateVerdict::Kind::newer) {
        // A verdict of kind newer is taken to carry an item.
        const UpdateItem item = *verdict.item;
        const auto answer = co_await services_.alerts.show(offerAlert(item, current));
        // The alert can stay open for long, so the object's life is tested again before the
        // launcher is reached through services_.
        if (answer.button == 0 && alive.lock())
            co_await services_.launcher.openURL(item.downloadPage);
    } else if (userAsked) {
        co_await services_.alerts.show(verdictAlert(verdict, current));
    }
    co_return verdict;
}

asio::awaitable<void> Updates::checkEveryDay() {
    const std::weak_ptr<bool> alive = alive_;
    while (true) {
        // Sleeping comes first, so the first automatic check runs 24 hours after the start, not at
        // launch. The next interval begins when check returns, which includes the user's answer to
        // an offer.
        co_await services_.clock.sleep(checkInterval);
        if (!alive.lock())
            co_return;
        // The setting is read at each wake-up, so a change needs no restart of the loop. A turn
        // skipped because checks are off or one is running is not made up for; the next comes 24
        // hours later.
        if (automaticallyChecksForUpdates() && !checking_)
            co_await check(false);
    }
}

}  // namespace vistagon
