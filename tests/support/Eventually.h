#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace vistagon::test {

/// Polls a condition until it holds or a generous deadline passes; whether it held. For events that come from
/// other threads, never for how fast they come.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::seconds deadline = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

}  // namespace vistagon::test
