/*
 * Starts real programs such as cat, sh and sleep through ChildProcess and checks their output,
 * exit status, limits, time-outs and cancellation. The fixture owns one io_context, and coroutines
 * move on only while a test drives it, through the test helpers or poll(). Simple cases go through
 * the fixture's run(), which blocks until the one-shot ChildProcess::run has ended; the others
 * hold a ChildProcess or spawn the coroutine themselves to act while the child is alive. After
 * each test the fixture scans /proc for children of this process, so a leaked or unreaped child
 * fails the test that made it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "Platform/ChildProcess.h"
#include "tests/fakes/ManualClock.h"
#include "tests/support/AsyncTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;
namespace asio = boost::asio;

namespace vistagon {
namespace {

// A zombie gets an entry too, because it stays in /proc until its parent has waited for it.
struct ProcessEntry {
    int pid;
    char state;
};

// Children of this test process, from /proc (state 'Z' is a zombie).
std::vector<ProcessEntry> childrenOfThisProcess() {
    std::vector<ProcessEntry> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        // Only process folders have names made of digits alone; skipping the rest also keeps
        // std::stoi below from throwing on a name such as "meminfo".
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // The process may end between the listing and this open. The line then stays empty, no ')'
        // is found and the entry is skipped.
        std::ifstream file(entry.path() / "stat");
        std::string stat;
        std::getline(file, stat);
        // The line reads "pid (name) state parent ...", and the name may itself hold spaces and
        // parentheses, so the last ')' is the only firm anchor. In "42 (cat) S 7" it is at index
        // 7, the state at 9 and the parent's id from 11 on.
        const auto close = stat.rfind(')');
        if (close == std::string::npos || close + 4 > stat.size())
            continue;
        char state = stat[close + 2];
        const int parent = std::atoi(stat.c_str() + close + 4);
        if (parent == ::getpid())
            children.push_back({std::stoi(name), state});
    }
    return children;
}

ChildProcessOptions pipedInput() {
    ChildProcessOptions options;
    options.pipeInput = true;
    return options;
}

// For children whose output the test never reads.
ChildProcessOptions noOutput() {
    ChildProcessOptions options;
    options.pipeOutput = false;
    return options;
}

class ChildProcessTest : public testing::Test {
protected:
    // Blocks by running the context until the coroutine ends; a failure to start comes out as an
    // exception. It uses the real clock, so a time-out set in the options takes real time.
    ChildProcessResult run(const std::string& program, std::vector<std::string> arguments,
                           ChildProcessRunOptions options = {}) {
        return test::runAwaitable(context, ChildProcess::run(clock, program, std::move(arguments), std::move(options)));
    }

    // Runs the context until this process has no children left, reaped ones included.
    bool allChildrenGone() {
        return test::runUntil(
            context, [] { return childrenOfThisProcess().empty(); }, 30s);
    }

    // Runs once the test body's own ChildProcess objects are destroyed, also when an ASSERT left
    // the body early.
    void TearDown() override { EXPECT_TRUE(allChildrenGone()) << "a child or zombie was left behind"; }

    // A member rather than a local, so that it outlives the children a test body declares and can
    // still be run in TearDown.
    asio::io_context context;
    SystemClock& clock = SystemClock::shared();
};

// printf reuses its format until the arguments run out, which gives 20,000 lines or 188,890 bytes.
// That is more than the usual 64 KiB of a Linux pipe, so the child blocks unless its output is
// read while it runs.
TEST_F(ChildProcessTest, OutputLargerThanAPipeBufferIsReadWhole) {
    std::vector<std::string> arguments = {"%s\n"};
    std::string expected;
    for (int i = 0; i < 20000; ++i) {
        arguments.push_back("line" + std::to_string(i));
        expected += arguments.back() + "\n";
    }
    const auto result = run("/usr/bin/printf", arguments);
    EXPECT_TRUE(result.status.succeeded());
    EXPECT_EQ(result.output.size(), expected.size());
    EXPECT_EQ(result.output, expected);
    EXPECT_FALSE(result.timedOut);
}

// A megabyte fits in neither pipe. cat stops reading once its own output is full, so run() has to
// write and read in turns; writing all the input first would leave both sides waiting for each
// other.
TEST_F(ChildProcessTest, InputPipedToCatComesBack) {
    std::string input;
    for (int i = 0; input.size() < 1'000'000; ++i)
        input += std::to_string(i) + ",";
    ChildProcessRunOptions options;
    options.input = input;
    const auto result = run("/bin/cat", {}, options);
    EXPECT_TRUE(result.status.succeeded());
    EXPECT_EQ(result.output, input);
}

TEST_F(ChildProcessTest, ExitCodesAndSignalsAreReported) {
    struct Case {
        std::string script;
        ExitStatus expected;
    };
    // ExitStatus holds the exit code, then the signal. "$$" is the shell's own id, so the last
    // script dies by SIGHUP and gives code 0 with a signal, which must not count as success.
    for (const auto& c : {Case{"exit 0", {0, 0}}, Case{"exit 3", {3, 0}}, Case{"kill -HUP $$", {0, SIGHUP}}}) {
        const auto result = run("/bin/sh", {"-c", c.script});
        EXPECT_EQ(result.status, c.expected) << c.script;
        EXPECT_EQ(result.status.succeeded(), c.expected == ExitStatus{}) << c.script;
    }
}

TEST_F(ChildProcessTest, ProgramsThatCannotStartGiveOneSentence) {
    test::TemporaryFolder folder;
    test::writeFile(folder / "notes.txt", "not a program");
    struct Case {
        std::string program;
        std::optional<std::filesystem::path> workingFolder;
        std::string sentence;
    };
    // The last case has a good program but a missing folder. The system reports both kinds of
    // absence with the same error number, so the sentence shows whether the two are told apart.
    const std::vector<Case> cases = {
        {"/nonexistent/ffmpeg", std::nullopt, "The program “/nonexistent/ffmpeg” could not be found."},
        {(folder / "notes.txt").string(), std::nullopt,
         "The file “" + (folder / "notes.txt").string() + "” is not a program that can be run."},
        {folder.path().string(), std::nullopt,
         "The file “" + folder.path().string() + "” is not a program that can be run."},
        {"/bin/true", folder / "missing",
         "The folder “" + (folder / "missing").string() + "” to run a program in could not be found."},
    };
    for (const auto& c : cases) {
        ChildProcessRunOptions options;
        options.process.workingFolder = c.workingFolder;
        try {
            run(c.program, {}, options);
            // ADD_FAILURE does not return from the test, so the remaining cases still run.
            ADD_FAILURE() << c.program << " started";
        } catch (const ChildProcessError& error) {
            EXPECT_EQ(std::string(error.what()), c.sentence);
        }
    }
}

TEST_F(ChildProcessTest, EnvironmentAndWorkingFolderAreTheChildsOwn) {
    test::TemporaryFolder folder;
    ChildProcessRunOptions options;
    // The map replaces the inherited environment instead of adding to it, which is why $HOME
    // prints as nothing between the two bars.
    options.process.environment = std::map<std::string, std::string>{{"GREETING", "hello world"}};
    options.process.workingFolder = folder.path();
    const auto result = run("/bin/sh", {"-c", "printf '%s|%s|%s' \"$GREETING\" \"$HOME\" \"$(pwd)\""}, options);
    // The shell has no PWD to go by and prints the real path, so symbolic links in the temporary
    // folder's path have to be resolved before comparing.
    EXPECT_EQ(result.output, "hello world||" + std::filesystem::canonical(folder.path()).string());
}

TEST_F(ChildProcessTest, ChildInheritsOnlyTheStandardDescriptors) {
    // A child started while another child's pipes are open must not hold them (it would keep that child's input open).
    ChildProcess holder(context.get_executor(), clock, "/bin/cat", {}, pipedInput());
    const auto result = run("/bin/ls", {"/proc/self/fd"});
    std::set<std::string> descriptors;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);)
        descriptors.insert(line);
    // 3 is the folder ls itself is reading.
    EXPECT_THAT(descriptors, testing::IsSubsetOf({"0", "1", "2", "3"}));
    // cat ends by itself at the end of its input, so a clean exit here shows that no other process
    // still holds the writing end.
    holder.closeInput();
    EXPECT_EQ(test::runAwaitable(context, holder.wait()), ExitStatus{});
}

TEST_F(ChildProcessTest, CapturedErrorOutputIsBoundedAndDrained) {
    // Only the first 1000 of the 300,000 bytes are kept, but the rest must still be read. The
    // shell gets to "echo done" only after the pipeline has written everything.
    ChildProcessRunOptions options;
    options.process.errorOutput = ErrorOutput::capture;
    options.process.errorOutputLimit = 1000;
    // 300 kB on standard error would block a child whose error pipe nobody reads.
    const auto result = run("/bin/sh", {"-c", "head -c 300000 /dev/zero | tr '\\0' e >&2; echo done"}, options);
    EXPECT_TRUE(result.status.succeeded());
    EXPECT_EQ(result.output, "done\n");
    EXPECT_EQ(result.errorOutput, std::string(1000, 'e'));
    // Discarded by default.
    EXPECT_EQ(run("/bin/sh", {"-c", "echo oops >&2"}).errorOutput, "");
}

TEST_F(ChildProcessTest, InputForAChildThatExitsAtOnceIsNotAFailure) {
    ChildProcessRunOptions options;
    // Far more than a pipe holds, so the write cannot finish before the child is gone. The broken
    // pipe that follows must not hide the child's own successful status.
    options.input = std::string(4'000'000, 'x');
    const auto result = run("/bin/true", {}, options);
    EXPECT_TRUE(result.status.succeeded());
}

// /dev/zero never ends, so the limit is what stops this run. The output is cut to exactly 1000
// bytes however much a single read brings, and SIGTERM is enough because cat does not ignore it.
TEST_F(ChildProcessTest, OutputPastTheLimitEndsTheChild) {
    ChildProcessRunOptions options;
    options.outputLimit = 1000;
    const auto result = run("/bin/cat", {"/dev/zero"}, options);
    EXPECT_TRUE(result.outputLimitReached);
    EXPECT_EQ(result.output.size(), 1000u);
    EXPECT_EQ(result.status.signal, SIGTERM);
}

TEST_F(ChildProcessTest, TimeOutEndsAChildThatIgnoresTerminationWithKill) {
    // On the manual clock the time-out comes only once the child ignores SIGTERM and has printed, however slowly
    // it started.
    test::ManualClock manual;
    test::TemporaryFolder folder;
    const auto ready = folder / "ready";
    ChildProcessRunOptions options;
    options.timeout = 300ms;
    options.process.terminationGrace = 300ms;
    std::optional<ChildProcessResult> result;
    // Spawned directly rather than through run(), which would block until the end and leave no
    // chance to move the clock in between. The argument after the script becomes "$0", the path of
    // the ready file. The script creates that file last, so once it exists the trap is set and
    // "ready" is printed.
    asio::co_spawn(context,
                   ChildProcess::run(
                       manual, "/bin/sh",
                       {"-c", "trap '' TERM; echo ready; : > \"$0\"; sleep 100; echo late", ready.string()}, options),
                   [&](std::exception_ptr error, ChildProcessResult ended) {
                       EXPECT_FALSE(error);
                       result = std::move(ended);
                   });
    ASSERT_TRUE(test::runUntil(context, [&] { return std::filesystem::exists(ready); }));
    context.poll();  // reads what the child printed, which is in the pipe by now
    // Reaches the time-out exactly. The grace period starts only after this, as a new sleep
    // counted from the moved clock, hence the wait for a pending sleep before the next step.
    manual.advance(300ms);
    // SIGTERM went out and the grace period is running; the child is still there.
    ASSERT_TRUE(test::runUntil(context, [&] { return manual.pendingSleeps() == 1; }));
    EXPECT_FALSE(result);
    // Ends the grace period, 600 ms after the start on the manual clock, and SIGKILL follows,
    // which a child cannot ignore.
    manual.advance(300ms);
    ASSERT_TRUE(test::runUntil(context, [&] { return result.has_value(); }));
    EXPECT_TRUE(result->timedOut);
    EXPECT_EQ(result->status.signal, SIGKILL);
    EXPECT_EQ(result->output, "ready\n") << "output produced before the time-out is kept";
}

// sleep leaves SIGTERM at its default action, so it ends at the first signal and SIGKILL is not
// needed.
TEST_F(ChildProcessTest, TimeOutEndsAPoliteChildWithTerm) {
    ChildProcessRunOptions options;
    options.timeout = 200ms;
    const auto result = run("/bin/sleep", {"100"}, options);
    EXPECT_TRUE(result.timedOut);
    EXPECT_EQ(result.status.signal, SIGTERM);
}

TEST_F(ChildProcessTest, CancellingARunEndsTheChild) {
    asio::cancellation_signal signal;
    std::exception_ptr outcome;
    bool done = false;
    ChildProcessRunOptions options;
    options.process.terminationGrace = 300ms;
    // The slot bound to the completion handler is the way the signal reaches the spawned
    // coroutine.
    asio::co_spawn(context, ChildProcess::run(clock, "/bin/sh", {"-c", "trap '' TERM; sleep 100"}, options),
                   asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr error, ChildProcessResult) {
                       outcome = error;
                       done = true;
                   }));
    // This shows only that the child exists, perhaps before its trap is set, so the test does not
    // check which signal ended it.
    ASSERT_TRUE(test::runUntil(context, [] { return !childrenOfThisProcess().empty(); }));
    // A coroutine started by co_spawn answers only terminal cancellation unless it asks for more,
    // so a weaker type would have no effect here.
    signal.emit(asio::cancellation_type::terminal);
    ASSERT_TRUE(test::runUntil(context, [&] { return done; }));
    try {
        std::rethrow_exception(outcome);
    } catch (const boost::system::system_error& error) {
        EXPECT_EQ(error.code(), asio::error::operation_aborted);
    }
}

TEST_F(ChildProcessTest, CancellingAWaitOrDestroyingTheObjectEndsTheChild) {
    ChildProcess child(context.get_executor(), clock, "/bin/sleep", {"100"}, noOutput());
    asio::cancellation_signal signal;
    bool cancelled = false;
    asio::co_spawn(context, child.wait(),
                   asio::bind_cancellation_slot(
                       signal.slot(), [&](std::exception_ptr error, ExitStatus) { cancelled = error != nullptr; }));
    // Starts the wait, so that there is something under way to cancel.
    context.poll();
    signal.emit(asio::cancellation_type::terminal);
    // Cancelling the wait does not lose the status: the object still records how the child ended
    // once it is reaped.
    ASSERT_TRUE(test::runUntil(context, [&] { return child.exitStatus().has_value(); }));
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(child.exitStatus()->signal, SIGTERM);

    { ChildProcess doomed(context.get_executor(), clock, "/bin/sleep", {"100"}); }
    // TearDown checks that the destroyed child was ended and reaped.
}

TEST_F(ChildProcessTest, TerminatingARunningChildReportsHowItEnded) {
    ChildProcess polite(context.get_executor(), clock, "/bin/sleep", {"100"}, noOutput());
    EXPECT_EQ(test::runAwaitable(context, polite.terminate()), (ExitStatus{0, SIGTERM}));
    // The status stays on the object after terminate() has returned it.
    EXPECT_EQ(polite.exitStatus(), (ExitStatus{0, SIGTERM}));

    ChildProcess waited(context.get_executor(), clock, "/bin/sh", {"-c", "exit 3"}, noOutput());
    EXPECT_EQ(test::runAwaitable(context, waited.wait()), (ExitStatus{3, 0}));
}

TEST_F(ChildProcessTest, ReadingAndWritingStepByStep) {
    ChildProcess child(context.get_executor(), clock, "/bin/cat", {}, pipedInput());
    // The coroutine holds only a reference, so the child must outlive it; runAwaitable blocks
    // until it ends, which ensures that here.
    auto exchange = [](ChildProcess& child) -> asio::awaitable<std::string> {
        const bool written = co_await child.writeInput("ping");
        // 100 is an upper bound, not an amount to wait for: the four bytes come back while cat is
        // still running.
        std::string echoed = co_await child.readOutput(100);
        child.closeInput();
        // With its input closed cat exits, and the end of its output reads as an empty string. The
        // result is therefore "written " + "ping" + "|" + "".
        const std::string end = co_await child.readOutput(100);
        co_return (written ? "written " : "failed ") + echoed + "|" + end;
    };
    EXPECT_EQ(test::runAwaitable(context, exchange(child)), "written ping|");
    EXPECT_EQ(test::runAwaitable(context, child.wait()), ExitStatus{});
    EXPECT_EQ(test::runAwaitable(context, child.terminate()), ExitStatus{}) << "ending an ended child changes nothing";
}

}  // namespace
}  // namespace vistagon
