#pragma once

#include <chrono>
#include <functional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "Platform/Clock.h"
#include "tests/Vistagon/Core/ModelHarness.h"

namespace vistagon::test {

/// Runs the harness until `condition` holds, moving its clock on whenever nothing else is ready: for the tasks a
/// window starts and keeps no handle of.
inline void runUntil(ModelHarness& harness, std::function<bool()> condition) {
    auto waiting = [](Clock& clock, std::function<bool()> holds) -> boost::asio::awaitable<void> {
        while (!holds())
            co_await clock.sleep(std::chrono::milliseconds(50));
    };
    harness.run(waiting(harness.clock, std::move(condition)));
}

}  // namespace vistagon::test
