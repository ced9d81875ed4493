#pragma once

#include <functional>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "Platform/Log.h"

namespace vistagon {

/// Tells of the machine going to sleep and waking up, from logind's PrepareForSleep signal on the system bus (the
/// one `DBUS_SYSTEM_BUS_ADDRESS` names, when set). While started it holds a "delay" sleep lock, so logind waits for
/// the will-sleep handler before the machine sleeps: the lock is let go once the handler has run and taken again at
/// the wake. Failures (no bus, a refused lock) are logged, never thrown.
class SleepNotifications {
public:
    struct Handlers {
        std::function<void()> willSleep;
        std::function<void()> didWake;
    };

    /// The bus is watched on `io` (an executor with a reactor: an io_context's); the handlers run on `main`. `why` is
    /// the reason logind shows for the delay lock.
    SleepNotifications(boost::asio::any_io_executor io, boost::asio::any_io_executor main, Logger logger,
                       std::string why);
    /// Lets go of the lock and stops listening; handlers not yet run are dropped.
    ~SleepNotifications();
    SleepNotifications(const SleepNotifications&) = delete;
    SleepNotifications& operator=(const SleepNotifications&) = delete;

    /// Connects, listens and takes the delay lock; returns at once (the work runs on `io`). Only the first call counts.
    void start(Handlers handlers);

    struct State;  // shared with the bus's callbacks on `io`

private:
    std::shared_ptr<State> state_;
};

}  // namespace vistagon
