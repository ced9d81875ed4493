/*
 * Gives each log category one logger, made on first use and kept until the process ends, and holds
 * repeated news out of the log. For polled actions `noteAnswer`, and for search results
 * `noteFound`, compare against process-wide state under a mutex and log only a change. The HTTP
 * server's records take their own path: the hook from `serverLogHook` drops those below notice,
 * forwards the rest to the "Server" logger and may also write them as a line of text.
 */
#include "VistagonServer/VistagonLog.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "Platform/LogStandardError.h"

namespace vistagon {

namespace {

// Never destroyed: threads may still log while the process exits.
const Logger& makeLogger(const char* category) { return *new Logger(std::string(VistagonLog::subsystem), category); }

// The TV control polls these on every tick, so a TV that stops answering would flood the log.
constexpr std::array<std::string_view, 5> polledActions{"GetPositionInfo", "GetTransportInfo", "GetMediaInfo",
                                                        "GetVolume", "GetMute"};

const Logger& serverLogger() {
    static const Logger& logger = makeLogger("Server");
    return logger;
}

// Holds one "device key#action" entry for each polled action whose last noted answer was an error.
struct FailingSet {
    std::mutex mutex;
    std::set<std::string> keys;
};

FailingSet& failingSet() {
    static auto* set = new FailingSet;
    return *set;
}

struct LastSummary {
    std::mutex mutex;
    std::optional<std::string> text;
};

LastSummary& lastSummary() {
    static auto* summary = new LastSummary;
    return *summary;
}

}  // namespace

// Initialising the static happens once even when threads race here, so the category gets a single
// logger; the accessors below work the same way.
const Logger& VistagonLog::discovery() {
    static const Logger& logger = makeLogger("Discovery");
    return logger;
}

const Logger& VistagonLog::television() {
    static const Logger& logger = makeLogger("Television");
    return logger;
}

const Logger& VistagonLog::serving() {
    static const Logger& logger = makeLogger("Serving");
    return logger;
}

const Logger& VistagonLog::playback() {
    static const Logger& logger = makeLogger("Playback");
    return logger;
}

const Logger& VistagonLog::remote() {
    static const Logger& logger = makeLogger("Remote");
    return logger;
}

const Logger& VistagonLog::power() {
    static const Logger& logger = makeLogger("Power");
    return logger;
}

const Logger& VistagonLog::listening() {
    static const Logger& logger = makeLogger("Listening");
    return logger;
}

const Logger& VistagonLog::powerHelper() {
    static const Logger& logger = makeLogger("PowerHelper");
    return logger;
}

void VistagonLog::noteAnswer(const Device& device, std::string_view action, const std::optional<std::string>& error) {
    const bool polled = std::find(polledActions.begin(), polledActions.end(), action) != polledActions.end();
    if (!polled) {
        if (error)
            television().error("{} {}: {}", device.label, action, *error);
        else
            television().notice("{} {}: OK", device.label, action);
        return;
    }
    // Each action of a device is tracked on its own, so a TV already failing at "GetVolume" still
    // gets its first "GetMute" failure logged.
    std::string key = fmt::format("{}#{}", device.key, action);
    bool changed = false;
    {
        auto& set = failingSet();
        std::lock_guard lock(set.mutex);
        // True only when the state flips: `insert` reports a new failure, `erase` one that was on
        // record. Three errors and then two successes give true, false, false, true, false, so two
        // records are logged.
        changed = error ? set.keys.insert(std::move(key)).second : set.keys.erase(key) > 0;
    }
    if (!changed)
        return;
    // The lock is released by now, so writing the record does not hold up other threads.
    if (error)
        television().error("{} {}: {}; not logged again until it answers", device.label, action, *error);
    else
        television().notice("{} {}: answers again", device.label, action);
}

void VistagonLog::noteFound(std::int64_t upnp, std::int64_t cast, std::vector<std::string> names) {
    // Plain byte order is code-point order for UTF-8, so capitals sort before small letters.
    std::sort(names.begin(), names.end());
    // With the names sorted, the same finds give the same text in whatever order they came in,
    // which the comparison below relies on.
    std::string text = fmt::format("{} UPnP and {} Cast: {}", upnp, cast, fmt::join(names, ", "));
    {
        auto& summary = lastSummary();
        std::lock_guard lock(summary.mutex);
        // An unset `text` equals no string, so the first summary is logged even when nothing was
        // found.
        if (summary.text == text)
            return;
        summary.text = text;
    }
    discovery().notice("Found {}", text);
}

LogLevel VistagonLog::levelOf(HttpLogLevel level) {
    switch (level) {
    case HttpLogLevel::trace:
    case HttpLogLevel::debug: return LogLevel::debug;
    case HttpLogLevel::info: return LogLevel::info;
    case HttpLogLevel::notice:
    case HttpLogLevel::warning: return LogLevel::notice;
    case HttpLogLevel::error: return LogLevel::error;
    case HttpLogLevel::critical: return LogLevel::fault;
    }
    // Reached only by a value outside the enumerators, which is then treated as a notice.
    return LogLevel::notice;
}

void VistagonLog::forwardServerRecord(HttpLogLevel level, std::string_view message) {
    if (level < HttpLogLevel::notice)
        return;
    serverLogger().log(levelOf(level), message);
}

std::string VistagonLog::serverStandardErrorLine(HttpLogLevel level, std::string_view message,
                                                 std::chrono::system_clock::time_point time) {
    static constexpr std::array<std::string_view, 7> names = {"trace",   "debug", "info",    "notice",
                                                              "warning", "error", "critical"};
    // The level's number picks its name, so `names` must keep the order of `HttpLogLevel`; a
    // number of 7 or more prints as "notice".
    const auto index = static_cast<std::size_t>(level);
    const auto seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    // `gmtime_r` gives UTC, hence the fixed "+0000". Its years count from 1900 and its months from
    // 0, so 100 and 0 print as "2000-01".
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}+0000 {} Vistagon : {}", parts.tm_year + 1900,
                       parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                       index < names.size() ? names[index] : "notice", message);
}

VistagonLog::ServerLogHook VistagonLog::serverLogHook(ServerStandardError standardError) {
    return [standardError = std::move(standardError)](HttpLogLevel level, std::string_view message) {
        // Tested here as well as in `forwardServerRecord`, because a low record must not reach the
        // text line either.
        if (level < HttpLogLevel::notice)
            return;
        forwardServerRecord(level, message);
        const auto line = serverStandardErrorLine(level, message, std::chrono::system_clock::now());
        // A given sink takes every line; without one, the line goes to standard error only while
        // records go to the journal.
        if (standardError)
            standardError(line);
        else if (logging::recordsGoToJournal())
            logging::writeStandardErrorLine(line);
    };
}

}  // namespace vistagon
