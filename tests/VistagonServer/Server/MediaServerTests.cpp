// The media server as a whole: configured, started on loopback, asked over HTTP, stopped.
#include "VistagonServer/Server/MediaServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "Platform/Defaults.h"
#include "Platform/Http/HttpClient.h"
#include "Platform/MainLoop.h"
#include "VistagonServer/Conversion/ServedPhotos.h"
#include "VistagonServer/Library/LibraryFolders.h"
#include "VistagonServer/Media/TrackChoices.h"
#include "VistagonServer/Server/Discovery.h"
#include "VistagonServer/Server/MediaServerConfiguration.h"
#include "VistagonServer/Server/ServiceDescription.h"
#include "VistagonServer/Server/TrackServing.h"
#include "tests/VistagonServer/DevTool.h"
#include "tests/VistagonServer/Media/DVDFixture.h"
#include "tests/support/Commands.h"
#include "tests/support/Eventually.h"
#include "tests/support/ExternalTools.h"
#include "tests/support/LoopThread.h"
#include "tests/support/LoopbackHttp.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/TestSupport.h"

namespace vistagon::server {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A TCP socket of the test's own on 127.0.0.1; listening when asked, so the port counts as taken.
class LoopbackSocket {
public:
    // The port is left at zero, so the kernel picks a free one and getsockname() reads it back. A
    // failure is recorded against the running test instead of thrown, and port() then stays 0 or
    // meaningless.
    explicit LoopbackSocket(bool listening) : descriptor_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof local;
        // The order matters: the port is known only after bind(), and || stops at the first call
        // that fails, so errno still belongs to that call.
        if (::bind(descriptor_, reinterpret_cast<const sockaddr*>(&local), size) != 0
            || (listening && ::listen(descriptor_, 4) != 0)
            || ::getsockname(descriptor_, reinterpret_cast<sockaddr*>(&local), &size) != 0)
            ADD_FAILURE() << "no loopback socket: " << std::strerror(errno);
        port_ = ntohs(local.sin_port);
    }
    ~LoopbackSocket() { close(); }
    // A copy would close the same descriptor a second time, perhaps after its number had gone to
    // another file.
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;

    int port() const { return port_; }
    // A test may free the port early; the -1 then makes the destructor's call do nothing.
    void close() {
        if (descriptor_ >= 0)
            ::close(descriptor_);
        descriptor_ = -1;
    }

private:
    int descriptor_;
    int port_ = 0;
};

// A port nothing listens on right now, for a server that must have a real port in its links.
int freePort() { return LoopbackSocket(false).port(); }

using test::LoopThread;

HttpClientResponse fetch(const std::string& url) {
    HttpClientRequest request;
    request.url = url;
    return test::sendHttp(std::move(request));
}

// One store for the tests that have no choices of their own. The folder is created before the
// store and so is destroyed after it.
TrackChoices& choices() {
    static const test::TemporaryFolder folder;
    static TrackChoices store(folder / "TrackChoices.json");
    return store;
}

// A library of two episodes, written once for the file.
const std::filesystem::path& library() {
    static const test::TemporaryFolder folder;
    static const auto path = [] {
        const auto root = std::filesystem::path(LibraryFolders::canonicalPath(folder.path())) / "Shows";
        // Compared as plain text, "10" sorts before "9", so these two names tell numeric ordering
        // from alphabetical.
        test::writeFile(root / "Episode 10.mkv", "video");
        test::writeFile(root / "Episode 9.mkv", "video");
        return root;
    }();
    return path;
}

MediaServer configured(LoopThread& loop, int port, const std::vector<std::filesystem::path>& folders = {library()}) {
    return MediaServer::configure(loop.executor(), folders, "127.0.0.1", port, choices());
}

// The folder passed here does not exist either, so getting InvalidLocalAddress shows that the
// address is checked before the folders are looked at.
TEST(MediaServerConfigure, RefusesBadAddressesBeforeAnythingElse) {
    LoopThread loop;
    for (const char* address : {"0.0.0.0", "::1", "192.168.1.256", ""})
        EXPECT_THROW(MediaServer::configure(loop.executor(), {"/nonexistent"}, address, 8200, choices()),
                     InvalidLocalAddress)
            << address;
    // The ports just outside the usable range of 1 to 65535.
    EXPECT_THROW(configured(loop, 0), std::invalid_argument);
    EXPECT_THROW(configured(loop, 65536), std::invalid_argument);
}

