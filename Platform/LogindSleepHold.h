#pragma once

#include <chrono>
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

    /// How `requestHeld` spares logind when wishes come quickly, as they do when a TV reads range after range and
    /// each response opens and closes a stream. Each Inhibit call is a new connection to the system bus.
    struct Pacing {
        /// A wish to let go is applied once no wish to hold came for this long: the next range's hold then finds the
        /// lock still there.
        std::chrono::milliseconds releaseDelay{2000};
        /// After a failed take, the next one waits this long: without logind every wish would try the bus again.
        std::chrono::milliseconds retryDelay{10000};
    };

    /// `why` is the reason logind shows for the lock; failures to take one are written to `logger`. Paced with the
    /// default delays.
    explicit LogindSleepHold(std::string why, Logger logger, Inhibit inhibit = inhibitOverSystemBus);
    LogindSleepHold(std::string why, Logger logger, Inhibit inhibit, Pacing pacing);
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
    /// The thread paces its calls (`Pacing`): a release waits out the release delay from the last wish to let go, a
    /// take after a failure the retry delay; when a delay ends, the latest wish counts.
    void requestHeld(bool held);

    /// Waits until every wish made with `requestHeld` so far is applied or waits out its delay.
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
    struct {
        Pacing delays;
        bool waiting = false;  // the thread waits out a wish's delay
    } pacing_;
    std::chrono::steady_clock::time_point retryAt_;          // no take before this, after a failed one
    std::chrono::steady_clock::time_point releaseWishedAt_;  // the last wish to let go
    bool stopping_ = false;
    std::thread worker_;  // started by the first wish
};

}  // namespace vistagon
