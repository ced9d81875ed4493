// The simulated TV against programs not written by us: a GUPnP control point drives it, gssdp-discover finds it, and
// it fetches from minidlna. Everything that multicasts runs in a private network namespace.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <sstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <nlohmann/json.hpp>

#include "Platform/ChildProcess.h"
#include "Platform/Clock.h"
#include "Platform/XmlText.h"
#include "VistagonServer/Simulator/SimulatedTelevisionXml.h"
#include "tests/VistagonServer/Simulator/SimulatedTelevisionFixture.h"
#include "tests/support/Commands.h"
#include "tests/support/ExternalTools.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/TestSupport.h"

namespace vistagon::simulator::test {
namespace {

using namespace std::chrono_literals;

// Runs the TV on the real clock, since the peers are separate programs that cannot follow a test
// clock. `loop` is declared before `television` and so outlives it. Tests return early when
// inside() is false, which leaves `television` null and TearDown with nothing to stop.
class SimulatedTelevisionWithPeers : public vistagon::test::PrivateNetworkTest {
protected:
    void TearDown() override {
        if (television)
            loop.await(television->stop());
    }

    // A TV on the real clock, announcing itself over SSDP when asked.
    void startTelevision(bool advertises = true) {
        SimulatedTelevision::Settings settings;
        settings.name = "Peer Room";
        settings.model = "UE55TU7000";
        settings.udn = "uuid:5a6e5f2c-0000-4000-8000-0000000000c3";
        settings.host = "127.0.0.1";
        settings.advertises = advertises;
        settings.speed = 1;
        settings.defaultDuration = 3600;
        television = SimulatedTelevision::start(loop.context().get_executor(), SystemClock::shared(), settings);
    }