TEST(MediaServerConfigure, KeepsTheDeviceIdentityPerPortWithoutStarting) {
    LoopThread loop;
    const auto first = configured(loop, 8200);
    EXPECT_EQ(first.url(), "http://127.0.0.1:8200");
    // port() is what was asked for; listeningPort() stays 0 until a start succeeds.
    EXPECT_EQ(first.listeningPort(), 0);
    const auto mcp = configured(loop, 8201);
    // Configuring again gives the same identity for 8200 and for 8201, so a client that knows the
    // device recognises it. The two ports must still differ from each other, or two servers would
    // pass for one device.
    EXPECT_EQ(configured(loop, 8200).uuid(), first.uuid());
    EXPECT_EQ(configured(loop, 8201).uuid(), mcp.uuid());
    EXPECT_NE(mcp.uuid(), first.uuid());
    // The identity is stored without its "uuid:" prefix, under a plain key for 8200 and a key with
    // the port for 8201. A missing key turns into "none", so it shows up as a failed comparison.
    Defaults suite(Defaults::fileForDomain("Vistagon.Server"));
    EXPECT_EQ("uuid:" + suite.stringValue("deviceID").value_or("none"), first.uuid());
    EXPECT_EQ("uuid:" + suite.stringValue("deviceID-8201").value_or("none"), mcp.uuid());
    // Other ports get a new identity each time they are configured.
    EXPECT_NE(configured(loop, 9000).uuid(), configured(loop, 9000).uuid());
}

TEST(MediaServerConfigure, CataloguesTheFoldersInFinderOrder) {
    LoopThread loop;
    const auto server = configured(loop, 9000);
    EXPECT_EQ(server.catalogPaths(), (std::vector<std::string>{"Episode 9.mkv", "Episode 10.mkv"}));
    EXPECT_EQ(server.movies().size(), 2U);
    EXPECT_EQ(server.parts().icons->size(), 6U);
    // One missing folder fails the whole configuration, even though the other folder could be
    // served.
    EXPECT_THROW(configured(loop, 9000, {library(), library().parent_path() / "Missing"}), UserError);
}

TEST(MediaServerStart, ATakenPortIsPortInUseAndNothingKeepsRunning) {
    LoopThread loop;
    // This socket listens until it is closed further down, which keeps the port taken through the
    // first start.
    LoopbackSocket taken(true);
    const auto server = configured(loop, taken.port());
    try {
        server.start(false);
        // Reached only if start() did not throw; without this line the test would pass when no
        // exception came.
        ADD_FAILURE() << "started on a taken port";
    } catch (const PortInUse& error) {
        EXPECT_EQ(error.port(), taken.port());
        EXPECT_EQ(error.what(), "Another app is using port " + std::to_string(taken.port())
                                    + ". Quit it, or another copy of Vistagon, and try again.");
    }
    EXPECT_EQ(server.listeningPort(), 0);
    // Nothing of the failed start holds the port: once it is free the same server starts there.
    taken.close();
    // A failed start does not use the server up, whereas one that has run and stopped refuses to
    // start again, as MediaServerStop checks.
    const auto running = server.start(false);
    EXPECT_EQ(server.listeningPort(), server.port());
    EXPECT_FALSE(running->advertising());
    // The stop runs on the loop and is awaited, so it is complete before the loop is destroyed at
    // the end of the test.
    loop.await(running->stop());
}

// One server started for the HTTP cases of this file.
class StartedMediaServer : public testing::Test {
protected:
    // Runs once before the first test of the suite. The tests share this server, so they should
    // not change it in ways that others would notice.
    static void SetUpTestSuite() {
        loop_ = new LoopThread;
        running_ = configured(*loop_, freePort()).start(false);
    }
    // The order counts: the stop needs a live loop, and the server has to be released before the
    // loop it runs on is deleted.
    static void TearDownTestSuite() {
        loop_->await(running_->stop());
        running_.reset();
        delete loop_;
    }

    static const MediaServer& server() { return running_->server(); }
    static HttpClientResponse get(const std::string& path) { return fetch(server().url() + path); }

    static inline LoopThread* loop_ = nullptr;
    static inline std::shared_ptr<StartedMediaServer> running_;
};

