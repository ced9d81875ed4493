#pragma once

#include <memory>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "Platform/BundleInfo.h"
#include "Platform/Reports/UpdateFeed.h"
#include "Vistagon/Core/Observed.h"

namespace vistagon {

class Clock;
class Defaults;
class DesktopLauncher;
class ServiceAlerts;

/// Update checks: notify only. A verified feed naming a newer build offers "Open Download Page" (the page opens in
/// the browser) or "Later"; nothing is downloaded or installed. Checks run every 24 hours while the automatic checks
/// are on, and when the user asks. Used on the main executor; the application holds none in its UI-test mode.
class Updates {
public:
    static constexpr std::string_view automaticKey = "automaticallyChecksForUpdates";

    struct Services {
        boost::asio::any_io_executor main;
        Clock& clock;
        Defaults& defaults;
        /// None when the bundle names no feed: checks never start.
        std::shared_ptr<UpdateFeed> feed;
        ServiceAlerts& alerts;
        DesktopLauncher& launcher;
        BundleInfo bundle;
    };

    explicit Updates(Services services);
    /// Ends the automatic checks.
    ~Updates();
    Updates(const Updates&) = delete;
    Updates& operator=(const Updates&) = delete;

    ChangeSignal changes;
    /// Whether a check can start now ("Check for Updates…" is disabled otherwise): false until the first report on
    /// the main executor, while a check runs, and without a feed.
    Observed<bool> canCheck{"canCheck", changes, false};

    /// The automatic checks' setting; on unless turned off.
    bool automaticallyChecksForUpdates() const;
    void setAutomaticallyChecksForUpdates(bool on);

    /// "Check for Updates…": checks now and tells the user what it found. Nothing while `canCheck` is false.
    void checkForUpdates();
    /// One check; a newer build is offered, and, when the user asked, "up to date" and failures are told too.
    boost::asio::awaitable<UpdateVerdict> check(bool userAsked);

private:
    boost::asio::awaitable<void> checkEveryDay();
    void reportCanCheck();

    Services services_;
    bool checking_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::shared_ptr<struct UpdatesLoop> loop_;
};

}  // namespace vistagon
