#pragma once

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "Platform/BundleInfo.h"
#include "Platform/Reports/CrashReporter.h"
#include "Vistagon/Core/Observed.h"
#include "Vistagon/Core/PlaybackAttempt.h"

namespace vistagon {

class Clock;
class Defaults;
class ServiceAlerts;

/// Crash reports and playback-failure reports, sent only as far as the user allows: ask each time, always, never.
/// Every event passes one hook (on the reporter's thread) that scrubs it and then lets it through (approved, or
/// `always`), holds a crash report in `ask` mode, or drops it; held crash reports bring up one prompt a second after
/// the first arrives. Used on the main executor; the hook runs on the crash reporter's thread.
class Diagnostics {
public:
    enum class Mode { ask, always, never };

    /// The setting: "diagnosticsReports" in the standard defaults.
    static constexpr std::string_view modeKey = "diagnosticsReports";

    struct PendingPlayback {
        std::string message;
        CrashEvent event;
    };

    /// What the reports say of the latest playback attempt.
    struct Attempt {
        std::string model;
        std::string kind;
        std::string type;
        bool operator==(const Attempt&) const = default;
    };

    struct Services {
        boost::asio::any_io_executor main;
        Clock& clock;
        Defaults& defaults;
        CrashReporter& reporter;
        ServiceAlerts& alerts;
        BundleInfo bundle;
        /// The home folder that reports show as "~"; empty: the user's.
        std::string home;
    };

    /// Starts the crash-report client when the bundle names a usable DSN and the mode is not `never`. A DSN that
    /// cannot be used (no key, no project, plain http off this machine) counts as none, with one log line.
    explicit Diagnostics(Services services);
    ~Diagnostics();
    Diagnostics(const Diagnostics&) = delete;
    Diagnostics& operator=(const Diagnostics&) = delete;

    /// The bundle holds a usable DSN; the privacy settings show the mode only then.
    bool isAvailable() const { return dsn_.has_value(); }
    /// Reads the setting: "ask", "always" or "never"; anything else (or nothing) is `ask`.
    Mode mode() const;
    /// Stores the mode, tells the hook, and starts or closes the client; `never` also drops the pending report.
    void setMode(Mode mode);
    /// Tells of changes of `pendingPlayback` and of the mode ("mode").
    ChangeSignal changes;
    /// The playback report waiting for "Send Report" (observable).
    Observed<std::optional<PendingPlayback>, Notify::always> pendingPlayback{"pendingPlayback", changes};

    /// Before each playback, whatever the mode: remembers the attempt and logs "Starting <kind> <type> on <model>".
    void playbackStarting(const PlaybackAttempt& attempt);
    /// A playback failed with `error`, shown to the user as `message`: its report goes at once in `always` mode and
    /// waits for "Send Report" otherwise. Nothing without a started client, an attempt, or for a cancellation.
    void playbackFailed(const std::exception_ptr& error, const std::string& message);
    /// Sends the pending playback report, approved, and clears it; nothing without one.
    void sendPendingPlaybackReport();

    bool started() const { return started_; }
    const std::optional<Attempt>& attempt() const { return attempt_; }
    bool askingAboutCrashes() const { return askingAboutCrashes_; }

    /// Removes what names this computer or its user: server name, user, the device's name, the app's device hash,
    /// the tag "app.device"; the home folder at the start of debug images' files and stack frames' packages
    /// becomes "~".
    static void scrub(CrashEvent& event, std::string_view home);
    static std::string_view rawValue(Mode mode);
    static Mode modeFromRaw(std::string_view raw);

    /// The report of a failed playback (level warning, "Playback failed", its tags and six-part fingerprint).
    static CrashEvent playbackReport(const Attempt& attempt, const std::exception_ptr& error);

private:
    struct Gate;

    void start();
    void askAboutCrashes();
    boost::asio::awaitable<void> promptForCrashes();

    Services services_;
    std::optional<SentryDSN> dsn_;
    std::shared_ptr<Gate> gate_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool started_ = false;
    std::optional<Attempt> attempt_;
    bool askingAboutCrashes_ = false;
};

}  // namespace vistagon
