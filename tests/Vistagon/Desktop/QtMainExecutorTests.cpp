/*
 * Checks that work handed to an executor made from a Qt context runs on the thread that processes
 * Qt's events. Work is posted, dispatched or spawned as a coroutine, and then waits in the context
 * until the test processes events. Because the test body is itself the GUI thread, nothing queued
 * can run between two of its statements, which lets it check first that work is pending and then
 * that it ran.
 */
#include "Vistagon/Desktop/QtMainExecutor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>

#include <QCoreApplication>

#include "Platform/AsyncExecutor.h"
#include "Platform/Clock.h"
#include "Platform/LoopThread.h"
#include "tests/Vistagon/Desktop/DesktopTestSupport.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;

class QtMainExecutorTest : public test::CoreApplicationTest {
protected:
    // Declared before the executor that is built from it, since members are initialised in this
    // order.
    QtMainContext context;
    asio::any_io_executor main{QtMainExecutor(context)};
};

TEST_F(QtMainExecutorTest, WorkFromAnyThreadRunsOnTheGUIThreadInTheOrderItCame) {
    const auto gui = std::this_thread::get_id();
    std::vector<int> ran;
    bool elsewhere = false;
    // The vector and the flag need no lock: jobs run on the GUI thread, and it reads them only
    // between its own event processing.
    std::thread poster([&] {
        for (int job = 0; job < 100; ++job)
            asio::post(main, [&, job] {
                elsewhere = elsewhere || std::this_thread::get_id() != gui;
                ran.push_back(job);
            });
    });
    // After the join all 100 jobs are posted, yet no event has been processed, so none may have
    // run.
    poster.join();
    EXPECT_TRUE(ran.empty()) << "queued, never run inline";
    ASSERT_TRUE(test::DisplayApplication::processUntil([&] { return ran.size() == 100; }));
    EXPECT_FALSE(elsewhere);
    for (int job = 0; job < 100; ++job)
        EXPECT_EQ(ran[static_cast<std::size_t>(job)], job);
}

TEST_F(QtMainExecutorTest, ClockWaitsAndEngineWorkResumeOnTheGUIThread) {
    const auto gui = std::this_thread::get_id();
    LoopThread engine;
    std::vector<std::string> steps;
    bool done = false;
    // The coroutine uses captures stored in this lambda object, so the object is a named local
    // that lives until the wait below is over.
    auto task = [&]() -> asio::awaitable<void> {
        const auto before = std::chrono::steady_clock::now();
        co_await SystemClock::shared().sleep(30ms);
        steps.push_back(std::this_thread::get_id() == gui ? "slept on the GUI thread" : "slept elsewhere");
        if (std::chrono::steady_clock::now() - before < 30ms)
            steps.push_back("woke early");
        // The inner lambda is a temporary, but it lasts until the whole co_await expression is
        // finished.
        const auto away = co_await runOn(
            engine.executor(), [&]() -> asio::awaitable<bool> { co_return std::this_thread::get_id() != gui; }());
        steps.push_back(away ? "ran on the engine" : "ran on the GUI thread");
        steps.push_back(std::this_thread::get_id() == gui ? "back on the GUI thread" : "not back");
        done = true;
    };
    asio::co_spawn(main, task(), asio::detached);
    ASSERT_TRUE(test::DisplayApplication::processUntil([&] { return done; }));
    // Comparing the whole list also catches an early wake, which would add an entry.
    EXPECT_EQ(steps,
              (std::vector<std::string>{"slept on the GUI thread", "ran on the engine", "back on the GUI thread"}));
}

TEST_F(QtMainExecutorTest, WorkStillQueuedWhenTheContextGoesIsDroppedUnrun) {
    bool ran = false;
    auto destroyed = std::make_shared<bool>(false);
    {
        QtMainContext doomed;
        struct Mark {
            std::shared_ptr<bool> flag;
            // Sets the flag when the last owner of the mark goes, which shows that the queued
            // closure was destroyed and not merely left unrun.
            ~Mark() {
                if (flag)
                    *flag = true;
            }
        };
        auto mark = std::make_shared<Mark>();
        mark->flag = destroyed;
        // The mark is moved into the closure, so the queued work is its only owner.
        asio::post(QtMainExecutor(doomed), [&ran, mark = std::move(mark)] { ran = true; });
    }
    // Gives any work that outlived its context a chance to run and fail the test.
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
    EXPECT_TRUE(*destroyed);
}

TEST_F(QtMainExecutorTest, DispatchRunsAtOnceOnTheGUIThreadAndIsQueuedFromAnother) {
    bool ran = false;
    asio::dispatch(main, [&] { ran = true; });
    EXPECT_TRUE(ran);
    std::atomic<bool> ranFromElsewhere = false;
    std::thread other([&] { asio::dispatch(main, [&] { ranFromElsewhere = true; }); });
    other.join();
    // The other thread has ended, but this one has processed no events since, so the work must
    // still be queued.
    EXPECT_FALSE(ranFromElsewhere);
    EXPECT_TRUE(test::DisplayApplication::processUntil([&] { return ranFromElsewhere.load(); }));
}

}  // namespace
}  // namespace vistagon
