// The slideshow walk on the manual clock: which operations it calls, in which order and at which moment, and how
// each way out ends it.
#include "VistagonServer/Playback/SlideshowLoop.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "tests/fakes/ManualClock.h"

namespace vistagon {

// Failures print the ending by name.
static void PrintTo(const SlideshowEnd& end, std::ostream* out) {
    // The ending's numeric value picks the entry, so the names must stay in the order of the Kind
    // enumerators.
    static constexpr const char* names[] = {"failed", "cancelled", "finished", "playbackChanged", "notConfirmed"};
    *out << names[static_cast<int>(end.kind)];
    if (end.kind == SlideshowEnd::Kind::failed)
        *out << " \"" << end.message << "\"";
}

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Kind = SlideshowEnd::Kind;
using Calls = std::vector<std::string>;

// A quarter of five seconds is 1.25 seconds, so four steps of finish() land exactly on the end of
// an interval and the expected stamps come out as 5, 10, 15.
constexpr Clock::Duration interval = 5s;

// Runs the loop against scripted operations that note each call with the clock's reading in whole seconds
// ("show 1 @5"). Every answer is yes unless a test changes it; `react` runs inside each call before it answers. Each
// call first lets the executor run, as one that asks a TV does.
class SlideshowLoopTest : public testing::Test {
protected:
    // The lambdas capture this, so the fixture must outlive the walk. isShowing answers directly
    // and leaves no entry in calls, while the three awaitable operations go through answer().
    SlideshowLoop::Operations operations() {
        SlideshowLoop::Operations operations;
        // An empty showing equals no index, so by default nothing is on screen. A confirmed show
        // does not update it; it keeps what the test set.
        operations.isShowing = [this](std::size_t index) { return showing == std::optional<std::size_t>(index); };
        operations.show = [this](std::size_t index) -> asio::awaitable<bool> {
            co_await asio::post(asio::use_awaitable);
            // The scripted answer is worked out before answer() runs, so a react that cancels the
            // task cannot change what this call returns.
            co_return answer("show " + std::to_string(index), showAnswer(index));
        };
        operations.stillShowing = [this]() -> asio::awaitable<bool> {
            co_await asio::post(asio::use_awaitable);
            co_return answer("still", stillAnswer());
        };
        operations.playVideo = [this](std::size_t index) -> asio::awaitable<bool> {
            co_await asio::post(asio::use_awaitable);
            co_return answer("play " + std::to_string(index), playAnswer(index));
        };
        return operations;
    }

    // Callers that run several cases must clear calls and end themselves. The new start time lets
    // each case expect stamps from @0 although the shared clock keeps its reading.
    void start(std::vector<bool> items, std::int64_t first, bool loops) {
        began_ = clock.now();
        // A fresh signal per run: each run's cancellation reaches that run only.
        cancel = std::make_unique<asio::cancellation_signal>();
        // Spawning only queues the walk. The poll at the end runs it up to its first wait on the
        // clock, or to its end when it is refused.
        asio::co_spawn(io, SlideshowLoop::run(std::move(items), first, interval, loops, operations(), clock),
                       asio::bind_cancellation_slot(cancel->slot(), [this](std::exception_ptr, SlideshowEnd result) {
                           end = std::move(result);
                       }));
        poll();
    }

    // Lets the clock run in small steps until the loop ends (or 100 intervals passed, for a show that never does).
    SlideshowEnd finish() {
        for (int step = 0; step < 400 && !end; ++step) {
            clock.advance(interval / 4);
            poll();
        }
        return end.value_or(SlideshowEnd::failed("the loop did not end"));
    }

    SlideshowEnd run(std::vector<bool> items, std::int64_t first, bool loops) {
        start(std::move(items), first, loops);
        return finish();
    }

    // Runs what is ready; the context stops whenever it runs out of work, so it is restarted first.
    void poll() {
        io.restart();
        // This also runs handlers queued by the ones it runs, so a chain such as check, show and
        // play completes in one call and all its entries carry the same second.
        io.poll();
    }

