// Library sharing switched through the model on a private network: a UPnP control point finds and browses the shared
// folders, and switching it off leaves nothing listening or announcing.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "VistagonServer/Server/MediaServer.h"
#include "VistagonServer/Server/MediaServerConfiguration.h"
#include "tests/Vistagon/Core/ModelPeerFixture.h"
#include "tests/support/Commands.h"
#include "tests/support/ExternalTools.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;

class ModelSharingPeers : public test::ModelPeerTest {};

TEST_F(ModelSharingPeers, SharingOnPublishesTheStoredFoldersAndOffLeavesNothingListening) {
    if (!inside())
        return;
    ASSERT_TRUE(test::haveProgram("gssdp-discover")) << "gssdp-discover (gupnp-tools) is not installed";
    makeModel();
    // One second of 64x48 video is enough, as the clip is only looked up by its title and never
    // played.
    const auto clip = test::ffmpegFixture(
        "peer-clip.mp4", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=5", "-t", "1", "-pix_fmt", "yuv420p"});
    std::filesystem::create_directories(library / "Films");
    std::filesystem::copy_file(clip, library / "Films" / "Clip.mp4");
    // setLibrarySharing is told only on or off, so the folder has to be in the settings before
    // sharing starts.
    defaults->setString(LibraryFolders::storageKey, LibraryFolders::json({library}));
    const std::string location = std::string("Location: http://") + ownAddress + ":8200/";

    run(model->setLibrarySharing(true));
    // This copy keeps the server object alive after the model lets go of it, so that stopped() can
    // still be asked at the end.
    const auto shared = onMain([this] { return model->running.get(); });
    ASSERT_TRUE(shared);
    EXPECT_TRUE(shared->advertisesLibrary());
    EXPECT_NE(discovered().find(location), std::string::npos);
    const auto script = test::sourceFolder() / "tests/peers/gupnp-browse.py";
    const auto browsed =
        test::runCommand({"/usr/bin/python3", script.string(), ownInterface, shared->server().uuid(), "Films", "Clip"});
    // Asserted before the parsing, since output that is not JSON would throw there and hide the
    // script's own error text.
    ASSERT_EQ(browsed.exitStatus, 0) << browsed.standardError << browsed.standardOutput;
    const auto seen = nlohmann::json::parse(browsed.standardOutput);
    // Titles are the folder's name and the file's name without its extension: Films/Clip.mp4 is
    // listed as "Films" and then "Clip".
    EXPECT_EQ(seen["top"]["entries"][0]["title"], "Films");
    EXPECT_EQ(seen["item"][0]["title"], "Clip");

    run(model->setLibrarySharing(false));
    EXPECT_FALSE(onMain([this] { return model->running.get(); }));
    EXPECT_TRUE(shared->stopped());
    // An empty running field alone would not prove this: port 8200 must refuse connections, and a
    // new discovery must no longer list the address.
    EXPECT_FALSE(server::MediaServerConfiguration::acceptsConnections(ownAddress, 8200, 1s));
    EXPECT_EQ(discovered().find(location), std::string::npos);
}

}  // namespace
}  // namespace vistagon
