/*
 * Checks that callers asking for the same key share one running job and that its value is kept
 * afterwards. The fixture makes jobs that wait on a channel, the gate, so a test decides when each
 * one ends and whether it succeeds. A test asks, polls the context to let jobs start, finishes
 * them through their gates, and then looks at `results` and `started`. Everything runs on one
 * io_context that the test itself drives, so the order of events is fixed.
 */
#include <gtest/gtest.h>

#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "Platform/AsyncChannel.h"
#include "Platform/KeyedJobs.h"
#include "tests/support/AsyncTestSupport.h"

namespace asio = boost::asio;

namespace vistagon {
namespace {

using Jobs = KeyedJobs<std::string, std::string>;

// Jobs that wait for their outcome: a text to return, or nothing to fail. Counts how often each key started.
class KeyedJobsTest : public testing::Test {
protected:
    // `started` rises when the returned function is called, not when it is made, so it counts real
    // starts and not callers. A second start for a key puts a new gate in the map; a test that
    // still needs the older one must keep its own pointer.
    Jobs::Start job(const std::string& key) {
        return [this, key]() -> std::optional<Jobs::Job> {
            ++started[key];
            auto& gate = gates[key];
            gate = std::make_shared<AsyncChannel<std::optional<std::string>>>();
            return held(gate);
        };
    }

    // The gate is passed by value, so a waiting job owns its channel even after the map entry was
    // replaced. There are two layers of optional: the outer is what the channel delivers, the
    // inner is the test's outcome, and either being empty makes the job fail.
    static asio::awaitable<std::string> held(std::shared_ptr<AsyncChannel<std::optional<std::string>>> gate) {
        const auto outcome = co_await gate->receive();
        if (!outcome || !*outcome)
            throw std::runtime_error("failed");
        co_return **outcome;
    }

    // at() throws if no job for the key has started, so poll() has to come between ask() and this.
    void finish(const std::string& key, std::optional<std::string> outcome) { gates.at(key)->send(std::move(outcome)); }

    // One caller of `key`; its outcome lands in `results` ("!" for a failure) once it ends.
    void ask(Jobs& jobs, const std::string& key, const std::string& version = {}, asio::cancellation_slot slot = {}) {
        // The callback keeps an index and not a reference, because later calls grow the vector and
        // may move its elements. The entry stays empty until the caller's outcome is known, which
        // is how tests see that someone is still waiting.
        const auto index = results.size();
        results.emplace_back();
        asio::co_spawn(context, jobs.value(key, version, job(key)),
                       asio::bind_cancellation_slot(slot, [this, index](std::exception_ptr error, std::string value) {
                           results[index] = error ? (test::isAborted(error) ? "cancelled" : "!") : value;
                       }));
    }

    // Runs what is ready; `runUntil` may leave the context stopped.
    void poll() {
        // A stopped context would return from poll() at once without running anything; restart()
        // clears that state.
        context.restart();
        context.poll();
    }