TEST_F(StartedMediaServer, ServesTheDescriptionsAndSixIcons) {
    const auto device = get("/device.xml");
    EXPECT_EQ(device.status, 200);
    EXPECT_EQ(device.headers.get("Content-Type"), "text/xml; charset=utf-8");
    // uuid() already carries its "uuid:" prefix, so it goes between the tags as it stands.
    EXPECT_NE(device.body.find("<UDN>" + server().uuid() + "</UDN>"), std::string::npos) << device.body;
    EXPECT_NE(device.body.find("<url>/icon/icon-48.jpg</url>"), std::string::npos) << device.body;
    for (const auto& [path, description] : {std::pair{"/content.xml", ServiceDescription::contentDirectory()},
                                            std::pair{"/connection.xml", ServiceDescription::connectionManager()}}) {
        const auto response = get(path);
        EXPECT_EQ(response.status, 200) << path;
        // The body is an XML declaration followed by the description. Checking both ends avoids
        // fixing the exact text of the declaration.
        EXPECT_TRUE(response.body.starts_with("<?xml") && response.body.ends_with(description)) << path;
    }
    ASSERT_EQ(server().parts().icons->size(), 6U);
    for (const auto& icon : *server().parts().icons) {
        const auto response = get("/icon/" + icon.name);
        EXPECT_EQ(response.status, 200) << icon.name;
        EXPECT_EQ(response.headers.get("Content-Type"), icon.mime) << icon.name;
        // Compared inside EXPECT_TRUE so that a mismatch does not print the bytes of both images.
        EXPECT_TRUE(response.body == icon.data) << icon.name;
    }
    // Icon names are matched by case: icon-48.jpg exists, ICON-48.JPG does not.
    EXPECT_EQ(get("/icon/ICON-48.JPG").status, 404);
}

TEST_F(StartedMediaServer, UnknownVideosAreNotFound) {
    // The library holds two episodes, numbered 1 and 2, so 0 and 3 lie just outside on either
    // side.
    for (const char* path : {"/video/0", "/video/abc", "/video/99999", "/video/-1", "/video/3"})
        EXPECT_EQ(get(path).status, 404) << path;
    // The episode files hold the word "video" and no real media, so this asks merely that the
    // video is known, not that it can be played.
    EXPECT_NE(get("/video/2").status, 404);
}

// State is put into the server by hand before it starts: a dropped video, an open stream and a
// shown photo. After the stop the first two must be unchanged, while the photo can no longer be
// looked up.
TEST(MediaServerStop, LeavesStreamsAndDroppedVideosAsTheyAre) {
    LoopThread loop;
    const auto server = configured(loop, freePort());
    const auto dropped = server.dropped().registerVideo(server.movies().front());
    // Records a stream of video 1 for this client address without a request, so no connection
    // exists that the stop could end.
    server.streams().open("10.0.0.9", 1, VideoStreams::Time::clock::now());
    const ServedPhoto photo{UUID::random(), "Photo", "jpeg"};
    server.photos().show("http://10.0.0.9:1400/device.xml", photo);

    const auto running = server.start(false);
    EXPECT_EQ(fetch(server.url() + "/device.xml").status, 200);
    loop.await(running->stop());
    // A second stop must complete as well, without an error and without hanging.
    loop.await(running->stop());
    EXPECT_TRUE(running->stopped());

    // Asks the port itself, apart from what the server says about its state.
    EXPECT_FALSE(MediaServerConfiguration::acceptsConnections("127.0.0.1", server.port()));
    EXPECT_EQ(server.listeningPort(), 0);
    EXPECT_EQ(server.dropped().movie(dropped), server.movies().front());
    const auto stream = server.streams().record("10.0.0.9");
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->videoID, 1);
    // The stop closes the listener but does not count this stream as ended, so one is still open.
    EXPECT_EQ(stream->open, 1);
    EXPECT_EQ(server.photos().photo(photo.id), std::nullopt);
    // A stopped server cannot be started again; a new one has to be configured.
    EXPECT_THROW(server.start(false), std::logic_error);
}

