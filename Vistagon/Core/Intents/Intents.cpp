#include "Vistagon/Core/Intents/Intents.h"

#include <utility>

#include "Platform/Clock.h"
#include "Vistagon/Core/Intents/IntentActions.h"

namespace vistagon {

namespace {

/// The common steps: the wait, then the action read from the holder (absent: ""), awaited with what `call` gives it.
template <typename Action, typename Call>
asio::awaitable<std::string> performAction(IntentActions& actions, Clock& clock, Action IntentActions::*member,
                                           Call call) {
    co_await actions.waitUntilReady(clock);
    // A copy: the holder may be filled anew while the action runs.
    const Action action = actions.*member;
    if (!action)
        co_return std::string();
    auto running = call(action);
    co_return co_await std::move(running);
}

asio::awaitable<std::string> performTransport(IntentActions& actions, Clock& clock,
                                              IntentActions::Transport transport) {
    return performAction(actions, clock, &IntentActions::transport,
                         [transport](const auto& action) { return action(transport); });
}

}  // namespace

asio::awaitable<std::string> PlayVideoIntent::perform(IntentActions& actions, Clock& clock) const {
    auto file = video ? VideoEntity::file(video->id) : std::filesystem::path();
    return performAction(actions, clock, &IntentActions::play,
                         [file = std::move(file)](const auto& action) { return action(file); });
}

asio::awaitable<std::string> ContinueWatchingIntent::perform(IntentActions& actions, Clock& clock) const {
    return performAction(actions, clock, &IntentActions::continueWatching, [](const auto& action) { return action(); });
}

asio::awaitable<std::string> PlayNextVideoIntent::perform(IntentActions& actions, Clock& clock) const {
    return performTransport(actions, clock, IntentActions::Transport::next);
}

asio::awaitable<std::string> PauseResumeIntent::perform(IntentActions& actions, Clock& clock) const {
    return performTransport(actions, clock, IntentActions::Transport::togglePause);
}

asio::awaitable<std::string> StopTVIntent::perform(IntentActions& actions, Clock& clock) const {
    return performTransport(actions, clock, IntentActions::Transport::stop);
}

asio::awaitable<std::string> SetTVVolumeIntent::perform(IntentActions& actions, Clock& clock) const {
    return performAction(actions, clock, &IntentActions::setVolume,
                         [level = level](const auto& action) { return action(level); });
}

asio::awaitable<std::string> SetSleepTimerIntent::perform(IntentActions& actions, Clock& clock) const {
    // The timer is worked out after the wait, when the action is called: thirty minutes count from then.
    return performAction(actions, clock, &IntentActions::setSleepTimer, [choice = choice, &clock](const auto& action) {
        return action(sleepTimer(choice, clock.wallNow()));
    });
}

}  // namespace vistagon
