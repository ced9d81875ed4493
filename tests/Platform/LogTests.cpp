/*
 * Follows log records from a Logger to the places they can end up: a capture object, the ring of
 * recent records, the systemd journal or standard error. Most tests hold a LogCapture and compare
 * what it collected. Those about real output point the process's own descriptors at files, and
 * their expectations depend on whether a journal is reachable on the machine. The journal itself
 * is tested in a child process with a private /run, so the system's own journal is not involved.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "Platform/Log.h"
#include "Platform/LogStandardError.h"
#include "tests/support/TestSupport.h"

using vistagon::Logger;
using vistagon::LogLevel;
using vistagon::LogRecord;
namespace logging = vistagon::logging;
namespace test = vistagon::test;

namespace {

// Sends one file descriptor to a file while it lives, so a test can see what reaches standard output and error.
class RedirectedDescriptor {
public:
    // The original is duplicated first, so it can be put back later. After dup2 the descriptor
    // itself holds the file open, and `target` is no longer needed.
    RedirectedDescriptor(int descriptor, const std::filesystem::path& file) : descriptor_(descriptor) {
        saved_ = ::dup(descriptor);
        const int target = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(target, descriptor);
        ::close(target);
    }
    // dup2 closes the file and restores the original in one step, so the descriptor's number is
    // not free in between.
    ~RedirectedDescriptor() {
        ::dup2(saved_, descriptor_);
        ::close(saved_);
    }

private:
    int descriptor_;
    int saved_;
};

// A successful unshare changes the process that calls it, so a child tries it and reports by its
// exit status. A failed fork or a child ended by a signal counts as no.
bool canMakeMountNamespace() {
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(::unshare(CLONE_NEWNS) == 0 ? 0 : 1);
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    // _exit does not flush stdio buffers, so the message is flushed before it.
    std::fflush(stderr);
    ::_exit(1);
}

// Runs in a child process of its own: a private /run with a journal socket that this process listens on.
[[noreturn]] void logToPrivateJournal() {
    // The order matters: first an own mount namespace, then all mounts made private, and then the
    // tmpfs. Without the middle step the new /run could spread to the namespace this one was
    // copied from.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
        || ::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0)
        fail("no private /run");
    std::filesystem::create_directories("/run/systemd/journal");
    const int journal = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "/run/systemd/journal/socket");
    // The socket has to be bound before the first record is logged, or there would be no journal
    // to find.
    if (::bind(journal, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
        fail("cannot bind the journal socket");
    // With a limit of 30 seconds a missing datagram ends in a failure instead of a test that
    // hangs.
    timeval timeout{30, 0};
    ::setsockopt(journal, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));

    // "{}" is filled in, while "%s" has to arrive as it is: the text must not be used as a printf
    // format on its way out.
    Logger("app.example", "Journal").error("{} %s", "to the journal");
    std::string datagram(65536, '\0');
    const ssize_t received = ::recv(journal, datagram.data(), datagram.size(), 0);
    if (received <= 0)
        fail("the journal received nothing");
    datagram.resize(static_cast<std::size_t>(received));
    // 3 is the syslog priority for errors. Fields are checked with the newline that ends them;
    // SYSLOG_IDENTIFIER is checked by name alone, as its value is left open here.
    for (const char* field : {"MESSAGE=to the journal %s\n", "PRIORITY=3\n", "SUBSYSTEM=app.example\n",
                              "CATEGORY=Journal\n", "SYSLOG_IDENTIFIER="})
        if (datagram.find(field) == std::string::npos)
            fail("missing " + std::string(field) + " in " + datagram);
    ::_exit(0);
}

}  // namespace

TEST(LogDeathTest, JournalGetsTheFieldsWhenItListens) {
    if (!canMakeMountNamespace())
        GTEST_SKIP() << "This test needs a private mount namespace (run as root).";
    // In this style the death test runs the test program again for the child, instead of going on
    // from a fork with the logging state already set up.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A fresh process decides anew whether the journal is reachable.
    EXPECT_EXIT(logToPrivateJournal(), testing::ExitedWithCode(0), "");
}

TEST(Log, RecordsCarrySubsystemCategoryLevelAndText) {
    logging::LogCapture capture;
    const Logger logger("app.example", "Serving");
    logger.debug("one");
    logger.info("{} and {}", 2, "two");
    logger.notice("ranges {}-{}", 0, 99);
    // Braces inside an argument are not formatted again. In the same way log() below takes its
    // text as it stands, though "{text}" looks like a field.
    logger.error("{}", std::string("a {} from outside stays as it is"));
    logger.fault("stop");
    logger.log(LogLevel::notice, "plain {text}");

    const auto records = capture.records();
    // The loop indexes `expected` by position, so a different count has to stop the test here.
    ASSERT_EQ(records.size(), 6u);
    const std::vector<std::pair<LogLevel, std::string>> expected = {
        {LogLevel::debug, "one"},          {LogLevel::info, "2 and two"},
        {LogLevel::notice, "ranges 0-99"}, {LogLevel::error, "a {} from outside stays as it is"},
        {LogLevel::fault, "stop"},         {LogLevel::notice, "plain {text}"},
    };
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].subsystem, "app.example");
        EXPECT_EQ(records[i].category, "Serving");
        EXPECT_EQ(records[i].level, expected[i].first) << i;
        EXPECT_EQ(records[i].message, expected[i].second);
    }
    EXPECT_EQ(capture.records("Serving").size(), 6u);
    EXPECT_TRUE(capture.records("Discovery").empty());
}

TEST(Log, LevelNames) {
    EXPECT_EQ(vistagon::logLevelName(LogLevel::debug), "debug");
    EXPECT_EQ(vistagon::logLevelName(LogLevel::info), "info");
    // The one level whose name differs from its constant; lines on standard error show "default"
    // as well.
    EXPECT_EQ(vistagon::logLevelName(LogLevel::notice), "default");
    EXPECT_EQ(vistagon::logLevelName(LogLevel::error), "error");
    EXPECT_EQ(vistagon::logLevelName(LogLevel::fault), "fault");
}

TEST(Log, NestedCaptureTakesTheRecordsUntilItEnds) {
    logging::LogCapture outer;
    const Logger logger("app.example", "Nested");
    {
        // While it lives, the inner capture takes the records instead of the outer one, which ends
        // up with a single record.
        logging::LogCapture inner;
        logger.notice("inner");
        EXPECT_EQ(inner.records().size(), 1u);
    }
    logger.notice("outer");
    ASSERT_EQ(outer.records().size(), 1u);
    EXPECT_EQ(outer.records()[0].message, "outer");
}

TEST(Log, RingKeepsTheLastRecordsInOrder) {
    logging::LogCapture capture;
    const Logger logger("app.example", "Ring");
    const std::size_t written = logging::recentCapacity + 25;
    for (std::size_t i = 0; i < written; ++i)
        logger.info("line {}", i);

    const auto recent = logging::recentRecords();
    ASSERT_EQ(recent.size(), logging::recentCapacity);
    EXPECT_EQ(recent.front().message, "line 25");
    EXPECT_EQ(recent.back().message, fmt::format("line {}", written - 1));
    EXPECT_EQ(recent.back().category, "Ring");
    EXPECT_EQ(recent.back().level, LogLevel::info);
    // Two records may carry the same time, so equality is allowed.
    EXPECT_LE(recent.front().time, recent.back().time);
}

TEST(Log, ConcurrentWritersLoseNothing) {
    logging::LogCapture capture;
    const Logger logger("app.example", "Threads");
    std::vector<std::thread> threads;
    // 8 threads with 200 lines each make the 1600 records expected below.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&logger, t] {
            for (int i = 0; i < 200; ++i)
                logger.info("{} {}", t, i);
        });
    for (auto& thread : threads)
        thread.join();
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 1600u);
    // Each thread's lines arrive whole and in its own order.
    std::vector<int> next(8, 0);
    // next[t] is the line number due from thread t. Threads may interleave freely, but a lost,
    // doubled or reordered line breaks the count of its own thread.
    for (const auto& record : records) {
        int thread = -1, line = -1;
        // A line torn by another writer would not give two numbers. The test stops then, before -1
        // could be used as an index.
        ASSERT_EQ(std::sscanf(record.message.c_str(), "%d %d", &thread, &line), 2) << record.message;
        EXPECT_EQ(line, next[static_cast<std::size_t>(thread)]++);
    }
}

TEST(Log, StandardErrorLineHasTimeCategoryLevelAndText) {
    // The last three digits are the milliseconds; 42 must be written as .042, with its leading
    // zero.
    LogRecord record{std::chrono::system_clock::time_point(std::chrono::milliseconds(1'781'595'051'042)), "app.example",
                     "Discovery", LogLevel::notice, "Found 1 UPnP and 0 Cast: X"};
    EXPECT_EQ(logging::standardErrorLine(record),
              "2026-06-16 07:30:51.042Z app.example[Discovery] default: Found 1 UPnP and 0 Cast: X");
}

TEST(Log, JournalIsReachableOnlyThroughAListeningSocket) {
    test::TemporaryFolder folder;
    EXPECT_FALSE(logging::journalReachable(folder / "missing"));
    test::writeFile(folder / "file", "not a socket");
    EXPECT_FALSE(logging::journalReachable(folder / "file"));
    EXPECT_FALSE(logging::journalReachable(""));
    // A name of 200 characters does not fit into a Unix socket address, which holds 108 bytes on
    // Linux; the answer must be no, not a shortened path.
    EXPECT_FALSE(logging::journalReachable(folder / std::string(200, 'x')));

    const auto socketPath = folder / "socket";
    const int listener = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zeroed and one byte is left out of the copy, so the path stays terminated.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    // A datagram socket needs no listen(); being bound is enough to be reachable.
    EXPECT_TRUE(logging::journalReachable(socketPath));
    ::close(listener);
    // The file stays behind but nobody listens any more.
    EXPECT_FALSE(logging::journalReachable(socketPath));
}

TEST(Log, NothingReachesStandardOutput) {
    test::TemporaryFolder folder;
    {
        // Both redirections end with this scope, before the checks, so that a failed check can
        // print to the real output.
        RedirectedDescriptor out(STDOUT_FILENO, folder / "stdout");
        RedirectedDescriptor err(STDERR_FILENO, folder / "stderr");
        const Logger logger("app.example", "Output");
        logger.notice("to the journal or standard error");
        logger.fault("{}", "a fault");
    }
    EXPECT_EQ(test::readFile(folder / "stdout"), "");
    const std::string errors = test::readFile(folder / "stderr");
    // Where a journal is reachable the records go there and standard error stays empty; otherwise
    // both lines must appear in the file.
    if (logging::journalReachable()) {
        EXPECT_EQ(errors, "");
    } else {
        EXPECT_NE(errors.find("app.example[Output] default: to the journal or standard error\n"), std::string::npos)
            << errors;
        EXPECT_NE(errors.find("app.example[Output] fault: a fault\n"), std::string::npos) << errors;
    }
}

TEST(Log, RecordsLeaveInTheOrderTheyWereLoggedOnceFlushed) {
    test::TemporaryFolder folder;
    {
        RedirectedDescriptor err(STDERR_FILENO, folder / "stderr");
        const Logger logger("app.example", "Order");
        for (int index = 0; index < 200; ++index)
            logger.notice("record {}", index);
        // Flushed while the redirection still stands: a record written after this scope would go
        // to the real standard error and be missing from the file.
        logging::flush();
    }
    const std::string errors = test::readFile(folder / "stderr");
    if (logging::journalReachable()) {
        EXPECT_EQ(errors, "");
        return;
    }
    std::size_t from = 0;
    for (int index = 0; index < 200; ++index) {
        // The search starts at the previous match, so a record that came too early is not found.
        // The newline at the end keeps "record 1" from matching "record 10".
        const auto found = errors.find("app.example[Order] default: record " + std::to_string(index) + "\n", from);
        ASSERT_NE(found, std::string::npos) << index << "\n" << errors;
        from = found;
    }
}
