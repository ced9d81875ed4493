/*
 * Pairs each count taken for a client with exactly one given back. `opened_` latches for good,
 * while `counted_` says whether a count is still held, so `close` can be called repeatedly and
 * again by the destructor.
 */
#include "VistagonServer/Conversion/StreamRegistration.h"

#include <chrono>
#include <utility>

#include "VistagonServer/Conversion/SleepGuard.h"
#include "VistagonServer/Conversion/VideoStreams.h"

namespace vistagon {

StreamRegistration::StreamRegistration(SleepGuard& guard, std::optional<std::string> client)
    : guard_(guard), client_(std::move(client)) {}

StreamRegistration::StreamRegistration(SleepGuard& guard, std::optional<std::string> client, VideoStreams& videos,
                                       std::int64_t video)
    : guard_(guard), client_(std::move(client)), videos_(&videos), video_(video) {}

StreamRegistration::~StreamRegistration() { close(); }

void StreamRegistration::open(unsigned status) {
    // Other statuses return before the latch is set, so a later `open` with 200 or 206 can still
    // count.
    if (!client_ || (status != 200 && status != 206))
        return;
    const std::lock_guard guard(lock_);
    // Opened once: a stream closed before it opened stays closed.
    if (opened_)
        return;
    opened_ = true;
    counted_ = true;
    if (videos_)
        videos_->open(*client_, video_, std::chrono::system_clock::now());
    guard_.streamOpened(*client_);
}

void StreamRegistration::close() {
    const std::lock_guard guard(lock_);
    // Set even when nothing was counted: an `open` arriving after `close` would otherwise take a
    // count.
    opened_ = true;
    if (!counted_)
        return;
    counted_ = false;
    if (videos_)
        videos_->close(*client_, video_, std::chrono::system_clock::now());
    guard_.streamClosed(*client_);
}

std::function<void()> StreamRegistration::closing(std::shared_ptr<StreamRegistration> registration) {
    // The copyable function shares ownership, so the registration can't end before its last copy
    // is gone.
    return [registration = std::move(registration)] { registration->close(); };
}

}  // namespace vistagon