    TelevisionLoop loop;
    std::shared_ptr<SimulatedTelevision> television;
};

// Parsing with exceptions off turns a malformed line into a discarded value instead of throwing.
// Such a line still takes its place in the result, so the positions of later steps do not shift.
std::vector<nlohmann::json> jsonLines(const std::string& text) {
    std::vector<nlohmann::json> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        if (!line.empty())
            lines.push_back(nlohmann::json::parse(line, nullptr, false));
    return lines;
}

TEST_F(SimulatedTelevisionWithPeers, AGUPnPControlPointDrivesIt) {
    if (!inside())
        return;
    MediaStandIn media;
    // The size makes the seek easy to check: a tenth of the 00:10:00 duration is 00:01:00, and a
    // tenth of 100000 bytes is offset 10000, the range expected at the end.
    media.serve("clip.mkv", {std::string(100000, 'c')});
    startTelevision();
    const auto script = vistagon::test::sourceFolder() / "tests/VistagonServer/Simulator/gupnp_control_point.py";
    // Blocks this thread until the script exits. The TV keeps answering because it runs on the
    // loop's thread.
    const auto result = vistagon::test::runCommand(
        {"/usr/bin/python3", script.string(), "lo", television->descriptionURL(), media.url("clip.mkv")});
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    const auto lines = jsonLines(result.standardOutput);
    // Has to stop the test on a mismatch, because the checks below index up to lines[10].
    ASSERT_EQ(lines.size(), 11u) << result.standardOutput << result.standardError;
    EXPECT_EQ(lines[0]["name"], "[TV] Peer Room");
    EXPECT_TRUE(lines[0]["control"].get<std::string>().ends_with("/upnp/control/AVTransport1"));
    const std::vector<std::string> steps = {"found",    "SetAVTransportURI", "Play", "Seek", "GetPositionInfo",
                                            "Pause",    "GetTransportInfo",  "Seek", "Stop", "GetTransportInfo",
                                            "GetVolume"};
    for (std::size_t index = 0; index < steps.size(); ++index)
        EXPECT_EQ(lines[index]["step"], steps[index]) << lines[index].dump();
    // Leaves out 0, which reports discovery and not an action, and 7, the Seek that must be
    // refused.
    for (const std::size_t accepted : {1, 2, 3, 4, 5, 6, 8, 9, 10})
        EXPECT_FALSE(lines[accepted].contains("error")) << lines[accepted].dump();
    EXPECT_EQ(lines[4]["result"]["TrackDuration"], "00:10:00");
    EXPECT_EQ(lines[4]["result"]["TrackURI"], media.url("clip.mkv"));
    // Compares text, which orders times correctly because the fields are zero-padded to a fixed
    // width. The real clock moves on after the seek, so the position may be later than the target.
    EXPECT_GE(lines[4]["result"]["RelTime"].get<std::string>(), "00:01:00");
    EXPECT_EQ(lines[6]["result"]["CurrentTransportState"], "PAUSED_PLAYBACK");
    EXPECT_EQ(lines[7]["code"], 711) << lines[7].dump();  // beyond the end
    EXPECT_EQ(lines[9]["result"]["CurrentTransportState"], "STOPPED");
    EXPECT_EQ(lines[10]["result"]["CurrentVolume"], "20");
    // The refused Seek is listed too: the TV records the actions it receives, not just those it
    // accepts.
    EXPECT_EQ(television->actions(),
              (std::vector<std::string>{"SetAVTransportURI", "Play", "Seek", "GetPositionInfo", "Pause",
                                        "GetTransportInfo", "Seek", "Stop", "GetTransportInfo", "GetVolume"}));
    // Two fetches for the whole run, so the refused Seek caused none. The size check also guards
    // the index below.
    ASSERT_EQ(television->mediaRequests().size(), 2u);
    EXPECT_EQ(television->mediaRequests()[1].range, "bytes=10000-");
}

TEST_F(SimulatedTelevisionWithPeers, GssdpDiscoverSeesItsServerText) {
    if (!inside())
        return;
    if (!vistagon::test::haveProgram("gssdp-discover"))
        FAIL() << "gssdp-discover (gupnp-tools) is not installed";
    startTelevision();
    // This blocks for the search time, so the TV must already be started and answering on its own
    // thread.
    const auto result = vistagon::test::runCommand(
        {"gssdp-discover", "-i", "lo", "--timeout=3", "--target=urn:schemas-upnp-org:device:MediaRenderer:1"});
    EXPECT_NE(result.standardOutput.find(television->descriptionURL()), std::string::npos) << result.standardOutput;
    EXPECT_NE(result.standardOutput.find("urn:schemas-upnp-org:device:MediaRenderer:1"), std::string::npos);
    // Sends a search by hand and prints the raw reply, so that its SERVER header can be read. The
    // doubled backslashes leave \r\n for Python to interpret inside its bytes literal, while each
    // plain \n ends a line of the script. Without a reply in 5 seconds recv raises, standard
    // output stays empty and the check fails with Python's error shown.
    const auto withServer = vistagon::test::runCommand(
        {"/usr/bin/python3", "-c",
         "import socket,sys\n"
         "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
         "s.settimeout(5)\n"
         "s.sendto(b'M-SEARCH * HTTP/1.1\\r\\nHOST: 239.255.255.250:1900\\r\\nMAN: \"ssdp:discover\"\\r\\nMX: 1\\r\\n"
         "ST: urn:schemas-upnp-org:service:AVTransport:1\\r\\n\\r\\n',('239.255.255.250',1900))\n"
         "print(s.recv(4096).decode())\n"});
    EXPECT_NE(withServer.standardOutput.find("SERVER: SHP, UPnP/1.0, Samsung UPnP SDK/1.0"), std::string::npos)
        << withServer.standardOutput << withServer.standardError;
}

// minidlna on loopback of the private namespace, with its own configuration and database.
class Minidlna {
public:
    // The media folder must be filled before this runs: inotify=no turns off watching for later
    // changes. "V," limits the folder to video. The configuration and the database folder are
    // written before the process starts, since it reads them on startup.
    explicit Minidlna(const std::filesystem::path& media) {
        const auto configuration = folder_ / "minidlna.conf";
        std::filesystem::create_directories(folder_ / "db");
        vistagon::test::writeFile(configuration, "media_dir=V," + media.string()
                                                     + "\ndb_dir=" + (folder_ / "db").string()
                                                     + "\nlog_dir=" + (folder_ / "db").string()
                                                     + "\nnetwork_interface=lo\nport=8200\nfriendly_name=Peer\n"
                                                       "inotify=no\n");
        ChildProcessOptions options;
        options.pipeOutput = false;
        process_.emplace(loop_.get_executor(), SystemClock::shared(), "/usr/sbin/minidlnad",
                         std::vector<std::string>{"-f", configuration.string(), "-P", (folder_ / "pid").string(), "-S"},
                         options);
    }
    // loop_ is not run before this point, so the wait for the exit makes progress just here.
    // run_for returns as soon as the process is reaped, and after 10 seconds at the latest, so a
    // hanging server cannot block the tests for good.
    ~Minidlna() {
        process_->requestTermination();
        boost::asio::co_spawn(loop_, process_->wait(), boost::asio::detached);
        loop_.run_for(10s);
    }

private:
    // Declared first and so removed last, after the process that keeps its database and pid file
    // here is gone.
    vistagon::test::TemporaryFolder folder_;
    boost::asio::io_context loop_;
    std::optional<ChildProcess> process_;
};

// The link of the first video minidlna lists under its folder view.
std::optional<std::string> minidlnaVideoLink() {
    // Meant to be polled: a failed connection gives nothing instead of an exception, so the caller
    // can simply try again until the server is up and has listed the clip.
    HttpHeaders headers;
    headers.set("SOAPAction", "\"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\"");
    headers.set("Content-Type", "text/xml; charset=utf-8");
    const std::string body =
        "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><u:Browse "
        "xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\"><ObjectID>64</ObjectID><BrowseFlag>"
        "BrowseDirectChildren</BrowseFlag><Filter>*</Filter><StartingIndex>0</StartingIndex><RequestedCount>0"
        "</RequestedCount><SortCriteria></SortCriteria></u:Browse></s:Body></s:Envelope>";
    try {
        const auto response =
            vistagon::test::sendHttp(HttpClientRequest::post("http://127.0.0.1:8200/ctl/ContentDir", headers, body));
        // Two parses are needed, because Browse returns its listing as escaped text inside the
        // Result element. The first unpacks the SOAP envelope, the second reads the DIDL-Lite
        // found there, whose `res` element holds the link.
        const auto envelope = parseXml(response.body);
        const auto result = xmlValue("Result", envelope.get());
        const auto listing = result ? parseXml(*result) : nullptr;
        return xmlValue("res", listing.get());
    } catch (const std::exception&) {
        return std::nullopt;  // not listening yet
    }
}

TEST_F(SimulatedTelevisionWithPeers, FetchesAVideoFromMinidlnaWithItsDlnaHeadersAndRanges) {
    if (!inside())
        return;
    if (!std::filesystem::exists("/usr/sbin/minidlnad"))
        FAIL() << "minidlna is not installed";
    // Two seconds of generated picture and sound, in a real container so that minidlna accepts it
    // as video.
    const auto clip = vistagon::test::ffmpegFixture(
        "peer-clip.mkv", {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10", "-f", "lavfi", "-i",
                          "sine=frequency=440:sample_rate=8000", "-t", "2", "-c:v", "mpeg4", "-c:a", "aac"});
    const vistagon::test::TemporaryFolder media;
    // Must come before the server starts, as it scans the folder then and does not watch it
    // afterwards.
    std::filesystem::copy_file(clip, media.path() / "clip.mkv");
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(clip));
    Minidlna peer(media.path());
    std::optional<std::string> link;
    ASSERT_TRUE(eventually([&] {
        link = minidlnaVideoLink();
        return link.has_value();
    })) << "minidlna did not list the clip";

