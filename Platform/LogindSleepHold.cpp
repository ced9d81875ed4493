#include "Platform/LogindSleepHold.h"

#include <utility>

#include "Platform/Logind.h"

namespace vistagon {

LogindSleepHold::LogindSleepHold(std::string why, Logger logger, Inhibit inhibit)
    : LogindSleepHold(std::move(why), std::move(logger), std::move(inhibit), Pacing{}) {}

LogindSleepHold::LogindSleepHold(std::string why, Logger logger, Inhibit inhibit, Pacing pacing)
    : logger_(std::move(logger)), inhibit_(std::move(inhibit)), pacing_{pacing} {
    request_.why = std::move(why);
}

LogindSleepHold::~LogindSleepHold() {
    {
        std::lock_guard guard(wishLock_);
        stopping_ = true;
    }
    wishChanged_.notify_all();
    if (worker_.joinable())
        worker_.join();
}

void LogindSleepHold::requestHeld(bool held) {
    std::lock_guard guard(wishLock_);
    wish_ = held;
    if (!held)
        releaseWishedAt_ = std::chrono::steady_clock::now();
    if (!worker_.joinable())
        worker_ = std::thread([this] { applyWishes(); });
    // A thread waiting out a delay looks at the latest wish when the delay ends: waking it for each wish would cost
    // a serving thread a system call per range.
    if (!pacing_.waiting)
        wishChanged_.notify_all();
}

void LogindSleepHold::settle() {
    std::unique_lock lock(wishLock_);
    wishChanged_.wait(lock, [this] { return ((!wish_ || pacing_.waiting) && !applying_) || stopping_; });
}

void LogindSleepHold::applyWishes() {
    using std::chrono::steady_clock;
    std::unique_lock lock(wishLock_);
    for (;;) {
        wishChanged_.wait(lock, [this] { return wish_.has_value() || stopping_; });
        if (stopping_)
            return;
        const bool held = *wish_;
        // A wish for the state already in place costs nothing; any other waits out its delay, then the latest wish
        // is looked at again: a release needs no wish to hold for the whole delay since the last wish to let go.
        if (held != holding()) {
            const auto deadline = held ? retryAt_ : releaseWishedAt_ + pacing_.delays.releaseDelay;
            if (deadline > steady_clock::now()) {
                pacing_.waiting = true;
                wishChanged_.notify_all();
                wishChanged_.wait_until(lock, deadline, [this] { return stopping_; });
                pacing_.waiting = false;
                continue;
            }
        }
        wish_.reset();
        applying_ = true;
        lock.unlock();
        if (held != holding())
            setHeld(held);
        const bool failed = held && !holding();
        lock.lock();
        if (failed)
            retryAt_ = steady_clock::now() + pacing_.delays.retryDelay;
        applying_ = false;
        wishChanged_.notify_all();
    }
}

void LogindSleepHold::setHeld(bool held) {
    if (!held) {
        // Closed outside the lock, so `holding` never waits for the close.
        FileDescriptor released;
        {
            std::lock_guard guard(lock_);
            released = std::move(descriptor_);
        }
        return;
    }

    const Lock taken = inhibit_(request_);
    FileDescriptor replaced;
    {
        std::lock_guard guard(lock_);
        if (taken.descriptor < 0) {
            // Keep the old lock, if any: a machine that stays awake a while longer beats one that sleeps mid-film.
            if (!std::exchange(failureLogged_, true))
                logger_.notice("The machine may go to sleep while a TV plays: no sleep lock from logind ({})",
                               taken.failure);
            return;
        }
        failureLogged_ = false;
        replaced = std::exchange(descriptor_, FileDescriptor(taken.descriptor));
    }
}

bool LogindSleepHold::holding() const {
    std::lock_guard guard(lock_);
    return static_cast<bool>(descriptor_);
}

LogindSleepHold::Lock LogindSleepHold::inhibitOverSystemBus(const Request& request) {
    auto answer = Logind::inhibit(request.what, request.who, request.why, request.mode);
    if (!answer.value)
        return {-1, std::move(answer.failure)};
    return {*answer.value, {}};
}

}  // namespace vistagon
