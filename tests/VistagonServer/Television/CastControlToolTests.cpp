// `vistagon-dev cast <host:port> …`: a person steering a Cast receiver, here the npm castv2 package's server
// scripted as a Default Media Receiver (tests/peers/cast-receiver.mjs). Each command is a connection of its own.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/VistagonServer/DevTool.h"
#include "tests/VistagonServer/Television/CastTestReceiver.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

using Json = nlohmann::json;
using test::mediaNamespace;
using test::receiverNamespace;

// Each command is a separate run of the tool, so what carries over from one to the next, such as
// the playing media, is held by the peer.
class CastControlTool : public ::testing::Test {
protected:
    std::string address() const { return "127.0.0.1:" + std::to_string(peer.endpoint().port); }

    // Returns the JSON report that the tool prints. A failed run is recorded with both logs and
    // gives a null value, so that output which is no report is not parsed.
    Json steer(const std::vector<std::string>& command) {
        std::vector<std::string> arguments{"cast", address()};
        arguments.insert(arguments.end(), command.begin(), command.end());
        const auto result = test::runDevTool(arguments);
        EXPECT_EQ(result.exitStatus, 0) << result.standardError << peer.log();
        return result.exitStatus == 0 ? Json::parse(result.standardOutput) : Json();
    }

    test::TemporaryFolder folder;
    test::CastCertificate certificate = test::makeCastCertificate(folder.path(), "receiver");
    // The peer is destroyed before the folder that holds its own directory and the certificate,
    // because it is declared last.
    test::CastPeerReceiver peer{folder / "peer", certificate};
};

TEST_F(CastControlTool, LoadsAndSteersTheDefaultMediaReceiver) {
    ASSERT_TRUE(peer.ready());
    auto report = steer({"status"});
    // Before anything is loaded there is no media session, so the report has a null entry here
    // while the volume is already known.
    EXPECT_EQ(report["media"], nullptr);
    EXPECT_EQ(report["volume"], (Json{{"level", 0.5}, {"muted", false}}));

    // The escaped spaces must come back unchanged in the report: the URL is neither decoded nor
    // escaped a second time.
    const std::string url = "http://127.0.0.1:9/cast/3/Harbour%20at%20Dusk.mkv";
    report = steer({"load", url, "--title", "Harbour at Dusk", "--at", "0:00:30"});
    EXPECT_EQ(report["state"], "PLAYING");
    EXPECT_EQ(report["mediaURL"], url);
    EXPECT_EQ(report["positionSeconds"], 30);
    EXPECT_EQ(report["media"]["playerState"], "PLAYING");

    report = steer({"pause"});
    EXPECT_EQ(report["state"], "PAUSED_PLAYBACK");
    // Minutes and seconds are enough: 1:05 is 65 seconds. Seeking while paused keeps the pause.
    report = steer({"seek", "1:05"});
    EXPECT_EQ(report["positionSeconds"], 65);
    EXPECT_EQ(report["state"], "PAUSED_PLAYBACK");
    report = steer({"resume"});
    EXPECT_EQ(report["state"], "PLAYING");
    // The command takes a percentage and the receiver a fraction, so 35 becomes 0.35.
    report = steer({"volume", "35"});
    EXPECT_EQ(report["volume"]["level"], 0.35);
    report = steer({"stop"});
    EXPECT_EQ(report["state"], "STOPPED");
    EXPECT_EQ(report["media"]["playerState"], "IDLE");

    // Launched once; every later connection joined the running player and steered its one media session.
    const auto receiver = peer.heard(receiverNamespace);
    EXPECT_EQ(std::count_if(receiver.begin(), receiver.end(), [](const Json& p) { return p["type"] == "LAUNCH"; }), 1)
        << peer.log();
    std::vector<std::string> commands;
    for (const auto& payload : peer.heard(mediaNamespace)) {
        // Status queries are left out so that the list holds only the messages that change
        // something.
        if (payload["type"] == "GET_STATUS")
            continue;
        commands.push_back(payload["type"]);
        // LOAD is what creates the media session, so it cannot name one yet; each later command
        // must carry the id 1 of that session.
        if (payload["type"] != "LOAD") {
            EXPECT_EQ(payload["mediaSessionId"], 1) << payload;
        } else {
            EXPECT_EQ(payload["media"]["contentType"], "video/x-matroska");
            EXPECT_EQ(payload["media"]["metadata"]["title"], "Harbour at Dusk");
            EXPECT_EQ(payload["currentTime"], 30);
        }
    }
    // The resume command goes out as PLAY. The volume command is missing because it does not
    // travel in the media namespace.
    EXPECT_EQ(commands, (std::vector<std::string>{"LOAD", "PAUSE", "SEEK", "PLAY", "STOP"}));

    // The receiver's key was remembered under its address on first use; forgetting it works once.
    EXPECT_EQ(test::runDevTool({"cast", "forget", address()}).standardOutput, "{\"forgotten\":true}\n");
    EXPECT_EQ(test::runDevTool({"cast", "forget", address()}).standardOutput, "{\"forgotten\":false}\n");
}

TEST_F(CastControlTool, RefusesBadCommandsBeforeConnecting) {
    ASSERT_TRUE(peer.ready());
    // Each of these must end with status 64 and the usage text. Ports 0 and 65536 lie just outside
    // the valid range, 4.2 is not a whole percentage, and the last two have an unclosed bracket
    // and an empty host.
    const std::vector<std::vector<std::string>> refused = {
        {"cast"},
        {"cast", address()},
        {"cast", address(), "rewind"},
        {"cast", address(), "status", "now"},
        {"cast", address(), "volume"},
        {"cast", address(), "volume", "-3"},
        {"cast", address(), "volume", "4.2"},
        {"cast", address(), "seek", "soon"},
        {"cast", address(), "load"},
        {"cast", address(), "load", "http://127.0.0.1:9/a.mp4", "--at"},
        {"cast", address(), "load", "http://127.0.0.1:9/a.mp4", "--speed", "2"},
        {"cast", "127.0.0.1:0", "status"},
        {"cast", "127.0.0.1:65536", "status"},
        {"cast", "[::1", "status"},
        {"cast", ":8009", "status"},
    };
    for (const auto& arguments : refused) {
        const auto result = test::runDevTool(arguments);
        EXPECT_EQ(result.exitStatus, 64) << testing::PrintToString(arguments);
        EXPECT_TRUE(result.standardError.starts_with("Usage: vistagon-dev cast")) << result.standardError;
    }
    // The peer was ready all along, so its empty record shows that the commands were refused
    // before a message was sent.
    EXPECT_TRUE(peer.heard().empty()) << peer.log();

    // Nobody listens on the closed port: the sentence for a person, no report.
    const auto nobody = test::runDevTool({"cast", "127.0.0.1:9", "status"});
    // The command is well formed here, so the status is 1 and not the 64 of a usage error, and
    // standard output stays empty for anyone reading it as JSON.
    EXPECT_EQ(nobody.exitStatus, 1);
    EXPECT_TRUE(nobody.standardOutput.empty());
    EXPECT_EQ(nobody.standardError,
              "Vistagon couldn't connect to the Cast device. Check that it is on and on this network.\n");
}

}  // namespace
}  // namespace vistagon
