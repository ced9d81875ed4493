#include "Platform/LogindSleepHold.h"

#include <cstring>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <systemd/sd-bus.h>

namespace vistagon {

namespace {

// A hung logind must not keep a TV's request waiting for sd-bus's default of 25 s.
constexpr std::uint64_t inhibitTimeoutMicroseconds = 5'000'000;

struct BusUnref {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};

std::string errnoText(int negativeError) { return std::strerror(-negativeError); }

}  // namespace

LogindSleepHold::LogindSleepHold(std::string why, Logger logger, Inhibit inhibit)
    : logger_(std::move(logger)), inhibit_(std::move(inhibit)) {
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
    if (descriptor_ >= 0)
        ::close(descriptor_);
}

void LogindSleepHold::requestHeld(bool held) {
    std::lock_guard guard(wishLock_);
    wish_ = held;
    if (!worker_.joinable())
        worker_ = std::thread([this] { applyWishes(); });
    wishChanged_.notify_all();
}

void LogindSleepHold::settle() {
    std::unique_lock lock(wishLock_);
    wishChanged_.wait(lock, [this] { return (!wish_ && !applying_) || stopping_; });
}

void LogindSleepHold::applyWishes() {
    std::unique_lock lock(wishLock_);
    for (;;) {
        wishChanged_.wait(lock, [this] { return wish_.has_value() || stopping_; });
        if (stopping_)
            return;
        const bool held = *std::exchange(wish_, std::nullopt);
        applying_ = true;
        lock.unlock();
        // A wish for the state already in place costs nothing; a failed hold is tried again by the next wish.
        if (held != holding())
            setHeld(held);
        lock.lock();
        applying_ = false;
        wishChanged_.notify_all();
    }
}

void LogindSleepHold::setHeld(bool held) {
    if (!held) {
        int released = -1;
        {
            std::lock_guard guard(lock_);
            released = std::exchange(descriptor_, -1);
        }
        if (released >= 0)
            ::close(released);
        return;
    }

    const Lock taken = inhibit_(request_);
    int replaced = -1;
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
        replaced = std::exchange(descriptor_, taken.descriptor);
    }
    if (replaced >= 0)
        ::close(replaced);
}

bool LogindSleepHold::holding() const {
    std::lock_guard guard(lock_);
    return descriptor_ >= 0;
}

LogindSleepHold::Lock LogindSleepHold::inhibitOverSystemBus(const Request& request) {
    sd_bus* rawBus = nullptr;
    if (const int result = sd_bus_open_system(&rawBus); result < 0)
        return {-1, fmt::format("no system bus: {}", errnoText(result))};
    const std::unique_ptr<sd_bus, BusUnref> bus(rawBus);
    sd_bus_set_method_call_timeout(bus.get(), inhibitTimeoutMicroseconds);

    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* rawReply = nullptr;
    const int called = sd_bus_call_method(bus.get(), "org.freedesktop.login1", "/org/freedesktop/login1",
                                          "org.freedesktop.login1.Manager", "Inhibit", &error, &rawReply, "ssss",
                                          request.what.c_str(), request.who.c_str(), request.why.c_str(),
                                          request.mode.c_str());
    const std::unique_ptr<sd_bus_message, MessageUnref> reply(rawReply);
    if (called < 0) {
        std::string failure = error.message != nullptr ? error.message : errnoText(called);
        sd_bus_error_free(&error);
        return {-1, std::move(failure)};
    }

    int borrowed = -1;
    if (const int result = sd_bus_message_read(reply.get(), "h", &borrowed); result < 0)
        return {-1, fmt::format("unexpected answer from logind: {}", errnoText(result))};
    // The descriptor belongs to the reply; ours must outlive it.
    const int owned = ::fcntl(borrowed, F_DUPFD_CLOEXEC, 3);
    if (owned < 0)
        return {-1, fmt::format("could not keep logind's lock: {}", std::strerror(errno))};
    return {owned, {}};
}

}  // namespace vistagon
