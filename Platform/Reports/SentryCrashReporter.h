#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "Platform/Http/HttpClient.h"
#include "Platform/Reports/CrashReporter.h"

namespace vistagon {

/// The crash-report client of Linux: events go as envelopes to the project's envelope endpoint over `HttpClient`
/// (verified HTTPS; plain http only to the loopback), from a thread of its own on which the hook runs too.
class SentryCrashReporter final : public CrashReporter {
public:
    struct Settings {
        /// Where crash records are made and found.
        std::filesystem::path recordsFolder;
        /// Whether `start` installs the crash handlers (a test process that should not die its own way says no).
        bool captureCrashes = true;
        HttpClientTls tls;
    };

    explicit SentryCrashReporter(Settings settings);
    /// Closes and ends the thread; events still under way are dropped, held records stay.
    ~SentryCrashReporter() override;

    void start(CrashReporterOptions options) override;
    void capture(CrashEvent event) override;
    void discard(const std::vector<std::string>& eventIDs) override;
    void close() override;

    /// Blocks until everything handed over so far has been dealt with: sent, dropped or held. For tests and tools.
    void waitUntilIdle();

    /// What every event carries besides its own fields, as other clients of the service add it: release,
    /// environment, server name, the operating system and device contexts (the hook removes what is personal).
    static void addDefaults(CrashEvent& event, const CrashReporterOptions& options);
    /// The envelope of one event: its header line, the item's header line and the event's JSON.
    static std::string envelope(const CrashEvent& event, const SentryDSN& dsn);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vistagon
