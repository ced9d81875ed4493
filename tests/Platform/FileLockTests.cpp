/*
 * Checks a lock held for the lifetime of an object, on a separate file beside the one it guards.
 * Waiting has a time limit, after which the constructor throws a sentence for the user.
 */
#include "Platform/FileLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Platform/UserError.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using vistagon::FileLock;
using vistagon::test::TemporaryFolder;

TEST(FileLock, LockFileSitsBesideTheGuardedFile) {
    TemporaryFolder folder;
    {
        FileLock lock(folder / "Vistagon.Server.json");
        EXPECT_TRUE(std::filesystem::exists(folder / "Vistagon.Server.json.lock"));
    }
    // The ending is added to the full name and does not replace ".json".
    EXPECT_EQ(FileLock::lockFileFor("/a/b.json"), "/a/b.json.lock");
}

TEST(FileLock, SecondHolderWaitsAndTimesOut) {
    TemporaryFolder folder;
    const auto file = folder / "shared.json";
    // Both holders live in one process here, so the lock has to keep objects apart and not just
    // processes.
    auto first = std::make_unique<FileLock>(file);
    try {
        FileLock second(file, 50ms);
        FAIL() << "The lock should have been busy.";
    } catch (const vistagon::UserError& error) {
        EXPECT_STREQ(error.what(), "The file “shared.json” stayed in use by another process for too long.");
    }

    // Atomic because the waiting thread sets it while this one reads it.
    std::atomic<bool> acquired = false;
    std::thread waiter([&] {
        FileLock third(file, 60s);
        acquired = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(acquired);
    // Lets the waiter in; the limit of 60 seconds is far off, so only this release can end its
    // wait.
    first.reset();
    waiter.join();
    EXPECT_TRUE(acquired);
    // With no time to wait, this succeeds only if the waiter's lock went away with its thread.
    FileLock again(file, 0ms);
}

TEST(FileLock, LockInAMissingFolderIsAnError) {
    TemporaryFolder folder;
    // The folder is not created for the caller.
    EXPECT_THROW(FileLock(folder / "missing/file.json"), vistagon::UserError);
}

}  // namespace
