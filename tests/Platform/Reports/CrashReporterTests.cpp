/*
 * Follows a crash from the dying process to the service that collects reports. Parsing of the
 * service address and of the crash record text is checked first, on fixed strings. The reporter is
 * then run against local sinks: on start it turns the records in its folder into events, asks the
 * beforeSend hook for a verdict on each, and removes a record only when its event was sent,
 * dropped or discarded. The last tests crash a real helper program and let a later reporter pick
 * up what it left. Sending happens in the background, so tests call waitUntilIdle() before they
 * look at the folder or the hook's list.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <mutex>
#include <set>

#include "Platform/Reports/CrashCapture.h"
#include "Platform/Reports/CrashRecord.h"
#include "Platform/Reports/SentryCrashReporter.h"
#include "tests/support/BackgroundProgram.h"
#include "tests/support/Eventually.h"
#include "tests/support/RecordingSink.h"
#include "tests/support/SentrySink.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

namespace fs = std::filesystem;

TEST(SentryDSNTests, ReadsTheProjectAddressAndRefusesWhatCannotBeOne) {
    struct Case {
        std::string text;
        std::optional<std::string> envelope;  // absent: refused
    };
    // The last path segment is the project and whatever precedes it stays in front of "/api/", so
    // ".../path/42/" becomes ".../path/api/42/envelope/". Plain http is accepted only for loopback
    // hosts.
    const std::vector<Case> cases{
        {"https://abc@o1.ingest.example/42", "https://o1.ingest.example/api/42/envelope/"},
        {"https://abc@host.example:8443/path/42/", "https://host.example:8443/path/api/42/envelope/"},
        {"http://abc@127.0.0.1:9000/7", "http://127.0.0.1:9000/api/7/envelope/"},
        {"http://abc@localhost:9000/7", "http://localhost:9000/api/7/envelope/"},
        {"http://abc@[::1]:9000/7", "http://[::1]:9000/api/7/envelope/"},
        {"https://o1.ingest.example/42", std::nullopt},     // no key
        {"https://abc@o1.ingest.example/", std::nullopt},   // no project
        {"https://abc@o1.ingest.example", std::nullopt},    // no project
        {"http://abc@o1.ingest.example/42", std::nullopt},  // plain http off this machine
        {"http://abc@10.0.0.1:9000/42", std::nullopt},      // the same
        {"ftp://abc@o1.ingest.example/42", std::nullopt},
        {"abc@o1.ingest.example/42", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        std::string why;
        const auto dsn = SentryDSN::parse(c.text, &why);
        // The reason goes into the message because a refusal must also fill it in, as the else
        // branch checks.
        ASSERT_EQ(dsn.has_value(), c.envelope.has_value()) << c.text << ": " << why;
        if (dsn)
            EXPECT_EQ(dsn->envelopeURL(), *c.envelope) << c.text;
        else
            EXPECT_FALSE(why.empty()) << c.text;
    }
}

// Frames run from the innermost call outwards, and the lines after "maps" have the layout of
// Linux's /proc/self/maps. The three addresses are chosen to fall into the first file, into the
// second, and into none. The last five bytes are the empty line and "end", which the test of cut
// records takes off.
const std::string wholeRecord = "VistagonCrash 1\n"
                                "exception St13runtime_error\n"
                                "signal 6\n"
                                "frame 0x1010\n"
                                "frame 0x2020\n"
                                "frame 0x9999\n"
                                "maps\n"
                                "1000-1800 r-xp 00000000 08:01 11 /home/ann/Apps/b\n"
                                "1800-1900 r--p 00000000 08:01 11 /home/ann/Apps/b\n"
                                "2000-3000 r-xp 00000000 08:01 12 /usr/lib/libc.so.6 (deleted)\n"
                                "7000-8000 rw-p 00000000 00:00 0 [heap]\n"
                                "\nend\n";

TEST(CrashRecordTests, AWholeRecordBecomesAFatalEventWithTheExceptionTypeOnly) {
    const auto record = CrashRecord::parse(wholeRecord);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->signal, 6);
    // The record holds the mangled type name; the parser turns it into the readable one.
    EXPECT_EQ(record->exceptionType, "std::runtime_error");
    // Four mappings give two images: the two neighbouring ranges of the same file join into 0x1000
    // to 0x1900, and [heap] is no file. The " (deleted)" mark is taken off the second path.
    ASSERT_EQ(record->images.size(), 2u);
    EXPECT_EQ(record->images[0], (CrashRecord::Image{0x1000, 0x1900, "/home/ann/Apps/b"}));
    EXPECT_EQ(record->images[1].path, "/usr/lib/libc.so.6");

    const auto event = record->event();
    EXPECT_EQ(event.level(), "fatal");
    EXPECT_EQ(event.id().size(), 32u);
    const auto& exception = event.body["exception"]["values"][0];
    EXPECT_EQ(exception["type"], "std::runtime_error");
    EXPECT_FALSE(exception.contains("value")) << "an exception's message may name files";
    const auto& frames = exception["stacktrace"]["frames"];
    ASSERT_EQ(frames.size(), 3u);
    // The event lists frames in the opposite order to the record, so the last address, 0x9999,
    // comes first and the crashing frame 0x1010 last.
    EXPECT_EQ(frames[0]["instruction_addr"], "0x9999") << "outermost first";
    EXPECT_FALSE(frames[0].contains("package")) << "an address in no file";
    EXPECT_EQ(frames[1]["package"], "/usr/lib/libc.so.6");
    EXPECT_EQ(frames[2]["package"], "/home/ann/Apps/b");
    EXPECT_EQ(event.body["debug_meta"]["images"][0]["code_file"], "/home/ann/Apps/b");
}

TEST(CrashRecordTests, EmptyCutAndForeignRecordsAreNoCrash) {
    const std::vector<std::string> bad{
        "",
        "VistagonCrash 1\n",
        wholeRecord.substr(0, wholeRecord.size() - 5),  // cut before its end line
        wholeRecord.substr(0, 40),
        "VistagonCrash 2\nsignal 11\nmaps\n\nend\n",
        "VistagonCrash 1\nframe 0x10\nmaps\n\nend\n",  // no signal
        "VistagonCrash 1\nsignal eleven\nmaps\n\nend\n",
        "VistagonCrash 1\nsignal 11\nframe zz\nmaps\n\nend\n",
        "VistagonCrash 1\nsignal 11\nwhatever\nmaps\n\nend\n",
    };
    for (const auto& text : bad)
        EXPECT_FALSE(CrashRecord::parse(text)) << testing::PrintToString(text);
    // Without an exception line the event's type is the signal's name, here SIGSEGV for 11. This
    // record has neither frames nor mappings and is still accepted, so what the list above refuses
    // is not mere brevity.
    EXPECT_EQ(
        CrashRecord::parse("VistagonCrash 1\nsignal 11\nmaps\n\nend\n")->event().body["exception"]["values"][0]["type"],
        "SIGSEGV");
}

// A reporter on a private records folder that answers every event with the given verdict and counts the calls.
struct ReporterFixture {
    explicit ReporterFixture(const std::string& dsn, CrashVerdict verdict = CrashVerdict::send) : verdict(verdict) {
        // The parse result is used unchecked, so the address passed in must be a valid one.
        options.dsn = *SentryDSN::parse(dsn);
        options.release = "vistagon@0.1+7";
        options.environment = "production";
        // Kept short so that the endpoint that answers slowly, which is tried twice, does not hold
        // up the run.
        options.requestTimeout = std::chrono::milliseconds(500);
        // The hook may be called away from the test's thread, hence the lock around the list.
        options.beforeSend = [this](CrashEvent& event) {
            std::lock_guard lock(mutex);
            seen.push_back(event);
            // this-> is needed because the constructor's parameter has the same name. Reading the
            // member lets a test change the verdict after the reporter has started.
            return this->verdict.load();
        };
    }
    // Returns a copy made under the lock, so a test can go through it while the hook goes on
    // adding events.
    std::vector<CrashEvent> hooked() {
        std::lock_guard lock(mutex);
        return seen;
    }

    test::TemporaryFolder folder;
    std::atomic<CrashVerdict> verdict;
    CrashReporterOptions options;
    std::mutex mutex;
    std::vector<CrashEvent> seen;
    // Declared last on purpose: it is built from the folder, which must exist by then, and it is
    // destroyed first, while the mutex, the verdict and the list that its hook uses are still
    // alive.
    SentryCrashReporter reporter{{folder.path(), false, {}}};
};

// Counts only files ending in .crash. The folder must exist, because the iterator throws when it
// cannot open it.
std::size_t recordCount(const fs::path& folder) {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        count += entry.path().extension() == ".crash";
    return count;
}

TEST(SentryCrashReporterTests, SendsCapturedEventsAsEnvelopesThatTheServiceReads) {
    test::SentrySink sink;
    ReporterFixture fixture(sink.dsn());
    fixture.reporter.start(fixture.options);
    auto event = CrashEvent::make("warning");
    event.body["message"] = "Playback failed";
    event.body["tags"] = {{"tv.model", "unknown"}};
    fixture.reporter.capture(event);
    fixture.reporter.waitUntilIdle();

    const auto events = sink.waitForEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["event_id"], event.id());
    EXPECT_EQ(events[0]["message"], "Playback failed");
    EXPECT_EQ(events[0]["release"], "vistagon@0.1+7");
    EXPECT_EQ(events[0]["environment"], "production");
    // The test never set this context; the reporter adds it, as it does the release and the
    // environment from the options.
    EXPECT_EQ(events[0]["contexts"]["os"]["name"], "Linux");
}

// Three events are captured: before the first start, after close, and after a second start. Only
// the third may arrive, which also shows that a closed reporter can be started again and that
// earlier events are not queued for later.
TEST(SentryCrashReporterTests, NothingGoesBeforeStartOrAfterClose) {
    test::SentrySink sink;
    ReporterFixture fixture(sink.dsn());
    fixture.reporter.capture(CrashEvent::make("error"));
    fixture.reporter.start(fixture.options);
    fixture.reporter.close();
    fixture.reporter.capture(CrashEvent::make("error"));
    fixture.reporter.start(fixture.options);
    auto last = CrashEvent::make("error");
    fixture.reporter.capture(last);
    fixture.reporter.waitUntilIdle();
    const auto events = sink.waitForEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["event_id"], last.id());
    EXPECT_EQ(fixture.hooked().size(), 1u) << "the hook sees only what a started client takes";
}

void writeRecord(const fs::path& folder, const std::string& name, const std::string& bytes) {
    test::writeFile(folder / (name + ".crash"), bytes);
}

TEST(SentryCrashReporterTests, ARecordGoesOnlyOnceItsEventWasSentDroppedOrDiscarded) {
    // One sink serves all three blocks. The first two must send nothing, so the single event
    // counted at the end covers them as well.
    test::SentrySink sink;
    {
        // Held: the record stays, locked, while the answer is awaited, and for the next start after.
        ReporterFixture fixture(sink.dsn(), CrashVerdict::hold);
        writeRecord(fixture.folder.path(), "a", wholeRecord);
        writeRecord(fixture.folder.path(), "empty", "");
        // Sixty bytes end inside the first frame line, so this record has a valid start but no end
        // line.
        writeRecord(fixture.folder.path(), "cut", wholeRecord.substr(0, 60));
        fixture.reporter.start(fixture.options);
        fixture.reporter.waitUntilIdle();
        ASSERT_EQ(fixture.hooked().size(), 1u) << "empty and cut records are skipped";
        EXPECT_EQ(recordCount(fixture.folder.path()), 1u) << "and removed";

        // A second start (another process) meanwhile leaves the held record alone.
        SentryCrashReporter second({fixture.folder.path(), false, {}});
        // Counts the calls of the second reporter's hook. Its verdict would be to send, so a
        // record it wrongly took would show up here and in the sink.
        std::atomic<int> secondSeen{0};
        auto options = fixture.options;
        options.beforeSend = [&](CrashEvent&) {
            ++secondSeen;
            return CrashVerdict::send;
        };
        second.start(options);
        second.waitUntilIdle();
        EXPECT_EQ(secondSeen, 0);

        // Declined: removed.
        fixture.reporter.discard({fixture.hooked()[0].id()});
        fixture.reporter.waitUntilIdle();
        EXPECT_EQ(recordCount(fixture.folder.path()), 0u);
    }
    {
        // Dropped by the mode: removed without a word to the service.
        ReporterFixture fixture(sink.dsn(), CrashVerdict::drop);
        writeRecord(fixture.folder.path(), "b", wholeRecord);
        fixture.reporter.start(fixture.options);
        fixture.reporter.waitUntilIdle();
        EXPECT_EQ(fixture.hooked().size(), 1u);
        EXPECT_EQ(recordCount(fixture.folder.path()), 0u);
    }
    {
        // Held, then approved and captured again: sent once, then removed.
        ReporterFixture fixture(sink.dsn(), CrashVerdict::hold);
        writeRecord(fixture.folder.path(), "c", wholeRecord);
        fixture.reporter.start(fixture.options);
        fixture.reporter.waitUntilIdle();
        ASSERT_EQ(fixture.hooked().size(), 1u);
        // The verdict has to change before the capture, because the hook is asked again for an
        // event that was held earlier. Left at hold, it would keep the record in the folder.
        fixture.verdict = CrashVerdict::send;
        fixture.reporter.capture(fixture.hooked()[0]);
        fixture.reporter.waitUntilIdle();
        EXPECT_EQ(recordCount(fixture.folder.path()), 0u);
        const auto events = sink.waitForEvents(1);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0]["level"], "fatal");
        EXPECT_EQ(events[0]["exception"]["values"][0]["type"], "std::runtime_error");
    }
}

TEST(SentryCrashReporterTests, AnEndpointThatDoesNotTakeTheEventGetsOneRetryAndTheRecordStays) {
    for (const auto answer : {test::RecordingSink::Answer::serverError, test::RecordingSink::Answer::slow,
                              test::RecordingSink::Answer::huge}) {
        test::RecordingSink sink;
        sink.answer(answer);
        ReporterFixture fixture("http://key@127.0.0.1:" + sink.url("").substr(17) + "/5");
        writeRecord(fixture.folder.path(), "r", wholeRecord);
        fixture.reporter.start(fixture.options);
        fixture.reporter.waitUntilIdle();
        const auto requests = sink.requests();
        // The first attempt and one retry, whichever way the endpoint fails.
        ASSERT_EQ(requests.size(), 2u) << static_cast<int>(answer);
        EXPECT_EQ(requests[0].path, "/api/5/envelope/");
        EXPECT_NE(requests[0].authorization.find("sentry_key=key"), std::string::npos);
        EXPECT_EQ(recordCount(fixture.folder.path()), 1u) << "not delivered is not lost";
    }
}

// Runs the crash program; the wait status.
int runCrashProgram(const std::vector<std::string>& arguments, const fs::path& data, const test::TemporaryFolder& out) {
    std::vector<std::string> argv{(test::binaryFolder() / "vistagon-crash-test-program").string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // Moves the program's data folder into the test's own, so its records land under
    // Vistagon/Crashes there and not in the data of whoever runs the tests.
    test::BackgroundProgram program(argv, out.path(), {{"XDG_DATA_HOME", data.string()}});
    // A program that gave no status counts as -1, which on Linux reads as neither a normal exit
    // nor a death by signal, so the callers' assertions fail.
    return program.waitForExit().value_or(-1);
}

TEST(CrashCaptureTests, ThreeCrashesBecomeThreeFatalEventsAtTheNextStartAndAKilledPromptKeepsThem) {
    test::SentrySink sink;
    test::TemporaryFolder data;
    test::TemporaryFolder out;
    const fs::path folder = data / "Vistagon" / "Crashes";

    // An uncaught exception ends in std::terminate, which aborts, so it dies of the same signal as
    // a plain abort. Only the record tells the two apart.
    const std::vector<std::pair<std::string, int>> crashes{
        {"segv", SIGSEGV}, {"abort", SIGABRT}, {"exception", SIGABRT}};
    for (const auto& [how, signal] : crashes) {
        const int status = runCrashProgram({"crash", how}, data.path(), out);
        // Writing the record must not swallow the crash: the parent still has to see the original
        // signal.
        ASSERT_TRUE(WIFSIGNALED(status)) << how << " still dies of its signal";
        EXPECT_EQ(WTERMSIG(status), signal) << how;
    }
    ASSERT_EQ(recordCount(folder), 3u);
    for (const auto& entry : fs::directory_iterator(folder)) {
        struct stat status {};
        ASSERT_EQ(::stat(entry.path().c_str(), &status), 0);
        // The mask leaves the permission bits. Records can name paths in the user's home, so only
        // the owner may read them, and the same holds for the folder below.
        EXPECT_EQ(status.st_mode & 0777, 0600u);
    }
    struct stat folderStatus {};
    ASSERT_EQ(::stat(folder.c_str(), &folderStatus), 0);
    EXPECT_EQ(folderStatus.st_mode & 0777, 0700u);

    {
        // A start in "ask" mode holds all three; killed before the user answers, it keeps them.
        test::BackgroundProgram holder(
            {(test::binaryFolder() / "vistagon-crash-test-program").string(), "hold", sink.dsn()}, out.path(),
            {{"XDG_DATA_HOME", data.path().string()}});
        // The program must report that it holds the records before it is killed; killed earlier,
        // it would prove nothing about the held state.
        ASSERT_TRUE(test::eventually([&] { return holder.standardOutput().find("held") != std::string::npos; }))
            << holder.standardError();
        EXPECT_EQ(holder.standardOutput(), "held 3\n");
        // SIGKILL cannot be caught, so no cleanup code runs. The wait after it makes sure the
        // process is gone before another reporter goes for the same records.
        holder.signal(SIGKILL);
        holder.waitForExit();
    }
    EXPECT_EQ(recordCount(folder), 3u);

    // Only the options and the hook of this fixture are used. Its own reporter watches a different
    // folder and is never started; the one below works on the crash program's folder.
    ReporterFixture fixture(sink.dsn());
    SentryCrashReporter reporter({folder, false, {}});
    reporter.start(fixture.options);
    reporter.waitUntilIdle();
    const auto events = sink.waitForEvents(3);
    ASSERT_EQ(events.size(), 3u);
    // The order in which the three records are sent is not part of the check, and a multiset,
    // unlike a set, would still show one that was sent twice.
    std::multiset<std::string> types;
    for (const auto& event : events) {
        EXPECT_EQ(event["level"], "fatal");
        const auto& exception = event["exception"]["values"][0];
        types.insert(exception["type"].get<std::string>());
        EXPECT_EQ(event.dump().find("Anna.mkv"), std::string::npos) << "never the exception's message";
        EXPECT_FALSE(exception["stacktrace"]["frames"].empty());
        EXPECT_FALSE(event["debug_meta"]["images"].empty());
    }
    EXPECT_EQ(types, (std::multiset<std::string>{"SIGABRT", "SIGSEGV", "std::runtime_error"}));
    EXPECT_EQ(recordCount(folder), 0u);
}

TEST(CrashCaptureTests, ARunThatEndsNormallyLeavesNoRecord) {
    test::TemporaryFolder data;
    test::TemporaryFolder out;
    const int status = runCrashProgram({"crash", "nothing"}, data.path(), out);
    ASSERT_TRUE(WIFEXITED(status));
    // WEXITSTATUS has a meaning only after a normal exit, which the assertion above makes sure of.
    EXPECT_EQ(WEXITSTATUS(status), 64);
    // This also requires that the program created the folder, since counting throws when there is
    // none.
    EXPECT_EQ(recordCount(data / "Vistagon" / "Crashes"), 0u);
}

}  // namespace
}  // namespace vistagon
