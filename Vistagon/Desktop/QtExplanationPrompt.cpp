/*
 * Shows an explanation by translating it into a `ServiceAlert`, awaiting that alert in a detached
 * coroutine on the main executor and handing the outcome to the callback; `show` itself returns
 * without waiting for the answer.
 */
#include "Vistagon/Desktop/QtExplanationPrompt.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "Vistagon/Core/ServiceAlerts.h"

namespace vistagon {

namespace asio = boost::asio;

QtExplanationPrompt::QtExplanationPrompt(asio::any_io_executor main, ServiceAlerts& alerts)
    : main_(std::move(main)), alerts_(alerts) {}

void QtExplanationPrompt::show(const Explanation& explanation, std::function<void(ExplanationAnswer)> answered) {
    ServiceAlert alert;
    alert.message = explanation.message;
    alert.informative = explanation.informativeText;
    alert.buttons = {explanation.firstButton, explanation.secondButton};
    // Return presses the first button, the same index 0 that the answer below tests for.
    alert.returnButton = 0;
    alert.suppression = explanation.suppressionCheckBox;
    // The coroutine refers to the alerts and not to the prompt, so an open box does not need the
    // prompt to stay alive.
    asio::co_spawn(
        main_,
        [&alerts = alerts_, alert = std::move(alert), answered = std::move(answered)]() -> asio::awaitable<void> {
            const auto answer = co_await alerts.show(alert);
            if (answered)
                answered({answer.button == 0, answer.suppressed});
        },
        asio::detached);
}

}  // namespace vistagon
