#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "Platform/FileDescriptor.h"
#include "Platform/Log.h"

namespace vistagon {

/// Keeps the machine from idle sleep with a systemd-logind inhibitor lock: logind's Inhibit call hands out a file
/// descriptor, and the lock lasts while that descriptor is open. Safe to use from any thread.
class LogindSleepHold {
public:
    /// The arguments of logind's Inhibit call.
    struct Request {
        std::string what = "idle:sleep";
        std::string who = "Vistagon";
        std::string why;
        std::string mode = "block";
    };

    /// The outcome of one Inhibit call: an open descriptor that the caller then owns, or why there is none.
    struct Lock {
        int descriptor = -1;
        std::string failure;
    };

    /// Takes one lock; `inhibitOverSystemBus` unless a test hands in its own.
    using Inhibit = std::function<Lock(const Request&)>;

    /// `why` is the reason logind shows for the lock; failures to take one are written to `logger`.
    explicit LogindSleepHold(std::string why, Logger logger, Inhibit inhibit = inhibitOverSystemBus);
    /// Lets go of a lock still held.
    ~LogindSleepHold();
    LogindSleepHold(const LogindSleepHold&) = delete;
    LogindSleepHold& operator=(const LogindSleepHold&) = delete;

    /// On: takes a new lock, then lets go of the one held before, so that exactly one stays. When no lock can be
    /// taken the old one (if any) is kept and the failure is logged once until a lock is taken again.
    /// Off: lets go of the lock, if any. Blocks for the D-Bus round trip of the default `Inhibit`.
    void setHeld(bool held);

    /// Like `setHeld`, but returns at once: a thread of this hold's own applies the latest wish, so a thread that
    /// serves TVs never waits for logind, and wishes that cancel out before that thread gets to them cost no call.
    void requestHeld(bool held);

    /// Waits until every wish made with `requestHeld` so far is applied.
    void settle();

    /// Whether a lock is held now.
    bool holding() const;

    /// Calls org.freedesktop.login1.Manager.Inhibit on the system bus (a new connection per call, closed after it).
    static Lock inhibitOverSystemBus(const Request& request);

private:
    void applyWishes();

    Request request_;
    Logger logger_;
    Inhibit inhibit_;
    mutable std::mutex lock_;
    FileDescriptor descriptor_;
    bool failureLogged_ = false;

    std::mutex wishLock_;
    std::condition_variable wishChanged_;
    std::optional<bool> wish_;
    bool applying_ = false;
    bool stopping_ = false;
    std::thread worker_;  // started by the first wish
};

}  // namespace vistagon
