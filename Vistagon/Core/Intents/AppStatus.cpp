/*
 * Runs the installed quit hook once, leaving the bounded wait to waitBeforeQuitting.
 */
#include "Vistagon/Core/Intents/AppStatus.h"

#include <utility>

#include "Platform/Clock.h"
#include "Vistagon/Core/MainWindow/WindowLifecycle.h"

namespace vistagon {

asio::awaitable<void> AppStatus::runBeforeQuitting(Clock& clock) {
    // Emptied before the wait can suspend, so a second call meanwhile finds no hook.
    auto hook = std::exchange(beforeQuitting, {});
    co_await waitBeforeQuitting(std::move(hook), clock);
}

}  // namespace vistagon