    // The TV confirms every item but `unconfirmed`; every check and every video answer as given.
    void script(std::optional<std::size_t> unconfirmed, bool still, bool played) {
        // An empty optional is unequal to every index, so nullopt means that the TV confirms all
        // items.
        showAnswer = [unconfirmed](std::size_t index) { return index != unconfirmed; };
        stillAnswer = [still] { return still; };
        playAnswer = [played](std::size_t) { return played; };
    }

    // A spawned coroutine by default accepts only terminal cancellation, so a weaker type would
    // not reach the walk. It needs a start() before it, as the signal does not exist until then.
    void stop() { cancel->emit(asio::cancellation_type::terminal); }

    // The call is noted before react runs, so an operation that throws or is cancelled still
    // appears in calls. The seconds are cut, not rounded: 4.999 seconds would read @4.
    bool answer(std::string call, bool result) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(clock.now() - began_).count();
        calls.push_back(call + " @" + std::to_string(seconds));
        // Calling an empty std::function throws, so tests without a react skip it. It gets the
        // bare call, such as "show 1", without the time.
        if (react)
            react(call);
        return result;
    }

    asio::io_context io;
    test::ManualClock clock;
    std::unique_ptr<asio::cancellation_signal> cancel;
    std::optional<SlideshowEnd> end;
    Calls calls;
    std::optional<std::size_t> showing;
    std::function<bool(std::size_t)> showAnswer = [](std::size_t) { return true; };
    std::function<bool()> stillAnswer = [] { return true; };
    std::function<bool(std::size_t)> playAnswer = [](std::size_t) { return true; };
    std::function<void(const std::string&)> react;

private:
    Clock::Instant began_;
};

TEST_F(SlideshowLoopTest, NothingToRunIsRefusedWithoutShowingAnything) {
    struct Case {
        std::vector<bool> items;
        std::int64_t start;
    };
    // Looping is on, yet one photo or one video alone is refused, just like an empty list. With
    // three items the valid starts are 0 to 2, so 3, 5 and -1 are refused.
    for (const auto& [items, first] : std::vector<Case>{{{}, 0},
                                                        {{false}, 0},
                                                        {{true}, 0},
                                                        {{false, false, false}, 5},
                                                        {{false, false, false}, 3},
                                                        {{false, false, false}, -1}}) {
        SCOPED_TRACE(testing::Message() << items.size() << " items from " << first);
        calls.clear();
        end.reset();
        start(items, first, true);
        EXPECT_EQ(end, (SlideshowEnd{Kind::notConfirmed, {}}));
        EXPECT_EQ(calls, Calls{});
    }
}

TEST_F(SlideshowLoopTest, EachPhotoStaysExactlyTheInterval) {
    start({false, false, false}, 0, false);
    EXPECT_EQ(calls, Calls{"show 0 @0"});
    // One nanosecond short of five seconds nothing may happen; the next nanosecond must bring both
    // the check and the following photo.
    clock.advance(interval - 1ns);
    poll();
    EXPECT_EQ(calls, Calls{"show 0 @0"});
    clock.advance(1ns);
    poll();
    EXPECT_EQ(calls, (Calls{"show 0 @0", "still @5", "show 1 @5"}));
}

