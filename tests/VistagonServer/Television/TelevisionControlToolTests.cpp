// `vistagon-dev tv <description-url> …`: a person steering a TV, here the simulated one on loopback.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/VistagonServer/DevTool.h"
#include "tests/VistagonServer/Simulator/SimulatedTelevisionFixture.h"

namespace vistagon::simulator::test {
namespace {

using Json = nlohmann::json;

// Runs the command-line tool against the fixture's simulated television, so one test passes
// through argument parsing, the requests and the JSON printed at the end.
class TelevisionControlTool : public SimulatedTelevisionTest {
protected:
    Json steer(const std::vector<std::string>& command) {
        // Puts the tool's own words and the description URL first, so steer({"volume", "35"}) runs
        // "tv <url> volume 35".
        std::vector<std::string> arguments{"tv", television->descriptionURL()};
        arguments.insert(arguments.end(), command.begin(), command.end());
        const auto result = vistagon::test::runDevTool(arguments);
        // This check does not stop the helper: after a failed run the parse below still happens,
        // and throws if nothing was printed.
        EXPECT_EQ(result.exitStatus, 0) << result.standardError;
        return Json::parse(result.standardOutput);
    }
};

TEST_F(TelevisionControlTool, SteersAndReportsTheTelevision) {
    startTelevision();
    media.serve("movie.mkv", {std::string(1000, 'm')});
    auto state = steer({"state"});
    EXPECT_EQ(state["state"], "NO_MEDIA_PRESENT");
    EXPECT_EQ(state["volume"], 20);
    EXPECT_EQ(state["name"], "[TV] Living Room");

    EXPECT_EQ(steer({"volume", "35"})["volume"], 35);
    EXPECT_EQ(steer({"mute", "1"})["muted"], true);
    EXPECT_EQ(steer({"mute", "0"})["muted"], false);

    // Media is loaded by direct SOAP, because resume needs a URI and the television starts with
    // none. The metadata gives a length of 100 seconds, so the seek to 65 below stays within it.
    ASSERT_EQ(soap(*television, "SetAVTransportURI",
                   uriArguments(media.url("movie.mkv"), videoMetadata(media.url("movie.mkv"), "0:01:40")))
                  .status,
              200);
    EXPECT_EQ(steer({"resume"})["state"], "PLAYING");
    EXPECT_EQ(steer({"pause"})["state"], "PAUSED_PLAYBACK");
    // Minutes and seconds go in and plain seconds come back: 1:05 is 60 + 5 = 65.
    state = steer({"seek", "1:05"});
    EXPECT_EQ(state["position"], 65);
    EXPECT_EQ(state["mediaURL"], media.url("movie.mkv"));
    EXPECT_EQ(steer({"stop"})["state"], "STOPPED");
}

TEST_F(TelevisionControlTool, RefusesBadCommandsBeforeAskingAnything) {
    startTelevision();
    const std::vector<std::vector<std::string>> refused = {
        {"tv"},
        {"tv", television->descriptionURL()},
        {"tv", television->descriptionURL(), "volume"},
        {"tv", television->descriptionURL(), "volume", "4.2"},
        {"tv", television->descriptionURL(), "mute", "2"},
        {"tv", television->descriptionURL(), "seek", "-1"},
        {"tv", television->descriptionURL(), "rewind"},
        {"tv", television->descriptionURL(), "pause", "now"},
    };
    for (const auto& arguments : refused)
        EXPECT_EQ(vistagon::test::runDevTool(arguments).exitStatus, 64) << arguments.back();
    // An exit status alone would not show when the refusal came; the empty action list shows that
    // none of these runs steered the television.
    EXPECT_TRUE(television->actions().empty());

    // A well-formed command whose address does not answer exits with 1, apart from the 64 for bad
    // usage.
    const auto nobody = vistagon::test::runDevTool({"tv", "http://127.0.0.1:9/description.xml", "state"});
    EXPECT_EQ(nobody.exitStatus, 1);
    EXPECT_EQ(nobody.standardError,
              "No UPnP playback service found at that address. Check that the TV is on.\n"
              "Give “tv” a TV’s description URL, the “descriptionURL” that “vistagon-dev tv discover” prints, not "
              "its control URL.\n");
}

}  // namespace
}  // namespace vistagon::simulator::test
