/*
 * Runs forkJoin with part counts from zero to four and checks two rules: each part index runs
 * exactly once on a thread of its own, with part 0 on the caller's thread, and a failure in a part
 * reaches the caller only after all parts have ended.
 */
#include "Platform/ForkJoin.h"

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vistagon {
namespace {

TEST(ForkJoin, EveryPartRunsOnceTheFirstOnTheCallingThread) {
    for (const std::size_t count : {0U, 1U, 4U}) {
        SCOPED_TRACE(count);
        // Parts may run at the same time, so every write to the vector, the set and first is made
        // under this lock.
        std::mutex lock;
        std::vector<int> runs(count);
        std::set<std::thread::id> threads;
        std::thread::id first;
        forkJoin(count, [&](std::size_t part) {
            const std::lock_guard guard(lock);
            ++runs[part];
            threads.insert(std::this_thread::get_id());
            if (part == 0)
                first = std::this_thread::get_id();
        });
        EXPECT_EQ(runs, std::vector<int>(count, 1));
        EXPECT_EQ(threads.size(), count);
        if (count > 0) {
            EXPECT_EQ(first, std::this_thread::get_id());
        }
    }
}

// Each failing part still lets the others end before the caller hears of it, and the lowest failure is the one.
TEST(ForkJoin, TheLowestFailureIsRethrownOnceEveryPartHasEnded) {
    std::atomic<int> ended{0};
    try {
        forkJoin(4, [&](std::size_t part) {
            // Counted before the throw, so failing parts are in the total too.
            ++ended;
            if (part == 1 || part == 3)
                throw std::runtime_error("part " + std::to_string(part));
        });
        ADD_FAILURE() << "no failure came back";
    } catch (const std::runtime_error& failure) {
        EXPECT_STREQ(failure.what(), "part 1");
    }
    EXPECT_EQ(ended.load(), 4);
}

}  // namespace
}  // namespace vistagon