TEST_F(SlideshowLoopTest, WhereAShowBeginsAndEnds) {
    struct Case {
        std::string name;
        std::vector<bool> items;
        std::int64_t start;
        bool loops;
        std::optional<std::size_t> showing;
        int stillAnswers;  // how many checks find the slideshow on screen before one does not
        SlideshowEnd end;
        Calls calls;
    };
    // A photo is followed by its interval and a check, also when it is the last one. A video has
    // neither: its own answer takes the check's place and the next item follows in the same
    // second. Start 2 of 3 without looping goes back to 0, unless photo 2 is already on screen;
    // then it only stays out its interval.
    const std::vector<Case> cases{
        {"asked for its last photo, a show that does not loop starts over",
         {false, false, false},
         2,
         false,
         std::nullopt,
         99,
         {Kind::finished, {}},
         {"show 0 @0", "still @5", "show 1 @5", "still @10", "show 2 @10", "still @15"}},
        {"the last photo already on screen is not sent again",
         {false, false, false},
         2,
         false,
         2,
         99,
         {Kind::finished, {}},
         {"still @5"}},
        {"a photo already on screen is not sent again, and the show goes on from it",
         {false, false, false},
         1,
         false,
         1,
         99,
         {Kind::finished, {}},
         {"still @5", "show 2 @5", "still @10"}},
        {"a looping show wraps from the last photo to the first until the screen changes",
         {false, false, false},
         1,
         true,
         std::nullopt,
         4,
         {Kind::playbackChanged, {}},
         {"show 1 @0", "still @5", "show 2 @5", "still @10", "show 0 @10", "still @15", "show 1 @15", "still @20",
          "show 2 @20", "still @25"}},
        {"a looping show asked for its last photo starts there",
         {false, false},
         1,
         true,
         std::nullopt,
         1,
         {Kind::playbackChanged, {}},
         {"show 1 @0", "still @5", "show 0 @5", "still @10"}},
        {"a video plays to its end and the next photo follows at once",
         {true, false},
         0,
         false,
         std::nullopt,
         99,
         {Kind::finished, {}},
         {"show 0 @0", "play 0 @0", "show 1 @0", "still @5"}},
        {"a photo then a video: the video starts after the photo's interval and check",
         {false, true, true},
         0,
         false,
         std::nullopt,
         99,
         {Kind::finished, {}},
         {"show 0 @0", "still @5", "show 1 @5", "play 1 @5", "show 2 @5", "play 2 @5"}},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        calls.clear();
        end.reset();
        showing = item.showing;
        int checks = 0;
        // With stillAnswers at 4, the checks at 5, 10, 15 and 20 seconds say yes and the fifth, at
        // 25, says no.
        stillAnswer = [&checks, &item] { return ++checks <= item.stillAnswers; };
        EXPECT_EQ(run(item.items, item.start, item.loops), item.end);
        EXPECT_EQ(calls, item.calls);
    }
}

TEST_F(SlideshowLoopTest, AnswersThatEndTheShow) {
    struct Case {
        std::string name;
        std::vector<bool> items;
        std::optional<std::size_t> unconfirmed;  // the item the TV does not confirm
        bool still;
        bool played;
        SlideshowEnd end;
        Calls calls;
    };
    const std::vector<Case> cases{
        {"the TV does not confirm the second photo",
         {false, false, false},
         1,
         true,
         true,
         {Kind::notConfirmed, {}},
         {"show 0 @0", "still @5", "show 1 @5"}},
        {"the TV does not confirm the first photo",
         {false, false},
         0,
         true,
         true,
         {Kind::notConfirmed, {}},
         {"show 0 @0"}},
        {"the screen shows something else after the interval",
         {false, false},
         std::nullopt,
         false,
         true,
         {Kind::playbackChanged, {}},
         {"show 0 @0", "still @5"}},
        {"a video does not play to its end",
         {false, true, false},
         std::nullopt,
         true,
         false,
         {Kind::playbackChanged, {}},
         {"show 0 @0", "still @5", "show 1 @5", "play 1 @5"}},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        calls.clear();
        end.reset();
        script(item.unconfirmed, item.still, item.played);
        // The show loops, so it has no end of its own and just the scripted answer can end it.
        EXPECT_EQ(run(item.items, 0, true), item.end);
        EXPECT_EQ(calls, item.calls);
    }
}

TEST_F(SlideshowLoopTest, CancellingDuringTheIntervalEndsItPromptly) {
    start({false, false}, 0, true);
    clock.advance(2s);
    poll();
    stop();
    // This poll lets the walk handle the cancellation. The clock stays at two seconds, so the
    // ending cannot come from the interval running out.
    poll();
    EXPECT_EQ(end, (SlideshowEnd{Kind::cancelled, {}}));
    EXPECT_EQ(calls, Calls{"show 0 @0"});
    // The cancelled sleep must also be gone from the clock, not left waiting for its time.
    EXPECT_EQ(clock.pendingSleeps(), 0u);
}

