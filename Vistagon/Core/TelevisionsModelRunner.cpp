// The command runner and the error report: one busy guard, one status line and one error sentence for every start.
#include "Vistagon/Core/TelevisionsModel.h"

#include <exception>
#include <variant>

#include "Platform/AsyncExecutor.h"
#include "Vistagon/Core/ErrorIdentity.h"
#include "Vistagon/Core/ErrorSentence.h"
#include "Vistagon/Core/ModelReports.h"
#include "VistagonServer/Playback/RunningMediaServer.h"
#include "VistagonServer/ResourceBundle.h"
#include "VistagonServer/Television/PlaybackTime.h"
#include "VistagonServer/VistagonLog.h"

namespace vistagon {

namespace {

constexpr auto statusLifetime = std::chrono::seconds(4);

/// The status line a result shows, and whether it is cleared later; nothing leaves the line as it is.
struct ResultStatus {
    std::string text;
    bool clearedLater = false;
};

std::optional<ResultStatus> resultStatus(const PlaybackResult& result, bool keepingSlideshow) {
    struct Visitor {
        bool keepingSlideshow;
        std::optional<ResultStatus> operator()(const PlaybackResult::Resumed& resumed) const {
            return ResultStatus{localized("Resumed from {}.", PlaybackTime::format(resumed.seconds)), true};
        }
        std::optional<ResultStatus> operator()(const PlaybackResult::ResumeUnavailable& unavailable) const {
            return ResultStatus{
                localized("Could not restore {}. {} The saved position was kept; check the TV or choose Start Over.",
                          PlaybackTime::format(unavailable.seconds), unavailable.reason),
                false};
        }
        std::optional<ResultStatus> operator()(const PlaybackResult::AwaitingPlayback&) const {
            return ResultStatus{localized("The TV accepted the command. Check its screen for a confirmation prompt."),
                                false};
        }
        std::optional<ResultStatus> operator()(const PlaybackResult::Playing&) const {
            if (keepingSlideshow)
                return std::nullopt;
            return ResultStatus{localized("Playing on the TV."), true};
        }
    };
    return std::visit(Visitor{keepingSlideshow}, result.value);
}

}  // namespace

asio::awaitable<RunResult> TelevisionsModel::runPlayback(RunOptions options, CommandContext context,
                                                         StartOperation operation) {
    // Tested and set with no suspension in between: no two commands pass together.
    if (busy.get()) {
        dropBusy(context);
        co_return RunResult::dropped;
    }
    if (!options.keepingSlideshow)
        slideshow.modify([](SlideshowConfiguration& configuration) { configuration.device.reset(); });
    busy.set(true);
    error.set(std::nullopt);
    if (!options.keepingSlideshow)
        playbackStatus.set(localized("Connecting… Allow playback on the TV if prompted."));

    std::optional<PlaybackResult> result;
    std::exception_ptr failure;
    try {
        result = co_await operation();
    } catch (...) {
        failure = std::current_exception();
    }
    const bool counted = options.counted && !options.keepingSlideshow;
    if (result) {
        VistagonLog::playback().notice("Started: {}", describe(*result));
        services_.reports->playbackStarted(*result, counted, running.get().get(), context);
        if (const auto status = resultStatus(*result, options.keepingSlideshow)) {
            playbackStatus.set(status->text);
            if (status->clearedLater)
                clearStatusLater(status->text);
        }
        busy.set(false);
        co_return RunResult::started;
    }

    // Read here, not through a nested coroutine: awaiting one throws once the command is cancelled.
    const auto state = co_await asio::this_coro::cancellation_state;
    const bool cancelled = state.cancelled() != asio::cancellation_type::none;
    services_.reports->playbackFailed(failure, counted && !cancelled, context);
    if (cancelled || isCancellation(failure)) {
        VistagonLog::playback().notice("Cancelled");
    } else {
        const auto identity = errorIdentity(failure);
        VistagonLog::playback().error("Failed: {} {}", identity.type, identity.codeText());
    }
    if (cancelled) {
        busy.set(false);
        co_return RunResult::cancelled;
    }
    playbackStatus.set(std::nullopt);
    const auto message = errorSentence(failure);
    report(message, context);
    services_.reports->playbackFailureShown(failure, message);
    busy.set(false);
    co_return RunResult::failed;
}

void TelevisionsModel::report(const std::string& message, const CommandContext& context) {
    error.set(message);
    if (context.outcome)
        context.outcome->error = message;
}

void TelevisionsModel::dropBusy(const CommandContext& context) {
    services_.reports->playbackDropped(context);
    // The model's error line stays as it is; a front end that must answer hears that nothing was done.
    if (context.outcome)
        context.outcome->error = busySentence();
}

void TelevisionsModel::clearStatusLater(std::string text) {
    spawn([](TelevisionsModel& model, std::weak_ptr<const bool> alive, std::string text) -> asio::awaitable<void> {
        try {
            co_await model.services_.clock->sleep(statusLifetime);
        } catch (const std::exception&) {
            // A cancelled wait counts as finished.
        }
        if (alive.expired())
            co_return;
        // A later command's status is never wiped by an earlier command's timer.
        if (model.playbackStatus.get() == text)
            model.playbackStatus.set(std::nullopt);
    }(*this, alive_, std::move(text)));
}

asio::awaitable<void> TelevisionsModel::waitWhileBusy(int checks, Clock::Duration pause) {
    for (int check = 0; check < checks && busy.get(); ++check) {
        try {
            co_await services_.clock->sleep(pause);
        } catch (const std::exception&) {
            // An interrupted pause is ignored.
        }
    }
}

}  // namespace vistagon
