// The media server's Cast HLS stream played by real players: hls.js in headless Chromium, as a Cast receiver's web
// player plays it, and mpv.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Platform/Paths.h"
#include "VistagonServer/Media/TrackChoices.h"
#include "VistagonServer/Server/MediaServer.h"
#include "tests/VistagonServer/Conversion/CastFixtures.h"
#include "tests/support/Commands.h"
#include "tests/support/ExternalTools.h"
#include "tests/support/LoopThread.h"
#include "tests/support/TestSupport.h"

namespace vistagon::server {
namespace {

namespace fs = std::filesystem;

// A library of one 21 s H.264 film with a sibling subtitle file, served by a started media server.
class CastPeersTest : public testing::Test {
protected:
    // The film and its subtitles are in place before the server starts. Both files share the stem
    // Film, which pairs them.
    CastPeersTest() {
        const auto root = fs::path(Paths::canonicalPath(folder.path())) / "Films";
        fs::create_directories(root);
        fs::copy_file(test::castKeyframedClip(), root / "Film.mkv");
        // Two cues, the count the Chromium test expects back from the text track.
        test::writeFile(root / "Film.srt", "1\n00:00:01,000 --> 00:00:04,000\nHello\n\n2\n00:00:11,000 --> "
                                           "00:00:14,000\nAgain\n");
        running = MediaServer::configure(loop.executor(), {root}, "127.0.0.1", test::unusedLoopbackPort(), choices)
                      .start(false);
    }
    // Waits for the stop while the loop thread still runs, since members are destroyed only after
    // this body.
    ~CastPeersTest() override { loop.await(running->stop()); }

    std::string url(const std::string& path) const { return running->server().url() + path; }

    test::TemporaryFolder folder;
    // Declared after the folder that holds its file and before the server that is given it, so it
    // is destroyed after the server handle and before the folder.
    TrackChoices choices{folder / "TrackChoices.json"};
    test::LoopThread loop;
    std::shared_ptr<StartedMediaServer> running;
};

TEST_F(CastPeersTest, HlsJsInChromiumPlaysPastTenSecondsWithSubtitles) {
    // A missing tool fails the test instead of skipping it, so an incomplete setup cannot pass
    // unnoticed.
    ASSERT_TRUE(test::haveProgram("node")) << "node is missing: run scripts/install-dependencies";
    ASSERT_TRUE(fs::exists("/usr/bin/chromium")) << "chromium is missing: run scripts/install-dependencies";
    const auto source = test::sourceFolder();
    ASSERT_TRUE(fs::exists(source / "node_modules/hls.js")) << "run npm ci in " << source;
    // The script gets the playlist, the subtitles and the number of seconds to reach, and prints
    // its findings as JSON on standard output.
    const auto result = test::runCommand({"node", (source / "tests/peers/hls-play.mjs").string(),
                                          url("/cast/1/index.m3u8"), url("/cast/1/subtitles.vtt"), "10"});
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    const auto report = nlohmann::json::parse(result.standardOutput);
    // Debian's Chromium decodes H.264; without that nothing below could play.
    EXPECT_TRUE(report.at("h264").get<bool>()) << report;
    EXPECT_EQ(report.at("levels"), 1) << report;
    // The film is cut about every 6 s, so getting beyond 10 s takes more than the first segment.
    EXPECT_GT(report.at("currentTime").get<double>(), 10) << report;
    EXPECT_TRUE(report.at("mediaError").is_null()) << report;
    EXPECT_EQ(report.at("subtitles"), "loaded") << report;
    EXPECT_EQ(report.at("textTracks").at(0).at("cues"), 2) << report;
}

TEST_F(CastPeersTest, MpvPlaysThePlaylistToItsEnd) {
    ASSERT_TRUE(test::haveProgram("mpv")) << "mpv is missing: run scripts/install-dependencies";
    // With null outputs and --untimed, mpv need not keep to real time. The empty status message
    // keeps progress lines out of the text searched below, and --no-config shuts out the user's
    // own settings.
    const auto result =
        test::runCommand({"mpv", "--no-config", "--vo=null", "--ao=null", "--untimed",
                          "--term-status-msg=", "--term-playing-msg=duration=${duration}", url("/cast/1/index.m3u8")});
    // Joined so that the searches do not depend on which stream mpv writes a message to.
    const auto output = result.standardOutput + result.standardError;
    ASSERT_EQ(result.exitStatus, 0) << output;
    EXPECT_NE(output.find("duration=00:00:21"), std::string::npos) << output;
    // The reason is checked too, because the exit status alone does not say that playback reached
    // the end.
    EXPECT_NE(output.find("Exiting... (End of file)"), std::string::npos) << output;
}

}  // namespace
}  // namespace vistagon::server