// The task cancelled while an operation runs: what that operation then answers decides between cancelled and
// the ending its answer would give on its own.
TEST_F(SlideshowLoopTest, CancellationDuringAnOperation) {
    struct Case {
        std::string name;
        std::vector<bool> items;
        std::string cancelIn;  // the call during which the task is cancelled
        std::optional<std::size_t> unconfirmed;
        bool still;
        bool played;
        SlideshowEnd end;
    };
    // On their own, the refused show would give notConfirmed and the video cut short
    // playbackChanged, but the cancellation wins over both. It also wins over each yes. The check
    // that says no is the one answer that wins over it.
    const std::vector<Case> cases{
        {"a refused show", {false, false}, "show 1", 1, true, true, {Kind::cancelled, {}}},
        {"a confirmed show", {false, false}, "show 0", std::nullopt, true, true, {Kind::cancelled, {}}},
        {"a confirmed check", {false, false}, "still", std::nullopt, true, true, {Kind::cancelled, {}}},
        // The TV showing something else is the stronger news.
        {"a check that finds the screen changed",
         {false, false},
         "still",
         std::nullopt,
         false,
         true,
         {Kind::playbackChanged, {}}},
        {"a video that did not play to its end",
         {true, false},
         "play 0",
         std::nullopt,
         true,
         false,
         {Kind::cancelled, {}}},
        {"a video that played to its end", {true, false}, "play 0", std::nullopt, true, true, {Kind::cancelled, {}}},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        calls.clear();
        end.reset();
        script(item.unconfirmed, item.still, item.played);
        // The cancellation arrives after the operation's own post has completed, so that operation
        // still gives its answer and the walk has both to weigh.
        react = [this, &item](const std::string& call) {
            if (call == item.cancelIn)
                stop();
        };
        EXPECT_EQ(run(item.items, 0, true), item.end);
        ASSERT_FALSE(calls.empty());
        // The stamp follows the name, hence the prefix. That this is the last entry shows that no
        // operation was started after the cancellation.
        EXPECT_TRUE(calls.back().starts_with(item.cancelIn)) << calls.back();
    }
}

TEST_F(SlideshowLoopTest, ThrownErrorsEndItWithTheirSentence) {
    struct Case {
        std::string name;
        std::string throwIn;
        bool cancelledFirst;
        SlideshowEnd end;
    };
    // The list holds a video and then a photo, so the walk makes the calls show 0, play 0, show 1
    // and still, and each throwIn is reached. A plain throw ends it with the exception's text; if
    // the task was cancelled first, the ending is cancelled and the text is dropped.
    for (const auto& item : std::vector<Case>{
             {"show", "show 1", false, SlideshowEnd::failed("The slideshow has stopped.")},
             {"check", "still", false, SlideshowEnd::failed("The slideshow has stopped.")},
             {"video", "play 0", false, SlideshowEnd::failed("The slideshow has stopped.")},
             {"show while cancelled", "show 1", true, {Kind::cancelled, {}}},
             {"check while cancelled", "still", true, {Kind::cancelled, {}}},
         }) {
        SCOPED_TRACE(item.name);
        calls.clear();
        end.reset();
        react = [this, &item](const std::string& call) {
            if (call != item.throwIn)
                return;
            if (item.cancelledFirst)
                stop();
            throw std::runtime_error("The slideshow has stopped.");
        };
        EXPECT_EQ(run({true, false}, 0, true), item.end);
    }
}

TEST_F(SlideshowLoopTest, FailedEndsCompareTheirMessages) {
    EXPECT_EQ(SlideshowEnd::failed("a"), SlideshowEnd::failed("a"));
    EXPECT_NE(SlideshowEnd::failed("a"), SlideshowEnd::failed("b"));
    // The kind counts too: both messages are empty here and the endings still differ.
    EXPECT_NE(SlideshowEnd::failed(""), (SlideshowEnd{Kind::cancelled, {}}));
}

}  // namespace
}  // namespace vistagon
