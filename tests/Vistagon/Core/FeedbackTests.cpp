/*
 * Checks how a feedback mail is put together: log text loses its paths, addresses and device ids,
 * a short system summary is built, and the session's records become a log that the user may
 * attach. The first tests call the static functions of Feedback directly; the later ones run
 * send() through FlowFixture, whose recording alerts and launcher keep what was asked, composed,
 * shown or opened. In that flow a support address comes first, then the question about the log,
 * then saving it to a temporary folder, and last a draft with an attachment or a mailto link.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "Platform/UUID.h"
#include "Vistagon/Core/Feedback.h"
#include "tests/fakes/RecordingReportClients.h"
#include "tests/fakes/RecordingServiceAlerts.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// A path may contain spaces, so a match swallows the rest of its line: in the first case the
// address after the file name vanishes with the path. A line break ends the match, which is why
// the last case still shows its second line with an address of its own.
TEST(FeedbackTests, AnonymizingLeavesOutPathsAddressesAndDevices) {
    // One library folder is given without a trailing slash and one with it; both must match.
    // "/data/Films" lies under none of the usual Linux places tested here, so it is replaced
    // because it is in this list.
    const std::vector<std::string> folders{"/data/Films", "/home/ann/Videos/"};
    const std::vector<std::pair<std::string, std::string>> cases{
        // The rules' own cases.
        {"Opening /home/ann/Movies/a.mkv for 192.168.1.20", "Opening <path>"},
        {"GET http://192.168.1.20:8200/video/7", "GET http://<address>/video/7"},
        {"file:///home/ann/Movies/a.mkv", "file://<path>"},
        {"from uuid:4d696e69-444c-164e-9d41-b827eb96c6c2 now", "from <device> now"},
        {"from UUID:4D696E69-444C now", "from UUID:4D696E69-444C now"},
        {"version 1.2.3.4", "version <address>"},
        // Linux places.
        {"reading /media/disk/Films/Anna.mkv", "reading <path>"},
        {"reading /run/media/ann/USB/Anna.mkv", "reading <path>"},
        {"reading /mnt/nas/Anna.mkv", "reading <path>"},
        {"reading /srv/share/Anna.mkv", "reading <path>"},
        {"temp /tmp/vistagon-1/x and /var/tmp/y", "temp <path>"},
        {"home ~/Anna.mkv", "home <path>"},
        {"another user /home/bob/Anna.mkv", "another user <path>"},
        // A library folder anywhere, with or without what follows it.
        {"scanning /data/Films/Anna (2020)/Anna.mkv", "scanning <path>"},
        {"scanning /data/Films", "scanning <path>"},
        {"library /home/ann/Videos/Série/É.mkv", "library <path>"},
        // What stays.
        {"codec /usr/lib/x86_64-linux-gnu/libavcodec.so.59", "codec /usr/lib/x86_64-linux-gnu/libavcodec.so.59"},
        {"TV UE55 answered 701", "TV UE55 answered 701"},
        {"line one /home/ann/a\nline two 10.0.0.1", "line one <path>\nline two <address>"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(Feedback::anonymize(text, "/home/ann", folders), expected) << text;

    // The home folder stands only as a whole path.
    const std::vector<std::pair<std::string, std::string>> root{{"/root/a.mkv", "<path>"},
                                                                {"/home/root/a.mkv", "<path>"},
                                                                {"mounted /rootfs", "mounted /rootfs"},
                                                                {"file:///root/a.mkv", "file://<path>"}};
    // No library folders are passed, so "/root" can match through the home argument alone.
    // "/rootfs" merely starts with the same letters and has to stay, while "/home/root/a.mkv" must
    // become one "<path>" rather than keep a leftover "/home".
    for (const auto& [text, expected] : root)
        EXPECT_EQ(Feedback::anonymize(text, "/root", {}), expected) << text;
}

TEST(FeedbackTests, TheSummaryHasFiveOrSixLines) {
    const BundleInfo bundle(nlohmann::json{{"CFBundleShortVersionString", "0.1"}, {"CFBundleVersion", "42"}});
    SystemDescription system;
    system.distribution = "Debian GNU/Linux 12 (bookworm)";
    system.kernel = "6.1.0-18-amd64";
    system.model = "ThinkPad X1";
    const auto summary = Feedback::systemSummary(bundle, system, "en-US", {});
    // The processor family is taken from the build, so the expected text holds on whichever
    // architecture the tests are compiled for.
    EXPECT_EQ(summary, "Vistagon 0.1 (42)\nLinux Debian GNU/Linux 12 (bookworm), kernel 6.1.0-18-amd64\nComputer "
                       "ThinkPad X1 ("
                           + std::string(buildProcessorFamily()) + ")\nLanguage en-US\nTVs none found");
    // Missing values keep their line: unknown version, build and language become "?", an empty
    // distribution and kernel leave a bare "Linux", and an empty model leaves two spaces before
    // the bracket. The sixth line appears because a last error is given.
    const auto six = Feedback::systemSummary(BundleInfo(), SystemDescription(), std::nullopt,
                                             {{"UE55 (Living Room)", "Chromecast"}, "The TV refused."});
    EXPECT_EQ(six, "Vistagon ? (?)\nLinux\nComputer  (" + std::string(buildProcessorFamily())
                       + ")\nLanguage ?\nTVs UE55 (Living Room), Chromecast\nLast error The TV refused.");
}

// The time is 50,602,318 ms after the epoch: 14 h are 50,400,000, 3 min are 180,000, and 22,318
// remain, which gives the 14:03:22.318 (UTC) that the expected log lines start with.
LogRecord record(std::string message, std::string subsystem = "app.norvedal.vistagon") {
    return {std::chrono::system_clock::time_point(std::chrono::milliseconds(50'602'318)), std::move(subsystem),
            "Playback", LogLevel::notice, std::move(message)};
}

TEST(FeedbackTests, TheSessionLogKeepsTheLast3000RecordsOfTheApplicationsOwnSubsystem) {
    EXPECT_EQ(Feedback::logLine(record("Starting video mkv on unknown")),
              "14:03:22.318 Playback notice Starting video mkv on unknown");
    // A lone 0xFF byte is never valid UTF-8; it becomes U+FFFD, written here as its three bytes,
    // so the log stays valid text.
    EXPECT_EQ(Feedback::logLine(record("bad \xff byte")), "14:03:22.318 Playback notice bad \xEF\xBF\xBD byte");

    std::vector<LogRecord> records;
    for (int i = 0; i < 3001; ++i)
        records.push_back(record("message " + std::to_string(i)));
    // The foreign record comes last on purpose. If the limit were applied before the filter, the
    // last 3,000 of these 3,002 records would begin at "message 2", and the check for "message 1"
    // below would fail.
    records.push_back(record("not ours", "org.other"));
    const auto log = Feedback::sessionLog(records, "/home/ann", {});
    ASSERT_TRUE(log);
    // Lines are joined without a final line break, so 3,000 records hold 2,999 of them.
    EXPECT_EQ(std::count(log->begin(), log->end(), '\n'), 2999);
    EXPECT_EQ(log->find("message 0\n"), std::string::npos) << "the first of 3,001 is left out";
    // The line break belongs to the search: "message 1" alone would also be found in "message 10".
    EXPECT_NE(log->find("message 1\n"), std::string::npos);
    EXPECT_EQ(log->find("not ours"), std::string::npos);
    // Cuts off "message 3000" and the foreign record, leaving messages 0 to 2999, exactly the
    // limit.
    records.resize(3000);
    const auto exactly = Feedback::sessionLog(records, "/home/ann", {});
    EXPECT_EQ(std::count(exactly->begin(), exactly->end(), '\n'), 2999) << "exactly 3,000 are all kept";
    EXPECT_NE(exactly->find("message 0\n"), std::string::npos);
    // When the filter leaves no record the result is an empty optional, not an empty text.
    EXPECT_FALSE(Feedback::sessionLog({record("x", "org.other")}, "/home/ann", {}));
}

// The whole flow on a loop of its own.
struct FlowFixture {
    // The folder has to exist before folders() is called, since directory_iterator throws on a
    // missing one.
    FlowFixture() { std::filesystem::create_directories(temporary.path()); }
    // Builds a Feedback on the fixture's recorders. The callbacks capture this, so the fixture
    // must outlive the returned object. Passing nullopt leaves the address key out of the bundle
    // altogether instead of setting it to an empty text.
    Feedback make(std::optional<std::string> address = "support@norvedal.app") {
        nlohmann::json keys{{"CFBundleShortVersionString", "0.1"}, {"CFBundleVersion", "42"}};
        if (address)
            keys["VistagonSupportEmail"] = *address;
        Feedback::Services services{.bundle = BundleInfo(keys), .alerts = alerts, .launcher = launcher};
        services.featureUsed = [this] { ++featureCount; };
        services.records = [this] { return records; };
        services.temporaryFolder = temporary.path();
        services.home = "/home/ann";
        return Feedback(std::move(services));
    }
    // Runs the flow to its end on the calling thread; get() then rethrows whatever the coroutine
    // threw. The context is stopped once run() returns and is not restarted here, so a second send
    // on the same fixture would wait in get() forever. Use a new fixture for each send.
    void send(Feedback& feedback) {
        auto done = asio::co_spawn(io, feedback.send(), asio::use_future);
        io.run();
        done.get();
    }
    std::vector<fs::path> folders() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(temporary.path()))
            found.push_back(entry.path());
        return found;
    }

    asio::io_context io;
    test::TemporaryFolder temporary;
    test::RecordingServiceAlerts alerts;
    test::RecordingDesktopLauncher launcher;
    // The message holds a path below the fixture's home, so tests that read the log also see
    // whether it was anonymized.
    std::vector<LogRecord> records{record("Opening /home/ann/Films/Anna.mkv")};
    int featureCount = 0;
};

TEST(FeedbackTests, WithoutASupportAddressNothingHappens) {
    FlowFixture fixture;
    auto feedback = fixture.make(std::nullopt);
    fixture.send(feedback);
    // Not even the use of the feature is counted when there is no address to write to.
    EXPECT_EQ(fixture.featureCount, 0);
    EXPECT_TRUE(fixture.alerts.shown.empty());
    EXPECT_TRUE(fixture.launcher.opened.empty());
}

TEST(FeedbackTests, DecliningWritesNothingAndOpensThePlainMail) {
    FlowFixture fixture;
    // Chooses button 1, the one that declines. Tests that queue no answer get the log saved, so
    // the recording alerts accept by default.
    fixture.alerts.answers.push_back({1, false});
    auto feedback = fixture.make();
    fixture.send(feedback);
    EXPECT_EQ(fixture.featureCount, 1);
    ASSERT_EQ(fixture.alerts.shown.size(), 1u);
    EXPECT_EQ(fixture.alerts.shown[0].message, "Include the log of this session?");
    // The question shows the log as it would be sent, already anonymized, so the user decides on
    // the real text.
    EXPECT_EQ(fixture.alerts.shown[0].scrollingText, "14:03:22.318 Playback notice Opening <path>");
    EXPECT_EQ(fixture.alerts.shown[0].returnButton, 1u) << "Return declines";
    EXPECT_TRUE(fixture.folders().empty());
    ASSERT_EQ(fixture.launcher.opened.size(), 1u);
    const auto& link = fixture.launcher.opened[0];
    // The address and the texts are percent-encoded: "@" becomes %40 and a space %20, not "+",
    // which mail programs may show literally.
    EXPECT_TRUE(link.starts_with("mailto:support%40norvedal.app?subject=Vistagon%20feedback&body=Describe%20what"))
        << link;
    // Four line breaks leave room to write between the prompt and the "---" that sets off the
    // system summary.
    EXPECT_NE(link.find("%0A%0A%0A%0A---%0AVistagon%200.1%20%2842%29%0ALinux"), std::string::npos) << link;
    EXPECT_EQ(link.find("attach"), std::string::npos);
}

TEST(FeedbackTests, AMailProgramThatTakesAttachmentsGetsTheLogAndNoLinkIsOpened) {
    FlowFixture fixture;
    fixture.launcher.mailHandler = "org.mozilla.Thunderbird.desktop";
    auto feedback = fixture.make();
    fixture.send(feedback);
    ASSERT_EQ(fixture.launcher.composed.size(), 1u);
    const auto& draft = fixture.launcher.composed[0];
    EXPECT_EQ(draft.to, "support@norvedal.app");
    EXPECT_EQ(draft.subject, "Vistagon feedback");
    ASSERT_TRUE(draft.attachment);
    EXPECT_EQ(draft.attachment->filename(), "Vistagon log.txt");
    EXPECT_EQ(test::readFile(*draft.attachment), "14:03:22.318 Playback notice Opening <path>");
    EXPECT_TRUE(draft.body.starts_with("Describe what happened")) << "no note";
    // The log lies in a folder of its own, open to its owner alone (mode 0700) and named by a
    // UUID, so the fixed file name "Vistagon log.txt" does not collide with a log saved earlier.
    struct stat status {};
    ASSERT_EQ(::stat(draft.attachment->parent_path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    EXPECT_TRUE(UUID::parse(draft.attachment->parent_path().filename().string()));
    EXPECT_TRUE(fixture.launcher.opened.empty());
    EXPECT_TRUE(fixture.launcher.shown.empty());
}

TEST(FeedbackTests, OtherMailProgramsGetTheFileShownAndANoteInTheLink) {
    // Covers a handler that takes no attachments and a system where no mail handler is known; both
    // end in the same way.
    for (const auto& handler : {std::optional<std::string>("mutt.desktop"), std::optional<std::string>()}) {
        FlowFixture fixture;
        fixture.launcher.mailHandler = handler;
        auto feedback = fixture.make();
        fixture.send(feedback);
        EXPECT_TRUE(fixture.launcher.composed.empty());
        ASSERT_EQ(fixture.launcher.shown.size(), 1u);
        EXPECT_EQ(fixture.launcher.shown[0].filename(), "Vistagon log.txt");
        ASSERT_EQ(fixture.launcher.opened.size(), 1u);
        // The note comes first in the body, ahead of the prompt. %E2%80%9C and %E2%80%9D are the
        // curly quotes around the file name in UTF-8.
        EXPECT_NE(fixture.launcher.opened[0].find("body=Vistagon%20saved%20the%20log%20as%20%E2%80%9CVistagon%20log.txt"
                                                  "%E2%80%9D%20and%20shows%20it%20in%20the%20file%20manager."),
                  std::string::npos);
    }
    // A mail program that refuses the draft: shown and noted all the same.
    FlowFixture fixture;
    fixture.launcher.mailHandler = "thunderbird.desktop";
    fixture.launcher.composeWorks = false;
    auto feedback = fixture.make();
    fixture.send(feedback);
    EXPECT_EQ(fixture.launcher.shown.size(), 1u);
    EXPECT_EQ(fixture.launcher.opened.size(), 1u);
}

TEST(FeedbackTests, ALogThatCannotBeSavedIsToldAndTheMailOpensWithoutIt) {
    FlowFixture fixture;
    // A regular file stands where a parent folder is needed, so creating the folder fails whatever
    // rights the tests run with; taking away write permission would not stop root.
    test::writeFile(fixture.temporary / "file", "x");
    auto keys = nlohmann::json{{"VistagonSupportEmail", "support@norvedal.app"}};
    Feedback::Services services{.bundle = BundleInfo(keys), .alerts = fixture.alerts, .launcher = fixture.launcher};
    services.records = [&] { return fixture.records; };
    services.temporaryFolder = fixture.temporary / "file" / "below";  // cannot hold a folder
    Feedback feedback(std::move(services));
    fixture.send(feedback);
    // The first alert is the question about the log, the second reports the failure. The flow goes
    // on after it, and the link carries no note because no file was saved.
    ASSERT_EQ(fixture.alerts.shown.size(), 2u);
    EXPECT_EQ(fixture.alerts.shown[1].message, "Vistagon couldn't save the log");
    EXPECT_EQ(fixture.alerts.shown[1].informative,
              "The mail opens without it. Vistagon couldn’t write the log to the temporary folder.");
    EXPECT_TRUE(fixture.launcher.shown.empty());
    ASSERT_EQ(fixture.launcher.opened.size(), 1u);
    EXPECT_EQ(fixture.launcher.opened[0].find("saved%20the%20log"), std::string::npos);
}

TEST(FeedbackTests, OnlyTheMailProgramsOfTheTableTakeAttachments) {
    for (const char* entry : {"thunderbird.desktop", "org.gnome.Evolution.desktop", "org.kde.kmail2.desktop"})
        EXPECT_TRUE(Feedback::takesAttachment(entry)) << entry;
    // The whole desktop entry name has to match: "thunderbird" without its suffix is refused, as
    // is an empty name.
    for (const char* entry : {"mutt.desktop", "org.gnome.Geary.desktop", "", "thunderbird"})
        EXPECT_FALSE(Feedback::takesAttachment(entry)) << entry;
}

}  // namespace
}  // namespace vistagon
