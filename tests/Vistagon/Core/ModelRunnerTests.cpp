/*
 * Exercises runPlayback, which lets one start run at a time and turns its end into the status
 * line, the error line, a bound command's outcome and report lines. Tests script an operation with
 * start, pass it to runPlayback, and advance the harness clock to the end of a slow start or to
 * the moment a text expires. Busy flag, status and error belong to the model and carry over
 * between runs within a test, so the order of steps matters. The whole set runs on both kinds of
 * main executor.
 */
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/UserError.h"
#include "Vistagon/Core/TelevisionsModel.h"
#include "tests/Vistagon/Core/ModelHarness.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;

class ModelRunnerTest : public testing::TestWithParam<bool> {
protected:
    // GoogleTest sets the parameter before it constructs the fixture, so GetParam works in a
    // member initializer. The harness is declared before model, which refers into it.
    test::ModelHarness harness{test::ModelHarness::Options::posting(GetParam())};
    TelevisionsModel& model = *harness.model;

    /// A start that takes `seconds` on the clock and then gives `result` or throws `failure`.
    TelevisionsModel::StartOperation start(PlaybackResult result, Clock::Duration takes = 0s,
                                           std::optional<std::string> failure = std::nullopt) {
        // The lambda is itself the coroutine, so its captures live in the closure and not in the
        // coroutine's frame. Whoever runs the operation must keep the StartOperation alive until
        // it has finished.
        return [this, result, takes, failure]() -> asio::awaitable<PlaybackResult> {
            ++operations;
            if (takes > 0s)
                co_await harness.clock.sleep(takes);
            if (failure)
                throw UserError(*failure);
            co_return result;
        };
    }

    RunResult runStart(TelevisionsModel::StartOperation operation, TelevisionsModel::RunOptions options = {},
                       CommandContext context = {}) {
        return harness.run(model.runPlayback(options, std::move(context), std::move(operation)));
    }

    int operations = 0;
};

TEST_P(ModelRunnerTest, ASecondStartWhileBusyReturnsAtOnceAndTheFirstCompletes) {
    std::optional<RunResult> first;
    // This closure is a temporary that is gone before the coroutine ends, so it captures nothing
    // and takes everything as parameters. The two references are to objects that outlive the run.
    harness.start([](TelevisionsModel& model, TelevisionsModel::StartOperation operation,
                     std::optional<RunResult>& first) -> asio::awaitable<void> {
        first = co_await model.runPlayback(TelevisionsModel::RunOptions(), CommandContext(), std::move(operation));
    }(model, start(PlaybackResult::playing(), 10s), first));
    harness.settle();
    ASSERT_TRUE(model.busy.get());
    EXPECT_EQ(model.playbackStatus.get(), "Connecting… Allow playback on the TV if prompted.");

    // Copies of a bound context share its outcome, so what the run writes through its own copy can
    // be read here afterwards.
    auto context = CommandContext::bound(CommandOrigin::phone);
    EXPECT_EQ(harness.run(model.runPlayback({}, context, start(PlaybackResult::playing()))), RunResult::dropped);
    // The count rises when an operation begins, not when it is built, so 1 means that the dropped
    // one never ran.
    EXPECT_EQ(operations, 1);
    // A phone never hears success for a command that did nothing; the window's error line is left alone.
    EXPECT_EQ(context.outcome->error, "Vistagon is busy with another command. Try again.");
    EXPECT_EQ(model.error.get(), std::nullopt);
    EXPECT_EQ(harness.reports.of("dropped"), (std::vector<std::string>{"dropped phone"}));

    harness.advance(10s);
    EXPECT_EQ(first, RunResult::started);
    EXPECT_FALSE(model.busy.get());
    EXPECT_EQ(model.playbackStatus.get(), "Playing on the TV.");
}

TEST_P(ModelRunnerTest, AResumedStartIsShownForFourSecondsUnlessSomethingReplacedIt) {
    // 754 seconds are 12 × 60 + 34, hence 00:12:34. The text is still there after 3.9 seconds and
    // gone after 4.0.
    EXPECT_EQ(runStart(start(PlaybackResult::resumed(754))), RunResult::started);
    EXPECT_EQ(model.playbackStatus.get(), "Resumed from 00:12:34.");
    harness.advance(3900ms);
    EXPECT_EQ(model.playbackStatus.get(), "Resumed from 00:12:34.");
    harness.advance(100ms);
    EXPECT_EQ(model.playbackStatus.get(), std::nullopt);

    runStart(start(PlaybackResult::playing()));
    harness.advance(2s);
    model.playbackStatus.set("Switching tracks…");
    // These two seconds complete the four of the earlier text, yet the newer one stays: the expiry
    // removes only the text it was meant for.
    harness.advance(2s);
    EXPECT_EQ(model.playbackStatus.get(), "Switching tracks…");
}

