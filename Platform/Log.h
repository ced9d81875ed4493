#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/core.h>

// The process log: one logger per subsystem and category. Records go to the systemd journal when it is
// reachable, otherwise to standard error, and never to standard output (the MCP session speaks there).
// The last records stay in memory for the feedback log.
namespace vistagon {

/// Levels in rising order of weight; `notice` is the unified log's "default" type.
enum class LogLevel { debug, info, notice, error, fault };

/// "debug", "info", "default", "error" or "fault".
std::string_view logLevelName(LogLevel level);

/// One written line, as the feedback log reads it back.
struct LogRecord {
    std::chrono::system_clock::time_point time;
    std::string subsystem;
    std::string category;
    LogLevel level = LogLevel::notice;
    std::string message;
};

/// A logger for one subsystem and category. Cheap to copy; safe to use from any thread.
/// Messages are plain text. The formatting helpers take only compile-time format strings, so a text
/// from outside is always a value (`logger.info("{}", name)`), never the format.
class Logger {
public:
    Logger(std::string subsystem, std::string category);

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

    /// Writes the text as it is.
    void log(LogLevel level, std::string_view message) const;

    template <typename... Args>
    void debug(fmt::format_string<Args...> format, Args&&... args) const {
        write(LogLevel::debug, format, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void info(fmt::format_string<Args...> format, Args&&... args) const {
        write(LogLevel::info, format, std::forward<Args>(args)...);
    }
    /// The unified log's "default" level.
    template <typename... Args>
    void notice(fmt::format_string<Args...> format, Args&&... args) const {
        write(LogLevel::notice, format, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void error(fmt::format_string<Args...> format, Args&&... args) const {
        write(LogLevel::error, format, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void fault(fmt::format_string<Args...> format, Args&&... args) const {
        write(LogLevel::fault, format, std::forward<Args>(args)...);
    }

private:
    template <typename... Args>
    void write(LogLevel level, fmt::format_string<Args...> format, Args&&... args) const {
        log(level, fmt::format(format, std::forward<Args>(args)...));
    }

    std::string subsystem_;
    std::string category_;
};

namespace logging {

/// How many records the in-memory ring keeps.
inline constexpr std::size_t recentCapacity = 3000;

/// The last records written by this process (at most `recentCapacity`), oldest first.
std::vector<LogRecord> recentRecords();

/// Whether a journal listens on the socket: it exists and accepts a datagram connection.
bool journalReachable(const std::filesystem::path& socket = "/run/systemd/journal/socket");

/// The line written to standard error when there is no journal: time, category, level and text.
std::string standardErrorLine(const LogRecord& record);
/// A record's time of day in UTC as log lines show it: "HH:MM:SS.mmm".
std::string logTimeOfDay(std::chrono::system_clock::time_point time);

/// Test hook: while it lives, every record is collected here (and kept in the ring) instead of being written
/// to the journal or standard error. Captures nest; the innermost one receives the records.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogRecord> records() const;
    /// The records of one category, in order.
    std::vector<LogRecord> records(std::string_view category) const;
    void clear();

private:
    void add(const LogRecord& record);

    mutable std::mutex mutex_;
    std::vector<LogRecord> records_;
    LogCapture* previous_ = nullptr;

    friend struct CaptureAccess;
};

}  // namespace logging

}  // namespace vistagon