    // No announcements are needed, because the requests below go straight to the TV's own address.
    startTelevision(false);
    // Claims 10 seconds although the clip lasts 2. The seek to 0:00:05 is then half of the stated
    // duration and should land on half of the file's bytes.
    const auto metadata = videoMetadata(*link, "0:00:10");
    ASSERT_EQ(soap(*television, "SetAVTransportURI", uriArguments(*link, metadata)).status, 200);
    ASSERT_EQ(soap(*television, "Play").status, 200);
    ASSERT_EQ(soap(*television, "Seek", "<Unit>REL_TIME</Unit><Target>0:00:05</Target>").status, 200);
    // Starts the same link from the TV's own menu instead of over SOAP. Waiting for it here puts
    // the third request in the list before it is read.
    loop.await(television->menuPlay(*link));

    const auto requests = television->mediaRequests();
    ASSERT_EQ(requests.size(), 3u);
    // Even the fetches of the whole file must be answered with 206, because the TV asks for them
    // as "bytes=0-". The total after the slash in Content-Range is the full file size, whatever
    // the starting offset.
    for (const auto& request : requests) {
        SCOPED_TRACE(request.range.value_or("whole"));
        EXPECT_EQ(request.url, *link);
        EXPECT_EQ(request.status, 206);
        ASSERT_TRUE(request.contentType);
        EXPECT_TRUE(request.contentType->starts_with("video/")) << *request.contentType;
        EXPECT_EQ(request.acceptRanges, "bytes");
        ASSERT_TRUE(request.contentFeatures);
        EXPECT_NE(request.contentFeatures->find("DLNA.ORG_OP=01"), std::string::npos);
        ASSERT_TRUE(request.contentRange);
        EXPECT_TRUE(request.contentRange->ends_with("/" + std::to_string(size)));
    }
    EXPECT_EQ(requests[0].range, "bytes=0-");
    EXPECT_EQ(requests[0].bytes, size);
    // Integer division rounds down, so an odd size splits unevenly: 30001 bytes give a start of
    // 15000 and 15001 bytes still to come. That is why the next check subtracts instead of halving
    // again.
    EXPECT_EQ(requests[1].range, "bytes=" + std::to_string(size / 2) + "-");
    EXPECT_EQ(requests[1].bytes, size - size / 2);
    EXPECT_EQ(requests[2].range, "bytes=0-");
    EXPECT_EQ(television->transportState(), "PLAYING");
}

}  // namespace
}  // namespace vistagon::simulator::test
