/*
 * Polls the holder until its actions are there, suspending the coroutine between tests so that the
 * executor installing them stays free.
 */
#include "Vistagon/Core/Intents/IntentActions.h"

#include "Platform/Clock.h"
#include "Vistagon/Core/Intents/IntentFailure.h"
#include "VistagonServer/ResourceBundle.h"

namespace vistagon {

asio::awaitable<void> IntentActions::waitUntilReady(Clock& clock) const {
    if (play)
        co_return;
    for (int attempt = 1;; ++attempt) {
        co_await clock.sleep(readinessPause);
        // The test before the loop counts as the first, so 39 follow and the wait fails after 40
        // pauses, 10 s.
        if (attempt == readinessTests)
            throw IntentFailure(localized("Vistagon is not ready yet. Open it and try again."));
        if (play)
            co_return;
    }
}

}  // namespace vistagon
