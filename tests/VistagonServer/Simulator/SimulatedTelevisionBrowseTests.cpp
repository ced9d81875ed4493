// The simulated TV's own menu against our media server: browse its library down to a video and play it from there.
#include <gtest/gtest.h>

#include <filesystem>

#include "Platform/MainLoop.h"
#include "VistagonServer/Library/LibraryFolders.h"
#include "VistagonServer/Media/TrackChoices.h"
#include "VistagonServer/Server/MediaServer.h"
#include "VistagonServer/Simulator/SimulatedTelevisionXml.h"
#include "tests/VistagonServer/Simulator/SimulatedTelevisionFixture.h"
#include "tests/support/TestSupport.h"

namespace vistagon::simulator::test {
namespace {

class SimulatedTelevisionBrowsing : public SimulatedTelevisionTest {};

// Needs the media server's ContentDirectory Browse answer, which is wired in separately.
TEST_F(SimulatedTelevisionBrowsing, BrowsesOurMediaServerAndPlaysAVideoFromItsMenu) {
    const vistagon::test::TemporaryFolder folder;
    const auto root = std::filesystem::path(LibraryFolders::canonicalPath(folder.path())) / "Shows";
    // 300000 bytes are more than the 262144 the TV reads from a positioned fetch, so the byte
    // count at the end shows that limit and not the size of the file.
    vistagon::test::writeFile(root / "Episode 1.mkv", std::string(300000, 'e'));
    TrackChoices choices(folder / "TrackChoices.json");
    const auto server = server::MediaServer::configure(loop.context().get_executor(), {root}, "127.0.0.1",
                                                       freePort("127.0.0.1"), choices);
    const auto running = server.start(false);
    startTelevision();

    std::vector<SimulatedTelevision::LibraryEntry> entries = loop.await(television->browse(server.url(), "0"));
    ASSERT_FALSE(entries.empty());
    // Down the first containers until a video.
    std::optional<std::string> video;
    // Five levels at most, so a listing that never leads to a video ends in the assertion below
    // instead of looping on. If a listing holds several videos, the last one wins, because the
    // inner loop does not stop at the first.
    for (int depth = 0; depth < 5 && !video; ++depth) {
        for (const auto& entry : entries)
            if (entry.media)
                video = entry.media;
        if (!video)
            entries = loop.await(television->browse(server.url(), entries.front().id));
    }
    ASSERT_TRUE(video) << "no video in the listing";
    EXPECT_TRUE(video->starts_with(server.url())) << *video;
    EXPECT_EQ(television->actions().front(), "Browse 0");

    loop.await(television->menuPlay(*video));
    // Playing from the menu opens the file from its start. The open-ended range bytes=0- is
    // answered with 206, and the TV stops reading after 262144 bytes.
    const auto request = television->mediaRequests().back();
    EXPECT_EQ(request.range, "bytes=0-");
    EXPECT_EQ(request.status, 206);
    EXPECT_EQ(request.acceptRanges, "bytes");
    EXPECT_TRUE(request.contentFeatures.has_value());
    EXPECT_EQ(request.bytes, 262144);
    // Awaited on the loop while the folder and the track choices handed to the server still exist.
    loop.await(running->stop());
}

}  // namespace
}  // namespace vistagon::simulator::test
