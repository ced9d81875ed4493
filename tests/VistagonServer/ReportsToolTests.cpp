/*
 * Runs the developer tool's reports commands and checks the exit status and the text they print.
 * Crash reports are laid out as files in a temporary data folder that the tool finds through
 * XDG_DATA_HOME; the playback and update checks take their input from the command line.
 */
#include <gtest/gtest.h>

#include "Platform/JsonCoding.h"
#include "tests/VistagonServer/DevTool.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

TEST(ReportsToolTests, ShowsWaitingCrashReportsScrubbedAndLeavesThemForTheApplication) {
    test::TemporaryFolder data;
    test::ScopedEnvironment dataHome("XDG_DATA_HOME", data.path().string());
    const auto home = std::string(std::getenv("HOME"));
    // The frame address 0x1010 lies in the mapping 1000-2000, so the frame is given that mapping's
    // file as its package, with the home folder shortened to ~.
    test::writeFile(data / "Vistagon" / "Crashes" / "a.crash",
                    "VistagonCrash 1\nsignal 11\nframe 0x1010\nmaps\n1000-2000 r-xp 0 0:0 1 " + home
                        + "/Apps/b\n\nend\n");
    // This one lacks the closing "end" line, so it is passed over: two files give one event.
    test::writeFile(data / "Vistagon" / "Crashes" / "cut.crash", "VistagonCrash 1\nsignal 11\n");
    const auto result = test::runDevTool({"reports", "crash"});
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    const auto events = JsonCoding::decode(result.standardOutput);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["level"], "fatal");
    EXPECT_EQ(events[0]["exception"]["values"][0]["stacktrace"]["frames"][0]["package"], "~/Apps/b");
    EXPECT_FALSE(events[0].contains("server_name"));
    EXPECT_TRUE(std::filesystem::exists(data / "Vistagon" / "Crashes" / "a.crash")) << "nothing is taken";
}

TEST(ReportsToolTests, ShowsAPlaybackReportSignalsAndTheFeedsVerdict) {
    // What follows the last dot is part of a title and no known extension. It must come out as
    // "other", so that no piece of the file's name gets into the report.
    const auto playback = test::runDevTool({"reports", "playback", "--file", "/m/Letter to Dr.Sm ith"});
    ASSERT_EQ(playback.exitStatus, 0) << playback.standardError;
    const auto event = JsonCoding::decode(playback.standardOutput);
    EXPECT_EQ(event["tags"]["media.type"], "other");
    EXPECT_EQ(event["tags"]["tv.model"], "unknown");
    EXPECT_EQ(event["fingerprint"].size(), 6u);

    const auto plain = test::runDevTool({"reports", "check-updates", "http://127.0.0.1:9/feed.json"});
    EXPECT_EQ(plain.standardOutput, "rejected: the feed is not an https URL\n");
    EXPECT_EQ(test::runDevTool({"reports", "nothing"}).exitStatus, 64);
}

}  // namespace
}  // namespace vistagon
