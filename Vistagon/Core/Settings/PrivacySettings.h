#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Vistagon/Core/Diagnostics.h"
#include "Vistagon/Core/Settings/SettingsWindow.h"

namespace vistagon {

class Analytics;
class Defaults;

/// Everything the Privacy page shows; each row only when its service is available in this build.
struct PrivacySettingsState {
    struct Option {
        std::string text;
        Diagnostics::Mode mode;
        bool operator==(const Option&) const = default;
    };
    struct CrashReports {
        SettingsRow row;
        std::vector<Option> options;
        Diagnostics::Mode selected = Diagnostics::Mode::ask;
        std::optional<std::string> failure;
        bool operator==(const CrashReports&) const = default;
    };
    struct Statistics {
        SettingsRow row;
        SettingsSwitch toggle;
        bool operator==(const Statistics&) const = default;
    };

    std::optional<CrashReports> crashReports;
    std::optional<Statistics> statistics;
    /// Between the two rows, when both are shown.
    bool divider = false;

    bool operator==(const PrivacySettingsState&) const = default;
};

/// The Privacy page over the two consents in the standard settings. The page stores a choice itself first, so that
/// a failing write keeps the old one with its sentence, and then has the service apply it (start or stop its client).
/// Used on the main executor.
class PrivacySettings {
public:
    struct Services {
        Defaults& defaults;
        bool crashReportsAvailable = false;
        bool statisticsAvailable = false;
        /// `Diagnostics::setMode`; none: nothing to apply.
        std::function<void(Diagnostics::Mode)> applyMode = {};
        /// `Analytics::setUsageStatisticsEnabled`; none: nothing to apply.
        std::function<void(bool)> applyStatistics = {};
        SettingsSignal signal = {};

        /// The page over the application's two services (either may be null: not available).
        static Services of(Defaults& defaults, Diagnostics* diagnostics, Analytics* analytics, SettingsSignal signal);
    };

    explicit PrivacySettings(Services services);

    PrivacySettingsState state() const;
    /// A choice of the picker; "Settings.changed" with "crashReports" when it differs from the stored one.
    void setMode(Diagnostics::Mode mode);
    /// The statistics switch; no signal from this page.
    void setUsageStatistics(bool on);

private:
    Services services_;
    std::optional<std::string> modeFailure_;
    std::optional<std::string> statisticsFailure_;
};

}  // namespace vistagon