TEST_P(ModelRunnerTest, EachResultHasItsSentenceAndOnlySuccessesAreCleared) {
    struct Case {
        PlaybackResult result;
        bool keepingSlideshow;
        std::optional<std::string> status;
        bool cleared;
    };
    // 3725 seconds are 3600 + 2 × 60 + 5, hence 01:02:05. The last case expects the very text set
    // before the run, which shows that the line was not touched.
    const std::vector<Case> cases = {
        {PlaybackResult::playing(), false, "Playing on the TV.", true},
        {PlaybackResult::awaitingPlayback(), false,
         "The TV accepted the command. Check its screen for a confirmation prompt.", false},
        {PlaybackResult::resumeUnavailable(3725, "The TV did not move there."), false,
         "Could not restore 01:02:05. The TV did not move there. The saved position was kept; check the TV or "
         "choose Start Over.",
         false},
        // A slideshow step leaves the line as it was.
        {PlaybackResult::playing(), true, "Loading photo 2 of 3…", false},
    };
    for (const auto& entry : cases) {
        // Set afresh in each round, because a run that does not keep the slideshow clears its
        // device.
        model.slideshow.set({"http://tv/AVTransport", 5});
        model.playbackStatus.set("Loading photo 2 of 3…");
        runStart(start(entry.result), TelevisionsModel::RunOptions{entry.keepingSlideshow, true});
        EXPECT_EQ(model.playbackStatus.get(), entry.status) << describe(entry.result);
        EXPECT_EQ(model.slideshow->device.has_value(), entry.keepingSlideshow) << describe(entry.result);
        harness.advance(4s);
        EXPECT_EQ(model.playbackStatus.get(), entry.cleared ? std::nullopt : entry.status) << describe(entry.result);
    }
    // The slideshow step is reported as uncounted although the second option is true in all four
    // runs.
    EXPECT_EQ(harness.reports.of("started"),
              (std::vector<std::string>{"started playing counted window", "started awaitingPlayback counted window",
                                        "started resumeUnavailable(3725, The TV did not move there.) counted window",
                                        "started playing uncounted window"}));
}

TEST_P(ModelRunnerTest, AFailureBecomesTheErrorAndTheBoundOutcome) {
    auto context = CommandContext::bound(CommandOrigin::shortcuts);
    model.error.set("An older failure.");
    EXPECT_EQ(runStart(start({}, 2s, "The TV did not answer in time."), {}, context), RunResult::failed);
    EXPECT_EQ(model.playbackStatus.get(), std::nullopt);
    EXPECT_EQ(model.error.get(), "The TV did not answer in time.");
    EXPECT_EQ(context.outcome->error, "The TV did not answer in time.");
    EXPECT_FALSE(model.busy.get());
    EXPECT_EQ(harness.reports.of("failed"), (std::vector<std::string>{"failed counted shortcuts"}));
    EXPECT_EQ(harness.reports.of("shown"), (std::vector<std::string>{"shown The TV did not answer in time."}));

    // With the second option false the failure is reported as uncounted, and a default context
    // reports its origin as the window.
    runStart(start({}, 0s, "Again."), TelevisionsModel::RunOptions{false, false});
    EXPECT_EQ(harness.reports.of("failed").back(), "failed uncounted window");
}

TEST_P(ModelRunnerTest, ACancelledRunReportsNothingAndLeavesTheStatusLine) {
    auto context = CommandContext::bound(CommandOrigin::window);
    // The cancellation waits for a pending sleep, so it strikes inside the operation, once the run
    // is busy and its first status is shown.
    const auto result = harness.runCancellable(model.runPlayback({}, context, start(PlaybackResult::playing(), 30s)),
                                               [this] { return harness.clock.pendingSleeps() > 0; });
    EXPECT_EQ(result, RunResult::cancelled);
    EXPECT_FALSE(model.busy.get());
    EXPECT_EQ(model.error.get(), std::nullopt);
    EXPECT_EQ(context.outcome->error, std::nullopt);
    EXPECT_EQ(model.playbackStatus.get(), "Connecting… Allow playback on the TV if prompted.");
    // A cancelled run is still reported as failed, but uncounted, although the same default
    // options make a real failure counted.
    EXPECT_EQ(harness.reports.of("failed"), (std::vector<std::string>{"failed uncounted window"}));
    EXPECT_TRUE(harness.reports.of("shown").empty());
}

TEST_P(ModelRunnerTest, TheReportFillsOnlyABoundOutcome) {
    model.report("First.", {});
    EXPECT_EQ(model.error.get(), "First.");
    auto context = CommandContext::bound(CommandOrigin::phone);
    model.report("Second.", context);
    EXPECT_EQ(model.error.get(), "Second.");
    EXPECT_EQ(context.outcome->error, "Second.");
}

// Bool gives false and true, so each test runs once as IoContext and once as PostingQueue.
// GoogleTest needs these names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(MainExecutors, ModelRunnerTest, testing::Bool(),
                         [](const auto& info) { return info.param ? "PostingQueue" : "IoContext"; });

}  // namespace
}  // namespace vistagon
