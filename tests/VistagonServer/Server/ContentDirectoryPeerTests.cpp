// The media server browsed by a control point that is not ours: GUPnP, driven from Python, inside a private
// network namespace (SSDP multicasts).
#include <gtest/gtest.h>

#include <fstream>
#include <iomanip>
#include <sstream>

#include <nlohmann/json.hpp>

#include "VistagonServer/Library/LibraryFolders.h"
#include "VistagonServer/Media/TrackChoices.h"
#include "VistagonServer/Server/MediaServer.h"
#include "tests/support/Commands.h"
#include "tests/support/ExternalTools.h"
#include "tests/support/LoopThread.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/TestSupport.h"

namespace vistagon::server {
namespace {

class ContentDirectoryPeer : public test::PrivateNetworkTest {};

// Tried in a separate interpreter, where a missing binding or version ends in a non-zero exit
// status. The versions have to be required before the import to take effect.
bool gupnpImports() {
    return test::runCommand({"/usr/bin/python3", "-c",
                             "import gi; gi.require_version('GUPnP', '1.6'); gi.require_version('GUPnPAV', '1.0'); "
                             "from gi.repository import GUPnP, GUPnPAV"})
               .exitStatus
           == 0;
}

// Gives two lowercase digits per byte, so 0x0a becomes "0a". A file shorter than count yields just
// the bytes it has.
std::string hexOfFirstBytes(const std::filesystem::path& file, std::size_t count) {
    const auto bytes = test::readFile(file).substr(0, count);
    std::ostringstream hex;
    // Read as unsigned, because a negative char would widen to int and print as eight digits. The
    // width is set again for each byte since it applies to one output only.
    for (const unsigned char byte : bytes)
        hex << std::hex << std::setw(2) << std::setfill('0') << static_cast<int>(byte);
    return hex.str();
}

TEST_F(ContentDirectoryPeer, GupnpFindsBrowsesAndFetchesAVideo) {
    // The body below runs only within the private namespace.
    if (!inside())
        return;
    if (!gupnpImports())
        FAIL() << "GUPnP's Python bindings (python3-gi, gir1.2-gupnp-1.6, gir1.2-gupnp-av-1.0) are missing";
    const test::TemporaryFolder folder;
    const auto root = std::filesystem::path(LibraryFolders::canonicalPath(folder.path())) / "Library";
    const auto clip = test::ffmpegFixture(
        "peer-clip.mp4", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=5", "-t", "1", "-pix_fmt", "yuv420p"});
    // The ampersand must survive the escaping in the XML answers, as the script looks the folder
    // up by this name.
    std::filesystem::create_directories(root / "Films & Shows");
    std::filesystem::copy_file(clip, root / "Films & Shows" / "Clip.mp4");
    // Its content is no video, yet it is expected in the listing, so browsing cannot depend on
    // reading the file.
    test::writeFile(root / "Top.mkv", "not really a video");
    TrackChoices choices(folder / "TrackChoices.json");

    test::LoopThread loop;
    // A fixed port cannot clash with the host's, as the namespace has ports of its own.
    const auto server = MediaServer::configure(loop.executor(), {root}, "127.0.0.1", 8200, choices);
    const auto running = server.start(true);
    const auto script = test::sourceFolder() / "tests/peers/gupnp-browse.py";
    const auto result =
        test::runCommand({"/usr/bin/python3", script.string(), "lo", server.uuid(), "Films & Shows", "Clip"});
    // Stopped before the first assertion on the result, because a failed ASSERT returns at once
    // and would skip this.
    loop.await(running->stop());
    ASSERT_EQ(result.exitStatus, 0) << result.standardError << result.standardOutput;

    const auto seen = nlohmann::json::parse(result.standardOutput);
    EXPECT_EQ(seen["device"]["friendlyName"], "Vistagon");
    ASSERT_EQ(seen["root"].size(), 1U);
    EXPECT_EQ(seen["root"][0]["id"], "0");
    EXPECT_EQ(seen["root"][0]["title"], "Vistagon");
    EXPECT_EQ(seen["root"][0]["childCount"], 2);
    EXPECT_EQ(seen["top"]["total"], 2);
    // The size is asserted before indexing, since operator[] on a constant JSON array does not
    // check its bounds.
    ASSERT_EQ(seen["top"]["entries"].size(), 2U);
    // The folder comes first and the loose file second; together they are the root's two children.
    EXPECT_EQ(seen["top"]["entries"][0]["class"], "object.container.storageFolder");
    EXPECT_EQ(seen["top"]["entries"][1]["title"], "Top");

    ASSERT_EQ(seen["item"].size(), 1U);
    const auto& item = seen["item"][0];
    EXPECT_EQ(item["class"], "object.item.videoItem");
    EXPECT_EQ(item["parentID"], seen["top"]["entries"][0]["id"]);
    ASSERT_EQ(item["resources"].size(), 1U);
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(clip));
    // The identifier is taken from the answer, so the test does not depend on how the server
    // numbers its videos.
    EXPECT_EQ(item["resources"][0]["uri"], server.url() + "/video/" + item["id"].get<std::string>());
    EXPECT_EQ(item["resources"][0]["mime"], "video/mp4");
    EXPECT_EQ(item["resources"][0]["protocol"], "http-get");
    EXPECT_EQ(item["resources"][0]["size"], size);
    // The item fetched by itself must equal the one in its folder's listing, field for field.
    EXPECT_EQ(seen["folder"]["entries"][0], item);

    EXPECT_EQ(seen["fetched"]["status"], 206);
    // Both ends of a range count, so 0-3 is four bytes; the number after the slash is the whole
    // file's size.
    EXPECT_EQ(seen["fetched"]["contentRange"], "bytes 0-3/" + std::to_string(size));
    // Compared as hex digits, since raw bytes need not be valid text in JSON.
    EXPECT_EQ(seen["fetched"]["body"], hexOfFirstBytes(clip, 4));
}

}  // namespace
}  // namespace vistagon::server
