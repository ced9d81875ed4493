#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Http/HttpLogLevel.h"
#include "Platform/Log.h"

namespace vistagon {

/// The engine's loggers, one per category under one subsystem, and the logging rules their callers share.
/// Every member can be called from any thread.
class VistagonLog {
public:
    VistagonLog() = delete;

    /// Equal to the application's identifier; not read from anywhere at run time.
    static constexpr std::string_view subsystem = "app.norvedal.vistagon";

    static const Logger& discovery();
    static const Logger& television();
    static const Logger& serving();
    static const Logger& playback();
    static const Logger& remote();
    static const Logger& power();
    static const Logger& listening();
    static const Logger& powerHelper();

    /// A TV as the action log names it: `label` goes into the message (the model, or "unknown"),
    /// `key` tells TVs apart (the absolute text of the control URL).
    struct Device {
        std::string label;
        std::string key;
    };

    /// Logs the outcome of one SOAP action sent to a TV; `error` is the failure text, absent on success.
    /// The polled actions are logged once per outage: their first failure, then their first answer after it.
    static void noteAnswer(const Device& device, std::string_view action, const std::optional<std::string>& error);

    /// Logs the summary of a TV search, unless it equals the summary of the search before.
    static void noteFound(std::int64_t upnp, std::int64_t cast, std::vector<std::string> names);

    /// Levels of the records an HTTP server framework reports, lowest first.
    using ServerLogHook = std::function<void(HttpLogLevel, std::string_view)>;

    /// The level a server record is written at.
    static LogLevel levelOf(HttpLogLevel level);

    /// Writes one record of an HTTP server to the "Server" category as plain text; records below notice
    /// are dropped.
    static void forwardServerRecord(HttpLogLevel level, std::string_view message);

    /// A server record as the standard-error handler labelled "Vistagon" writes it:
    /// "2026-12-16T17:05:09+0000 notice Vistagon : message".
    static std::string serverStandardErrorLine(HttpLogLevel level, std::string_view message,
                                               std::chrono::system_clock::time_point time);

    /// Receives the labelled standard-error line of each server record from notice up.
    using ServerStandardError = std::function<void(std::string_view line)>;

    /// A hook for an HTTP server: every record from notice up goes to the "Server" category
    /// (`forwardServerRecord`) and, as its labelled line, to `standardError`. Without `standardError` the line goes
    /// to this process's standard error while the log writes to the journal; when the log writes to standard
    /// error itself, its own line is the only one, so a record is never printed twice.
    static ServerLogHook serverLogHook(ServerStandardError standardError = {});
};

}  // namespace vistagon