    asio::io_context context;
    std::map<std::string, int> started;
    std::map<std::string, std::shared_ptr<AsyncChannel<std::optional<std::string>>>> gates;
    std::vector<std::optional<std::string>> results;
};

TEST_F(KeyedJobsTest, WaitersOfOneKeyShareOneJobAndItsValueIsKept) {
    Jobs jobs;
    asio::cancellation_signal cancel;
    ask(jobs, "a");
    ask(jobs, "a", {}, cancel.slot());
    ask(jobs, "a");
    poll();
    // Three callers, one start. A job that is still running does not count as kept.
    EXPECT_EQ(started["a"], 1);
    EXPECT_FALSE(jobs.isKept("a"));

    // A waiter that gives up leaves the job running for the others.
    cancel.emit(asio::cancellation_type::terminal);
    poll();
    EXPECT_EQ(results[1], "cancelled");
    EXPECT_EQ(results[0], std::nullopt);

    finish("a", "A");
    ASSERT_TRUE(test::runUntil(context, [&] { return results[0] && results[2]; }));
    EXPECT_EQ(results[0], "A");
    EXPECT_EQ(results[2], "A");
    EXPECT_TRUE(jobs.isKept("a"));

    // The value is already there, so this caller gets it without a new job and no gate has to be
    // opened.
    ask(jobs, "a");
    ASSERT_TRUE(test::runUntil(context, [&] { return results[3].has_value(); }));
    EXPECT_EQ(results[3], "A");
    EXPECT_EQ(started["a"], 1);
}

TEST_F(KeyedJobsTest, AFailureReachesItsWaitersAndIsForgottenSoTheNextCallerStartsAgain) {
    Jobs jobs;
    ask(jobs, "a");
    ask(jobs, "a");
    poll();
    finish("a", std::nullopt);
    ASSERT_TRUE(test::runUntil(context, [&] { return results[0] && results[1]; }));
    EXPECT_EQ(results[0], "!");
    EXPECT_EQ(results[1], "!");
    // A failure leaves nothing behind; otherwise the next caller would get the old error instead
    // of a second start.
    EXPECT_FALSE(jobs.isKept("a"));
    EXPECT_EQ(jobs.keptCount(), 0U);

    ask(jobs, "a");
    poll();
    EXPECT_EQ(started["a"], 2);
    finish("a", "again");
    ASSERT_TRUE(test::runUntil(context, [&] { return results[2].has_value(); }));
    EXPECT_EQ(results[2], "again");
}

TEST_F(KeyedJobsTest, DistinctKeysRunAndFailIndependently) {
    Jobs jobs;
    ask(jobs, "a");
    ask(jobs, "b");
    ask(jobs, "c");
    poll();
    EXPECT_EQ(started, (std::map<std::string, int>{{"a", 1}, {"b", 1}, {"c", 1}}));

    finish("b", "B");
    finish("c", std::nullopt);
    ASSERT_TRUE(test::runUntil(context, [&] { return results[1] && results[2]; }));
    EXPECT_EQ(results[1], "B");
    EXPECT_EQ(results[2], "!");
    EXPECT_EQ(results[0], std::nullopt);  // still waiting for its own job

    finish("a", "A");
    ASSERT_TRUE(test::runUntil(context, [&] { return results[0].has_value(); }));
    EXPECT_EQ(results[0], "A");
    EXPECT_TRUE(jobs.isKept("a") && jobs.isKept("b") && !jobs.isKept("c"));
}

TEST_F(KeyedJobsTest, WithALimitTheOldestValueGoesFirst) {
    Jobs jobs(2);
    // Each job ends before the next is asked for, so the values arrive in the order a, b, c, and
    // with room for two the third pushes out "a".
    for (const std::string key : {"a", "b", "c"}) {
        ask(jobs, key);
        poll();
        finish(key, key);
        ASSERT_TRUE(test::runUntil(context, [&] { return results.back().has_value(); }));
    }
    EXPECT_EQ(jobs.keptCount(), 2U);
    EXPECT_FALSE(jobs.isKept("a"));
    EXPECT_TRUE(jobs.isKept("b") && jobs.isKept("c"));
}

// A file changed while its old version was being read: the new version gets its own job, and the old job's
// late value is neither kept nor handed to the new version's callers.
TEST_F(KeyedJobsTest, AnotherVersionReplacesTheKeysEntry) {
    Jobs jobs;
    ask(jobs, "a", "v1");
    poll();
    // The start for "v2" replaces the gate in the map, so the first job's gate is saved here.
    const auto first = gates.at("a");
    ask(jobs, "a", "v2");
    poll();
    EXPECT_EQ(started["a"], 2);

    finish("a", "new");
    ASSERT_TRUE(test::runUntil(context, [&] { return results[1].has_value(); }));
    // The old job ends after the new one, when its value could overwrite the newer. Its own caller
    // still receives "old".
    first->send("old");
    ASSERT_TRUE(test::runUntil(context, [&] { return results[0].has_value(); }));
    EXPECT_EQ(results[0], "old");
    EXPECT_EQ(results[1], "new");

    // Shows which value was kept: "v2" is answered with "new" and without a third start.
    ask(jobs, "a", "v2");
    ASSERT_TRUE(test::runUntil(context, [&] { return results[2].has_value(); }));
    EXPECT_EQ(results[2], "new");
    EXPECT_EQ(started["a"], 2);
    EXPECT_EQ(jobs.keptCount(), 1U);
}

TEST_F(KeyedJobsTest, AStartThatDeclinesOrThrowsLeavesNoEntry) {
    Jobs jobs;
    const auto executor = context.get_executor();
    // Declining gives a null result, while an exception from the start function goes through to
    // the caller. Neither of these functions touches `started`, so the count of 1 below belongs to
    // the ordinary job that follows.
    EXPECT_EQ(jobs.run("a", {}, executor, [] { return std::optional<Jobs::Job>(); }), nullptr);
    EXPECT_THROW(jobs.run("a", {}, executor, []() -> std::optional<Jobs::Job> { throw std::runtime_error("full"); }),
                 std::runtime_error);
    ask(jobs, "a");
    poll();
    EXPECT_EQ(started["a"], 1);
    finish("a", "A");
    ASSERT_TRUE(test::runUntil(context, [&] { return results[0].has_value(); }));
    EXPECT_EQ(results[0], "A");
}

}  // namespace
}  // namespace vistagon
