/*
 * Replaces the crash-report, usage-signal and desktop clients with three independent fakes that
 * keep what they are given in public fields. The first two have a lifetime: crash events and
 * signals count only between start and close, or between initialize and terminate, and those
 * outside it vanish silently. What was recorded survives closing, so a test can look at it
 * afterwards.
 */
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/DesktopLauncher.h"
#include "Platform/Reports/CrashReporter.h"
#include "Platform/Reports/UpdateFeed.h"
#include "Platform/Reports/UsageSignals.h"

namespace vistagon::test {

/// A crash-report client that runs the hook at once, on the caller's thread, and keeps what it would send.
class RecordingCrashReporter : public CrashReporter {
public:
    void start(CrashReporterOptions given) override {
        // A second start before `close` is ignored, options included, so `starts` counts only
        // those that took effect.
        if (started)
            return;
        started = true;
        ++starts;
        options = std::move(given);
    }
    void capture(CrashEvent event) override {
        if (!started)
            return;
        // Without a hook the event counts as sent. A verdict other than send or hold leaves the
        // event in neither list.
        const auto verdict = options.beforeSend ? options.beforeSend(event) : CrashVerdict::send;
        if (verdict == CrashVerdict::send)
            sent.push_back(event);
        else if (verdict == CrashVerdict::hold)
            held.push_back(event);
    }
    // Works in any state and only notes the ids; `held` keeps its events.
    void discard(const std::vector<std::string>& ids) override {
        discarded.insert(discarded.end(), ids.begin(), ids.end());
    }
    void close() override {
        // Closing a client that is not running is not counted.
        if (started)
            ++closes;
        started = false;
    }

    bool started = false;
    int starts = 0;
    int closes = 0;
    CrashReporterOptions options;
    std::vector<CrashEvent> sent;
    std::vector<CrashEvent> held;
    std::vector<std::string> discarded;
};

/// A usage-signal client that keeps what it was handed.
class RecordingUsageSignals : public UsageSignals {
public:
    // Unlike the crash reporter's start, a repeated call replaces the configuration and is
    // counted.
    void initialize(UsageSignalsConfiguration given) override {
        configuration = std::move(given);
        ++initializations;
    }
    void send(std::string name, Parameters parameters) override {
        if (configuration)
            signals.emplace_back(std::move(name), std::move(parameters));
    }
    void terminate() override {
        configuration.reset();
        ++terminations;
    }
    void flush() override {}

    std::vector<std::string> names() const {
        std::vector<std::string> result;
        for (const auto& signal : signals)
            result.push_back(signal.first);
        return result;
    }

    std::optional<UsageSignalsConfiguration> configuration;
    int initializations = 0;
    int terminations = 0;
    std::vector<std::pair<std::string, Parameters>> signals;
};

/// The desktop's programs, played: each call is kept, and answers as set.
class RecordingDesktopLauncher : public DesktopLauncher {
public:
    boost::asio::awaitable<std::optional<std::string>> defaultMailHandler() override { co_return mailHandler; }
    boost::asio::awaitable<bool> composeMail(MailDraft draft) override {
        // The draft is kept even when `composeWorks` is false, so a failed attempt can be checked
        // too. As in the other coroutines here, this runs once the result is awaited, not at the
        // call.
        composed.push_back(std::move(draft));
        co_return composeWorks;
    }
    boost::asio::awaitable<bool> showInFolder(std::filesystem::path file) override {
        shown.push_back(std::move(file));
        co_return true;
    }
    boost::asio::awaitable<bool> openURL(std::string url) override {
        opened.push_back(std::move(url));
        co_return true;
    }

    std::optional<std::string> mailHandler;
    bool composeWorks = true;
    std::vector<MailDraft> composed;
    std::vector<std::filesystem::path> shown;
    std::vector<std::string> opened;
};

}  // namespace vistagon::test