// A child of the test with its standard output in a file; ended by the test or by the destructor.
class ServeProcess {
public:
    // Starts vistagon-dev serve with the given arguments. The argument list is complete before
    // pointers into it are taken, because a vector that grows moves its strings. Standard error is
    // left as the test's own.
    ServeProcess(const std::vector<std::string>& arguments, const std::filesystem::path& output) {
        std::vector<std::string> argv{(test::binaryFolder() / "vistagon-dev").string(), "serve"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> pointers;
        for (auto& argument : argv)
            pointers.push_back(argument.data());
        // execv() finds the end of the arguments by this null pointer.
        pointers.push_back(nullptr);
        // Only async-signal-safe calls between fork and exec: the test runs threads.
        pid_ = ::fork();
        // In the child, standard output is replaced by the file. If exec fails, _exit(127) ends
        // the child at once, without running the test's destructors or flushing its buffers a
        // second time.
        if (pid_ == 0) {
            const int file = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(file, STDOUT_FILENO);
            ::execv(pointers.front(), pointers.data());
            ::_exit(127);
        }
    }
    // Kills and reaps a child that terminate() has not already collected. Once reaped, a process
    // number may be given to another process, so it must not be signalled again. A failed fork
    // leaves -1, and kill() with -1 would reach every process the user may signal.
    ~ServeProcess() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    /// The exit status after SIGTERM; -1 when it ended by a signal.
    int terminate() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // Marks the child as collected, so the destructor leaves it alone.
        status_ = status;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Folders and files named in Latin-1, as a disk formatted elsewhere holds them: the folder list and the track
// choice are written, the program "restarts" (fresh stores read the files), and the server still finds both.
TEST(MediaServerRestart, ALatin1FolderAndItsTrackChoiceSurvive) {
    const test::TemporaryFolder temporary;
    const auto base = std::filesystem::path(LibraryFolders::canonicalPath(temporary.path()));
    // A lone E9 byte is é in Latin-1 but not valid UTF-8, so code that takes paths for UTF-8 would
    // lose this folder. In the next name the escape ends before the r, which is no hexadecimal
    // digit.
    const auto folder = base / "Caf\xE9";
    const auto video = folder / "Fr\xE8re.mkv";
    std::filesystem::create_directories(folder);
    // Two seconds of black video with two audio tracks: English at 440 Hz, then German at 880 Hz.
    // The languages and the order tell the tracks apart.
    std::filesystem::copy_file(
        test::ffmpegFixture("restart-two-audio.mkv", {"-f",
                                                      "lavfi",
                                                      "-i",
                                                      "color=black:size=64x48:rate=10:duration=2",
                                                      "-f",
                                                      "lavfi",
                                                      "-i",
                                                      "sine=frequency=440:duration=2",
                                                      "-f",
                                                      "lavfi",
                                                      "-i",
                                                      "sine=frequency=880:duration=2",
                                                      "-map",
                                                      "0",
                                                      "-map",
                                                      "1",
                                                      "-map",
                                                      "2",
                                                      "-c:v",
                                                      "mpeg4",
                                                      "-c:a",
                                                      "ac3",
                                                      "-metadata:s:a:0",
                                                      "language=eng",
                                                      "-metadata:s:a:1",
                                                      "language=ger"}),
        video);
    test::writeFile(folder / "Fr\xE8re.srt", "1\n00:00:01,000 --> 00:00:02,000\nCaf\xE9\n");
    const auto settings = base / "config/app.norvedal.vistagon.json";
    const auto choicesFile = base / "data/TrackChoices.json";
    {
        // The stores of the first run live in this block. They are gone before the second run
        // opens the same files, so what it finds must have come from disk.
        Defaults defaults(settings);
        defaults.setString(LibraryFolders::storageKey, LibraryFolders::json({folder}));
        TrackChoices choices(choicesFile);
        TrackChoice choice;
        // Index 1 is the second audio track, the German one. Choosing the first would need no
        // reordering and prove nothing.
        choice.audio = TrackKey(TrackServing(choices).header(video)->audioTracks().at(1));
        // In seconds: the subtitle at 1 to 2 seconds is expected at 3 to 4 further down.
        choice.subtitleDelay = 2;
        choices.save(choice, TrackScope::file, video);
    }

    Defaults defaults(settings);
    const auto folders = LibraryFolders::load(defaults);
    // Asserted, because the rest of the test depends on the folder's name having come back byte
    // for byte.
    ASSERT_EQ(folders, std::vector<std::filesystem::path>{folder});
    TrackChoices choices(choicesFile);
    // Declared after the choices and therefore destroyed before them, so the loop has ended by the
    // time the store goes.
    LoopThread loop;
    const auto running =
        MediaServer::configure(loop.executor(), folders, "127.0.0.1", freePort(), choices).start(false);
    const auto& movies = running->server().parts().videos.movies();
    ASSERT_EQ(movies.size(), 1U);
    EXPECT_EQ(movies.front().file, video);

    // The chosen second audio track goes first, by the patch the stored choice asks for.
    const auto plan = TrackServing(choices).plan(movies.front(), {});
    // Without a patch the file would be served as it is, and there would be nothing to compare
    // below.
    ASSERT_TRUE(plan.patch);
    auto expected = test::readFile(video);
    // The patch replaces bytes in place from its offset on, so the expected body is as long as the
    // file and differs only inside that stretch.
    std::copy(plan.patch->data.begin(), plan.patch->data.end(), expected.begin() + plan.patch->offset);
    const auto served = fetch(running->server().url() + "/video/1");
    EXPECT_EQ(served.status, 200);
    EXPECT_TRUE(served.body == expected);
    // The subtitle beside it, moved by the stored delay and turned into UTF-8.
    const auto subtitles = fetch(running->server().url() + "/subtitle/1");
    EXPECT_EQ(subtitles.status, 200);
    // The single byte E9 of the file becomes the two bytes C3 A9, and both times are two seconds
    // later.
    EXPECT_EQ(subtitles.body, "1\n00:00:03,000 --> 00:00:04,000\nCaf\u00E9\n");
    loop.await(running->stop());
}

TEST(ServeTool, ServesTheLibraryUntilTerminated) {
    const auto tool = test::binaryFolder() / "vistagon-dev";
    // A missing tool is a failure here and not a skip, so the test cannot drop out unnoticed.
    if (!std::filesystem::exists(tool) || !test::haveProgram("curl"))
        FAIL() << "vistagon-dev or curl is missing";
    // Refusals run the subcommand in process; the server itself runs in the tool.
    EXPECT_EQ(test::runDevTool({"serve", library().string(), "--address", "127.0.0.1"}).exitStatus, 64);
    // Leaving out a required argument, above the port and here the folder and address, exits with
    // 64. The unusable address below is a complete command line and exits with 1 and a message.
    EXPECT_EQ(test::runDevTool({"serve", "--port", "8200"}).exitStatus, 64);
    const auto refused = test::runDevTool({"serve", library().string(), "--address", "0.0.0.0", "--port", "9000"});
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_EQ(refused.standardError, "Enter a valid IPv4 address for this Mac.\n");

    const test::TemporaryFolder folder;
    const auto port = std::to_string(freePort());
    const auto url = "http://127.0.0.1:" + port;
    // Declared after the folder, so the child has ended before the folder that holds its output is
    // removed.
    ServeProcess serve({library().string(), "--address", "127.0.0.1", "--port", port}, folder / "output.json");
    test::CommandResult fetched;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // The tool gives no signal when it is ready, so the page is asked for every 50 ms until curl
    // succeeds or 30 seconds have passed. With -f curl also fails on an HTTP error status.
    do {
        std::this_thread::sleep_for(50ms);
        fetched = test::runCommand({"curl", "-sf", url + "/device.xml"});
    } while (fetched.exitStatus != 0 && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(fetched.exitStatus, 0);
    EXPECT_NE(fetched.standardOutput.find("<friendlyName>"), std::string::npos) << fetched.standardOutput;
    // Zero means the tool caught SIGTERM and ended by itself; death by the signal would give -1.
    // The output is read after this, when the child can write no more.
    EXPECT_EQ(serve.terminate(), 0);
    const auto printed = test::readFile(folder / "output.json");
    EXPECT_NE(printed.find("\"url\": \"" + url + "\""), std::string::npos) << printed;
    // The printed list keeps the catalogue's order: Episode 9 stands before Episode 10.
    EXPECT_LT(printed.find("\"path\": \"Episode 9.mkv\""), printed.find("\"path\": \"Episode 10.mkv\"")) << printed;
}

// SSDP only inside a network namespace of the test's own.
class MediaServerInPrivateNetwork : public test::PrivateNetworkTest {};

// An M-SEARCH for everything, sent to the group; the answers, until five came or none for ten seconds.
std::vector<std::string> searchAll() {
    const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // The limit applies to each recv() and not to the whole search, so it starts anew with every
    // answer.
    timeval deadline{10, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof deadline);
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(1900);
    ::inet_pton(AF_INET, "239.255.255.250", &group.sin_addr);
    const std::string search =
        "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\nST: ssdp:all\r\n\r\n";
    ::sendto(socket, search.data(), search.size(), 0, reinterpret_cast<const sockaddr*>(&group), sizeof group);
    std::vector<std::string> answers;
    std::string buffer(65536, '\0');
    // The count is tested before recv(), so the fifth answer ends the loop without another wait. A
    // timeout returns -1 and ends it too, leaving fewer answers for the caller to notice.
    for (ssize_t size; answers.size() < 5 && (size = ::recv(socket, buffer.data(), buffer.size(), 0)) > 0;)
        answers.push_back(buffer.substr(0, static_cast<std::size_t>(size)));
    ::close(socket);
    return answers;
}

// Tries to take UDP port 1900 on every address without asking to share it, so the bind fails while
// an announcer holds the port. The socket is closed straight away, so the check does not occupy
// the port itself.
bool ssdpPortBinds() {
    const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(1900);
    const bool bound = ::bind(socket, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0;
    ::close(socket);
    return bound;
}

// The announcer's socket closes on its strand soon after it is released.
bool ssdpPortIsFree() { return test::eventually(ssdpPortBinds, std::chrono::seconds(20)); }

TEST_F(MediaServerInPrivateNetwork, AdvertisesWhileRunningAndNotAfterAFailedStartOrStop) {
    // Outside the private network the body ends here, so nothing below binds port 1900 or
    // multicasts on the machine's real network.
    if (!inside())
        return;
    LoopThread loop;
    LoopbackSocket taken(true);
    // Advertising is asked for, but the HTTP port is taken. The failed start must not leave an
    // announcer behind, which the next line checks through port 1900.
    EXPECT_THROW(configured(loop, taken.port()).start(true), PortInUse);
    EXPECT_TRUE(ssdpPortIsFree());

    const auto server = configured(loop, freePort());
    const auto running = server.start(true);
    EXPECT_TRUE(running->advertising());
    const auto answers = searchAll();
    // One answer for the root device, one for its identity, one for the device type and one for
    // each of the two services.
    ASSERT_EQ(answers.size(), 5U);
    const auto targets = {"upnp:rootdevice", server.uuid().c_str(), "urn:schemas-upnp-org:device:MediaServer:1",
                          "urn:schemas-upnp-org:service:ContentDirectory:1",
                          "urn:schemas-upnp-org:service:ConnectionManager:1"};
    std::size_t index = 0;
    // Answers are matched to targets by position, so the order in which they are sent is checked
    // too. The line breaks around each header make the whole value count: a longer one that merely
    // begins alike would not match.
    for (const auto* target : targets) {
        const auto& answer = answers[index++];
        EXPECT_NE(answer.find(std::string("\r\nST: ") + target + "\r\n"), std::string::npos) << answer;
        EXPECT_NE(answer.find("\r\nLOCATION: " + server.url() + "/device.xml\r\n"), std::string::npos) << answer;
        EXPECT_NE(answer.find("\r\nSERVER: Linux UPnP/1.0 Vistagon/0.1\r\n"), std::string::npos) << answer;
    }
    loop.await(running->stop());
    EXPECT_TRUE(ssdpPortIsFree());

    // Released without a stop, from another thread than the loop's: the announcer ends all the same.
    configured(loop, freePort()).start(true).reset();
    EXPECT_TRUE(ssdpPortIsFree());
}

// Whether a thread of this process waits in open() for the writer of a FIFO.
bool waitsForAFIFOWriter() {
    // Linux lists the threads of a process here, and wchan names the kernel function a thread
    // sleeps in. Opening a FIFO without a partner sleeps in wait_for_partner. If wchan cannot be
    // read, that thread counts as not waiting.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream channel(task.path() / "wchan");
        std::string waitingIn;
        if (std::getline(channel, waitingIn) && waitingIn == "wait_for_partner")
            return true;
    }
    return false;
}

// Asks for the metadata of one video with a hand-written SOAP request, as a television would, and
// blocks until the answer is there. The video's number serves as the ObjectID.
HttpClientResponse browseMetadata(const MediaServer& server, std::int64_t video) {
    HttpHeaders headers;
    headers.add("Content-Type", "text/xml; charset=\"utf-8\"");
    // The quotes are part of the header's value, which is why they are escaped here.
    headers.add("SOAPAction", "\"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\"");
    const auto body =
        R"(<?xml version="1.0" encoding="utf-8"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/">)"
        R"(<s:Body><u:Browse xmlns:u="urn:schemas-upnp-org:service:ContentDirectory:1"><ObjectID>)"
        + std::to_string(video)
        + "</ObjectID><BrowseFlag>BrowseMetadata</BrowseFlag><Filter>*</Filter><StartingIndex>0</StartingIndex>"
          "<RequestedCount>0</RequestedCount><SortCriteria></SortCriteria></u:Browse></s:Body></s:Envelope>";
    return test::sendHttp(HttpClientRequest::post(server.url() + "/content/control", headers, body));
}

// A disc image that turned into a FIFO nobody writes holds its probe in open() for good. The server's one thread
// goes on answering another client's Browse, the device description and SSDP searches meanwhile.
TEST_F(MediaServerInPrivateNetwork, AProbeStuckOnAFIFOHoldsUpNoOtherClient) {
    if (!inside())
        return;
    ASSERT_EQ(test::dvdFixtureMissingTools(), "");
    const test::TemporaryFolder folder;
    const auto root = std::filesystem::path(LibraryFolders::canonicalPath(folder.path())) / "Library";
    std::filesystem::create_directories(root / "Discs");
    // A real disc image is needed at first, because the catalogue reads it while the server is
    // configured. A FIFO in its place from the start would hold up the configuration itself.
    std::filesystem::copy_file(test::dvdFixture().image, root / "Discs" / "Stuck.iso");
    test::writeFile(root / "Films" / "Free.mkv", "video");
    LoopThread loop;
    const auto server = configured(loop, freePort(), {root});
    // This order also gives the numbers used below: the disc is video 1 and the free film is video
    // 2.
    ASSERT_EQ(server.catalogPaths(), (std::vector<std::string>{"Discs/Stuck.iso", "Films/Free.mkv"}));
    const auto running = server.start(true);
    // The disc was read when the catalogue was made; now its path is a FIFO.
    const auto stuck = root / "Discs" / "Stuck.iso";
    std::filesystem::remove(stuck);
    ASSERT_EQ(::mkfifo(stuck.c_str(), 0600), 0);

    // Written by the client thread and read only after join(), so it needs no lock.
    HttpClientResponse stuckAnswer;
    // This request stays unanswered until the FIFO finds a writer, so it gets a thread of its own
    // while the test goes on.
    std::thread stuckClient([&] { stuckAnswer = browseMetadata(server, 1); });
    const bool blocked = test::eventually(waitsForAFIFOWriter);
    // Expected and not asserted: an assertion would return with the thread still joinable, and
    // destroying it then ends the whole process.
    EXPECT_TRUE(blocked) << "the probe of the disc never reached the FIFO";

    // Sent while the first request still hangs. If the probe ran on the server's own thread, this
    // call would not come back.
    const auto free = browseMetadata(server, 2);
    EXPECT_EQ(free.status, 200);
    // The description of the video is XML carried as text inside the SOAP answer, so its tags
    // arrive escaped.
    EXPECT_NE(free.body.find("&lt;dc:title&gt;Free&lt;/dc:title&gt;"), std::string::npos) << free.body;
    EXPECT_EQ(fetch(server.url() + "/device.xml").status, 200);
    EXPECT_EQ(searchAll().size(), 5U);

    // A writer that comes and goes lets the probe on: it finds no disc, and its client gets its answer too.
    const int writer = ::open(stuck.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    // With O_NONBLOCK the open fails at once when nobody is reading, instead of hanging the test.
    // That failure is accepted only if the probe was never seen waiting, which has been reported
    // above.
    EXPECT_TRUE(writer >= 0 || !blocked) << std::strerror(errno);
    if (writer >= 0)
        ::close(writer);
    // Must come before the answer is read and before the server stops, since the request is still
    // under way until then.
    stuckClient.join();
    EXPECT_EQ(stuckAnswer.status, 200);
    loop.await(running->stop());
}

}  // namespace
}  // namespace vistagon::server
