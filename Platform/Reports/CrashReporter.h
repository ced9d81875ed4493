#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "Platform/Reports/CrashEvent.h"
#include "Platform/Reports/SentryDSN.h"

namespace vistagon {

struct CrashReporterOptions {
    SentryDSN dsn;
    /// "vistagon@<version>+<build>".
    std::string release;
    std::string environment = "production";
    /// Called for every event before it goes, crash reports of earlier runs included, on the reporter's own thread;
    /// may change the event in place. Must not wait for the user.
    std::function<CrashVerdict(CrashEvent&)> beforeSend;
    /// The deadline of one attempt to deliver an event; a failed attempt is tried once more, then the event is dropped.
    std::chrono::milliseconds requestTimeout{std::chrono::seconds(15)};
};

/// The crash-report client: captures this process's crashes, turns the records of earlier runs into fatal events
/// at its start, and sends events to the service. Every event passes the before-send hook first.
///
/// A crash record is taken under its lock by one process at a time and removed only once its event was sent,
/// dropped by the hook or discarded; a record whose event is held stays for the next start when the process ends.
class CrashReporter {
public:
    virtual ~CrashReporter() = default;

    /// Starts the client (nothing when started). Returns at once; earlier records are read on the client's thread.
    virtual void start(CrashReporterOptions options) = 0;
    /// Hands an event to the client, which runs the hook on its thread and sends what it lets through. Nothing when
    /// the client is not started.
    virtual void capture(CrashEvent event) = 0;
    /// Removes the records of held events the user declined to send. Works whether started or not.
    virtual void discard(const std::vector<std::string>& eventIDs) = 0;
    /// Stops sending (events under way finish or are dropped); held records stay on disk. Nothing when closed.
    virtual void close() = 0;
};

}  // namespace vistagon
