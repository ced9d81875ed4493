/*
 * Tests how crash and playback reports are held, approved, dropped, scrubbed and sent, depending
 * on the stored mode. Most cases give Diagnostics a recording client, queued prompt answers and a
 * manual clock, so that time and the event loop move only when the test says so. A playback report
 * needs a started attempt followed by a failure, while crashes enter through the reporter's
 * capture. The last test swaps in the real client and a local sink to check what really arrives.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "Platform/Defaults.h"
#include "Platform/Log.h"
#include "Platform/Reports/SentryCrashReporter.h"
#include "Vistagon/Core/Diagnostics.h"
#include "VistagonServer/Television/TelevisionError.h"
#include "tests/fakes/ManualClock.h"
#include "tests/fakes/RecordingReportClients.h"
#include "tests/fakes/RecordingServiceAlerts.h"
#include "tests/support/Eventually.h"
#include "tests/support/SentrySink.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

namespace asio = boost::asio;
using Mode = Diagnostics::Mode;

// Leaving out the model matters to the reports: their tag then reads "unknown" instead of a model
// name.
Television livingRoom(std::optional<std::string> model = std::nullopt) {
    Television television;
    television.deviceName = "Living Room";
    television.controlURL = "http://127.0.0.1:7676/control";
    television.model = std::move(model);
    return television;
}

BundleInfo bundleWith(const std::string& dsn) {
    return BundleInfo(
        nlohmann::json{{"CFBundleShortVersionString", "0.1"}, {"CFBundleVersion", "42"}, {"VistagonSentryDSN", dsn}});
}

const std::string fixtureDSN = "https://key@reports.example/9";

// Diagnostics over a recording client, on a loop of its own and a manual clock.
struct DiagnosticsFixture {
    explicit DiagnosticsFixture(const std::string& dsn = fixtureDSN) : dsn(dsn) {}

    // Builds the object on demand and not in the constructor, so that a test can first store a
    // mode or queue an answer. The reference is valid until the next call, which replaces the
    // object.
    Diagnostics& make() {
        diagnostics = std::make_unique<Diagnostics>(
            Diagnostics::Services{io.get_executor(), clock, defaults, reporter, alerts, bundleWith(dsn), "/home/ann"});
        return *diagnostics;
    }
    void run() {
        // An io_context that has run out of work counts as stopped, and poll would then return at
        // once without running later handlers; restart clears that state. poll itself runs what is
        // ready and never waits.
        io.restart();
        io.poll();
    }

    std::string dsn;
    asio::io_context io;
    test::ManualClock clock;
    test::TemporaryFolder folder;
    // Must stay below folder, since members are initialised in the order of their declaration and
    // the path comes from there.
    Defaults defaults{folder / "defaults.json"};
    test::RecordingCrashReporter reporter;
    test::RecordingServiceAlerts alerts;
    // Declared last so that it is destroyed first, while the loop, clock, defaults, reporter and
    // alerts it was given still exist.
    std::unique_ptr<Diagnostics> diagnostics;
};

CrashEvent crash() { return CrashEvent::make("fatal"); }

// Wrapped as an exception_ptr because that is how playbackFailed receives an error.
std::exception_ptr televisionFault() { return std::make_exception_ptr(TelevisionError::fault("Play", "701", "No")); }

// The match is exact and case-sensitive: "Always" with a capital, an unknown word, a boolean and
// null all fall back to asking.
TEST(DiagnosticsTests, TheStoredModeReadsAsAskUnlessItIsOneOfTheOtherTwo) {
    for (const auto& [stored, mode] : std::vector<std::pair<nlohmann::json, Mode>>{{"always", Mode::always},
                                                                                   {"never", Mode::never},
                                                                                   {"ask", Mode::ask},
                                                                                   {"maybe", Mode::ask},
                                                                                   {"Always", Mode::ask},
                                                                                   {true, Mode::ask},
                                                                                   {nullptr, Mode::ask}}) {
        DiagnosticsFixture fixture;
        // Stored as raw JSON, because the table also holds values that are not strings.
        fixture.defaults.setValue(Diagnostics::modeKey, stored);
        EXPECT_EQ(fixture.make().mode(), mode) << stored;
    }
}

TEST(DiagnosticsTests, TheClientStartsOnlyWithAUsableAddressAndNotInNeverMode) {
    struct Case {
        std::string dsn;
        std::optional<std::string> mode;
        bool started;
        std::size_t logLines;
    };
    // Three outcomes are told apart: a usable address starts the client, an empty address or the
    // mode "never" keeps it off without a word, and an address lacking its key or its last path
    // part keeps it off with one log line.
    const std::vector<Case> cases{
        {fixtureDSN, std::nullopt, true, 0},
        {fixtureDSN, "never", false, 0},
        {"", std::nullopt, false, 0},
        {"https://reports.example/9", std::nullopt, false, 1},  // no key: as absent, one log line
        {"https://key@reports.example/", std::nullopt, false, 1},
    };
    for (const auto& c : cases) {
        DiagnosticsFixture fixture(c.dsn);
        if (c.mode)
            fixture.defaults.setString(Diagnostics::modeKey, *c.mode);
        // Has to be in place before make(), as the decision to start, and the log line with it,
        // falls while the object is built.
        logging::LogCapture capture;
        auto& diagnostics = fixture.make();
        EXPECT_EQ(diagnostics.started(), c.started) << c.dsn;
        EXPECT_EQ(fixture.reporter.started, c.started) << c.dsn;
        EXPECT_EQ(capture.records("Diagnostics").size(), c.logLines) << c.dsn;
        if (c.started) {
            // Version "0.1" and build "42" from the bundle are joined as name@version+build.
            EXPECT_EQ(fixture.reporter.options.release, "vistagon@0.1+42");
        }
    }
}

TEST(DiagnosticsTests, ScrubbingLeavesNoNameOfThisComputerOrItsUser) {
    CrashEvent event;
    // Private values stand beside harmless neighbours, such as the device's name next to its arch,
    // so the test notices both a value left in and one removed too many. Home paths occur in all
    // three places where they are shortened: debug images, exception frames and thread frames.
    event.body = nlohmann::json::parse(R"({
        "server_name": "anns-laptop", "user": {"id": "ann"},
        "contexts": {"device": {"name": "anns-laptop", "arch": "x86_64"}, "app": {"device_app_hash": "ab12", "x": 1}},
        "tags": {"app.device": "anns-laptop", "tv.model": "unknown"},
        "debug_meta": {"images": [{"code_file": "/home/ann/lib/a.so"}, {"code_file": "/usr/lib/libc.so.6"},
                                  {"code_file": "/home/anna/lib/b.so"}]},
        "exception": {"values": [{"stacktrace": {"frames": [{"package": "/home/ann/Apps/b"}, {"package": "/usr/bin/x"}]}}]},
        "threads": {"values": [{"stacktrace": {"frames": [{"package": "/home/ann/Apps/c"}]}}, {"id": 2}]}
    })");
    Diagnostics::scrub(event, "/home/ann");
    // Read through a const reference, so that looking up a key cannot add it to the event. On
    // const JSON the operator needs the key to exist, hence contains() for the removed ones.
    const auto& body = event.body;
    EXPECT_FALSE(body.contains("server_name"));
    EXPECT_FALSE(body.contains("user"));
    EXPECT_FALSE(body["contexts"]["device"].contains("name"));
    EXPECT_EQ(body["contexts"]["device"]["arch"], "x86_64");
    EXPECT_FALSE(body["contexts"]["app"].contains("device_app_hash"));
    // Comparing the whole object shows that the device tag went and that nothing else was added or
    // lost.
    EXPECT_EQ(body["tags"], (nlohmann::json{{"tv.model", "unknown"}}));
    EXPECT_EQ(body["debug_meta"]["images"][0]["code_file"], "~/lib/a.so");
    EXPECT_EQ(body["debug_meta"]["images"][1]["code_file"], "/usr/lib/libc.so.6");
    // A text that merely begins with the home folder's name is shortened too, as the rule reads; nothing is lost.
    EXPECT_EQ(body["debug_meta"]["images"][2]["code_file"], "~a/lib/b.so");
    EXPECT_EQ(body["exception"]["values"][0]["stacktrace"]["frames"][0]["package"], "~/Apps/b");
    EXPECT_EQ(body["exception"]["values"][0]["stacktrace"]["frames"][1]["package"], "/usr/bin/x");
    // The second thread in the input has no stack trace at all, so getting here also shows that
    // scrubbing passes over such entries.
    EXPECT_EQ(body["threads"]["values"][0]["stacktrace"]["frames"][0]["package"], "~/Apps/c");

    CrashEvent bare = CrashEvent::make("error");
    Diagnostics::scrub(bare, "/home/ann");
    EXPECT_FALSE(bare.body.contains("tags")) << "an event without tags keeps none";
}

// Follows one batch from capture to sending. The warning and the crashes are captured together,
// because the mode treats them differently: a warning without approval is gone at once, a crash
// waits for the user.
TEST(DiagnosticsTests, AskHoldsCrashesForOnePromptASecondLaterAndDropsUnapprovedWarnings) {
    DiagnosticsFixture fixture;
    fixture.alerts.answers.push_back({0, false});  // "Send Report", not remembered
    fixture.make();
    fixture.reporter.capture(CrashEvent::make("warning"));
    for (int i = 0; i < 3; ++i)
        fixture.reporter.capture(crash());
    fixture.run();
    EXPECT_TRUE(fixture.reporter.sent.empty()) << "an unapproved warning is dropped";
    // Four events were captured and three are held, so the warning was not kept for later either.
    EXPECT_EQ(fixture.reporter.held.size(), 3u);
    EXPECT_TRUE(fixture.alerts.shown.empty()) << "the prompt waits a second";
    EXPECT_TRUE(fixture.diagnostics->askingAboutCrashes());
    // The two advances, 999 and then 1 millisecond, pin the delay to exactly one second. After
    // each advance the loop has to run, or a prompt that is due would not be seen.
    fixture.clock.advance(std::chrono::milliseconds(999));
    fixture.run();
    EXPECT_TRUE(fixture.alerts.shown.empty());
    fixture.clock.advance(std::chrono::milliseconds(1));
    fixture.run();
    ASSERT_EQ(fixture.alerts.shown.size(), 1u) << "one prompt for all three";
    const auto& prompt = fixture.alerts.shown[0];
    EXPECT_EQ(prompt.message, "Vistagon quit unexpectedly");
    EXPECT_EQ(prompt.buttons, (std::vector<std::string>{"Send Report", "Don't Send"}));
    // The index counts from zero, so 1 is "Don't Send": pressing Return by accident sends nothing.
    EXPECT_EQ(prompt.returnButton, 1u) << "Return declines";
    EXPECT_EQ(prompt.suppression, "Remember my choice");
    EXPECT_EQ(fixture.reporter.sent.size(), 3u) << "each approved once";
    // The box was not ticked, so the answer holds for this batch and the stored choice is
    // untouched.
    EXPECT_EQ(fixture.diagnostics->mode(), Mode::ask);
    EXPECT_FALSE(fixture.diagnostics->askingAboutCrashes());

    // The approvals are used up: the same events captured again are held, not sent.
    for (const auto& event : std::vector<CrashEvent>(fixture.reporter.sent))
        fixture.reporter.capture(event);
    // The loop above goes over a copy, since a capture that sends would grow this very vector and
    // invalidate its iterators.
    EXPECT_EQ(fixture.reporter.sent.size(), 3u);
}

// Both halves tick the box and differ in the button. Index 0 sends and stores "always"; index 1
// declines, stores "never" and cleans up whatever was waiting.
TEST(DiagnosticsTests, RememberedAnswersStoreTheModeAndDontSendClearsThePendingReport) {
    {
        DiagnosticsFixture fixture;
        fixture.alerts.answers.push_back({0, true});
        fixture.make();
        fixture.reporter.capture(crash());
        fixture.run();
        fixture.clock.advance(std::chrono::seconds(1));
        fixture.run();
        EXPECT_EQ(fixture.defaults.stringValue(Diagnostics::modeKey), "always");
        EXPECT_EQ(fixture.reporter.sent.size(), 1u);
    }
    {
        DiagnosticsFixture fixture;
        fixture.alerts.answers.push_back({1, true});
        auto& diagnostics = fixture.make();
        // Attempt first, then failure: in ask mode this pair leaves a pending playback report,
        // which the declined crash prompt must remove as well.
        diagnostics.playbackStarting({livingRoom(), std::nullopt, PlaybackKind::photo, "none"});
        diagnostics.playbackFailed(televisionFault(), "The TV refused.");
        // Without this check the later test for an empty pending report would pass even if there
        // had never been one.
        ASSERT_TRUE(diagnostics.pendingPlayback.get());
        // Kept in a variable because its id is compared with the list of discarded records at the
        // end.
        const auto held = crash();
        fixture.reporter.capture(held);
        fixture.run();
        fixture.clock.advance(std::chrono::seconds(1));
        fixture.run();
        EXPECT_EQ(fixture.defaults.stringValue(Diagnostics::modeKey), "never");
        EXPECT_FALSE(diagnostics.pendingPlayback.get());
        // Turning to "never" closes the client that was already running, and does so once.
        EXPECT_EQ(fixture.reporter.closes, 1);
        EXPECT_TRUE(fixture.reporter.sent.empty());
        EXPECT_EQ(fixture.reporter.discarded, std::vector<std::string>{held.id()}) << "its record goes";
    }
}

// The attempt carries a full file path, while the report may keep just the kind and the type of
// the media. The error text for the user is stored beside the event and not inside it: the event's
// own message is the fixed "Playback failed".
TEST(DiagnosticsTests, APlaybackReportNamesTheAttemptAndTheErrorButNoFile) {
    DiagnosticsFixture fixture;
    auto& diagnostics = fixture.make();
    diagnostics.playbackStarting(
        {livingRoom(), VideoURL::file("/home/ann/Films/Anna.mkv"), PlaybackKind::video, "mkv"});
    diagnostics.playbackFailed(televisionFault(), "The TV refused.");
    ASSERT_TRUE(diagnostics.pendingPlayback.get());
    EXPECT_EQ(diagnostics.pendingPlayback.get()->message, "The TV refused.");
    const auto& body = diagnostics.pendingPlayback.get()->event.body;
    EXPECT_EQ(body["level"], "warning");
    EXPECT_EQ(body["message"], "Playback failed");
    // A missing model becomes "unknown". The error's type is its C++ name, and its code is that
    // name followed by a number; the "701" of the fault appears in neither.
    EXPECT_EQ(body["tags"], (nlohmann::json{{"tv.model", "unknown"},
                                            {"media.kind", "video"},
                                            {"media.type", "mkv"},
                                            {"error.type", "vistagon::TelevisionError"},
                                            {"error.code", "vistagon::TelevisionError 1"}}));
    // The service groups events with equal fingerprints. This one is built from the tag values,
    // with the bare number "1" where the tag says type and number.
    EXPECT_EQ(body["fingerprint"],
              (nlohmann::json{"playback-failed", "unknown", "video", "mkv", "vistagon::TelevisionError", "1"}));
    // Searches the whole serialised event, so the file's name is found in whatever field it might
    // turn up.
    EXPECT_EQ(body.dump().find("Anna"), std::string::npos);

    // The next failure replaces it; "Send Report" sends it approved and clears it.
    diagnostics.playbackFailed(std::make_exception_ptr(std::runtime_error("x")), "Second.");
    // No new playbackStarting was needed: the attempt survives its first failure, and the later
    // report takes the place of the earlier one.
    EXPECT_EQ(diagnostics.pendingPlayback.get()->message, "Second.");
    diagnostics.sendPendingPlaybackReport();
    EXPECT_FALSE(diagnostics.pendingPlayback.get());
    // The mode is still ask, where a warning without approval is dropped; its arrival shows that
    // sending the pending report approves it first.
    ASSERT_EQ(fixture.reporter.sent.size(), 1u);
    EXPECT_EQ(fixture.reporter.sent[0].body["tags"]["error.type"], "std::runtime_error");
}

// Goes through the ways a failure leaves no pending report. The first three produce no report at
// all, while in "always" mode the report exists but skips the waiting.
TEST(DiagnosticsTests, NoPlaybackReportWithoutAnAttemptAClientOrForACancellation) {
    {
        DiagnosticsFixture fixture;
        fixture.make().playbackFailed(televisionFault(), "x");
        EXPECT_FALSE(fixture.diagnostics->pendingPlayback.get()) << "no attempt";
    }
    {
        DiagnosticsFixture fixture;
        fixture.defaults.setString(Diagnostics::modeKey, "never");
        auto& diagnostics = fixture.make();
        // The attempt is announced as usual, so the missing report can be put down to the client
        // being off.
        diagnostics.playbackStarting({livingRoom(), std::nullopt, PlaybackKind::photo, "none"});
        diagnostics.playbackFailed(televisionFault(), "x");
        EXPECT_FALSE(diagnostics.pendingPlayback.get()) << "client off";
    }
    {
        DiagnosticsFixture fixture;
        auto& diagnostics = fixture.make();
        diagnostics.playbackStarting({livingRoom(), std::nullopt, PlaybackKind::photo, "none"});
        // This is the error Asio gives to an operation that was cancelled, so it marks a stop that
        // was asked for and not a failure.
        diagnostics.playbackFailed(std::make_exception_ptr(boost::system::system_error(asio::error::operation_aborted)),
                                   "x");
        EXPECT_FALSE(diagnostics.pendingPlayback.get()) << "cancelled";
    }
    {
        DiagnosticsFixture fixture;
        fixture.defaults.setString(Diagnostics::modeKey, "always");
        auto& diagnostics = fixture.make();
        // The counterpart to the "unknown" cases: a model that is present goes into the tag as it
        // is.
        diagnostics.playbackStarting({livingRoom("UE55"), std::nullopt, PlaybackKind::stream, "m3u8"});
        diagnostics.playbackFailed(televisionFault(), "x");
        EXPECT_FALSE(diagnostics.pendingPlayback.get()) << "always: sent at once";
        ASSERT_EQ(fixture.reporter.sent.size(), 1u);
        EXPECT_EQ(fixture.reporter.sent[0].body["tags"]["tv.model"], "UE55");
    }
}

// The whole road against the service's local stand-in: the real client, its thread and the sink.
TEST(DiagnosticsTests, AgainstTheServiceModesDecideWhatArrives) {
    // Shared by all runs below, so its events add up over the whole test and the later counts
    // include the earlier ones.
    test::SentrySink sink;
    for (const std::string mode : {"always", "never"}) {
        DiagnosticsFixture fixture(sink.dsn());
        fixture.defaults.setString(Diagnostics::modeKey, mode);
        // Declared before Diagnostics, which uses it, and therefore destroyed after it.
        SentryCrashReporter reporter({fixture.folder / "Crashes", false, {}});
        Diagnostics diagnostics({fixture.io.get_executor(), fixture.clock, fixture.defaults, reporter, fixture.alerts,
                                 bundleWith(sink.dsn()), "/home/ann"});
        diagnostics.playbackStarting({livingRoom(), std::nullopt, PlaybackKind::photo, "none"});
        diagnostics.playbackFailed(televisionFault(), "x");
        reporter.capture(crash());
        // The client works on a thread of its own; waiting here lets it finish before the results
        // are judged.
        reporter.waitUntilIdle();
        if (mode == "never") {
            EXPECT_FALSE(diagnostics.started());
            continue;
        }
        // One playback report and one crash. Both must carry the same release and environment and
        // lack the computer's name.
        const auto events = sink.waitForEvents(2);
        ASSERT_EQ(events.size(), 2u);
        for (const auto& event : events) {
            EXPECT_EQ(event["release"], "vistagon@0.1+42");
            EXPECT_EQ(event["environment"], "production");
            EXPECT_FALSE(event.contains("server_name"));
            EXPECT_FALSE(event["contexts"]["device"].contains("name"));
        }
    }
    EXPECT_EQ(sink.events().size(), 2u) << "never sent nothing";

    // Ask: three crash records of an earlier run, one prompt, "Send Report" + remember: each arrives once.
    DiagnosticsFixture fixture(sink.dsn());
    const auto folder = fixture.folder / "Crashes";
    // The records are written before the reporter exists, so that it finds them as leftovers. Each
    // maps one image below the home folder, which is checked for shortening at the end.
    for (int i = 0; i < 3; ++i)
        test::writeFile(folder / (std::to_string(i) + ".crash"),
                        "VistagonCrash 1\nsignal 11\nframe 0x10\nmaps\n10-20 r-xp 0 0:0 1 /home/ann/a.so\n\nend\n");
    fixture.alerts.answers.push_back({0, true});
    SentryCrashReporter reporter({folder, false, {}});
    Diagnostics diagnostics({fixture.io.get_executor(), fixture.clock, fixture.defaults, reporter, fixture.alerts,
                             bundleWith(sink.dsn()), "/home/ann"});
    // Reading the records happens off the loop, so the loop is polled until the first crash has
    // been noticed. The manual clock stands still meanwhile, and the prompt cannot appear yet.
    ASSERT_TRUE(test::eventually([&] {
        fixture.run();
        return diagnostics.askingAboutCrashes();
    }));
    // Lets the remaining records come in and be handled before the second passes, so that one
    // prompt covers all three.
    reporter.waitUntilIdle();
    fixture.run();
    fixture.clock.advance(std::chrono::seconds(1));
    fixture.run();
    ASSERT_EQ(fixture.alerts.shown.size(), 1u);
    reporter.waitUntilIdle();
    // Two events from the "always" run plus three crashes make five; the new ones sit at indices 2
    // to 4.
    const auto events = sink.waitForEvents(5);
    ASSERT_EQ(events.size(), 5u);
    for (std::size_t i = 2; i < 5; ++i) {
        EXPECT_EQ(events[i]["level"], "fatal");
        EXPECT_EQ(events[i]["debug_meta"]["images"][0]["code_file"], "~/a.so");
    }
    EXPECT_EQ(fixture.defaults.stringValue(Diagnostics::modeKey), "always");
    // A record's file goes once it is sent, so none is left to be asked about again.
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

}  // namespace
}  // namespace vistagon
