// `vistagon-dev remote-server`: the phone remote server with the fake backend, for a person to try.
#include <gtest/gtest.h>

#include <csignal>

#include <boost/asio/ip/tcp.hpp>

#include "Platform/JsonCoding.h"
#include "RemoteProtocol/RemoteClient.h"
#include "tests/VistagonServer/DevTool.h"
#include "tests/VistagonServer/Remote/RawTlsConnection.h"
#include "tests/support/BackgroundProgram.h"
#include "tests/support/Eventually.h"
#include "tests/support/FileChecks.h"
#include "tests/support/LoopThread.h"
#include "tests/support/TestSupport.h"

namespace vistagon::remote {
namespace {

// Binding to port 0 makes the system choose a free port, which is released again when the acceptor
// goes out of scope. The tool refuses port 0 on its command line, so a test has to name a real
// number.
std::uint16_t freeLoopbackPort() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
}

// Takes the tool, as a process of its own, through a whole visit: read the invitation it prints,
// pair, ask for the televisions with the token, then terminate it and look at its exit and its
// folder.
TEST(RemoteServerTool, ServesThePhoneRemoteWithCannedTelevisionsUntilTerminated) {
    // 64 is the customary exit status for a usage error. The first command line lacks the folder,
    // the second asks for port 0.
    EXPECT_EQ(vistagon::test::runDevTool({"remote-server", "--port", "8210"}).exitStatus, 64);
    EXPECT_EQ(vistagon::test::runDevTool({"remote-server", "--folder", "x", "--port", "0"}).exitStatus, 64);

    vistagon::test::TemporaryFolder folder;
    const auto port = std::to_string(freeLoopbackPort());
    std::filesystem::create_directory(folder / "output");
    vistagon::test::BackgroundProgram tool({(vistagon::test::binaryFolder() / "vistagon-dev").string(), "remote-server",
                                            "--folder", folder.path().string(), "--port", port, "--address",
                                            "127.0.0.1", "--name", "Tool Box", "--no-advertise"},
                                           folder / "output");
    // The output may arrive in pieces, so the test waits for a closing brace before it decodes the
    // JSON. Seeing it also means the tool got far enough to have an invitation to give.
    ASSERT_TRUE(vistagon::test::eventually([&] { return tool.standardOutput().find('}') != std::string::npos; }))
        << tool.standardError();
    const auto printed = JsonCoding::decode(tool.standardOutput());
    EXPECT_EQ(printed.at("url"), "https://127.0.0.1:" + port);
    const auto invitation = PairingInvitation::fromURL(printed.at("invitation").get<std::string>());
    ASSERT_TRUE(invitation);
    EXPECT_EQ(invitation->serverName, "Tool Box");

    vistagon::test::LoopThread phone;
    // Two clients are needed because the token is passed at construction: the first has none and
    // can pair, the second is made with what pairing returned. Both pin the key from the
    // invitation.
    RemoteClient unpaired(phone.executor(), "https://127.0.0.1:" + port, invitation->publicKeyPin, std::nullopt);
    const auto token = phone.await(unpaired.pair(invitation->code, "Phone", "phone-1")).token;
    RemoteClient paired(phone.executor(), "https://127.0.0.1:" + port, invitation->publicKeyPin, token);
    EXPECT_EQ(phone.await(paired.state()).televisions.at(0).name, "Living Room");

    tool.signal(SIGTERM);
    const auto status = tool.waitForExit();
    ASSERT_TRUE(status);
    // WIFEXITED is false for a process that died of a signal, so this passes only if the tool
    // handles SIGTERM and exits by itself with 0.
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << tool.standardError();
    EXPECT_TRUE(std::filesystem::exists(folder / "Remote" / "devices.json"));
}

// A killed process has no chance to remove its unfinished upload, so the next start on the same
// folder has to do it, without touching files that are not uploads.
TEST(RemoteServerTool, AServerKilledMidUploadLeavesNothingOnceStartedAgain) {
    vistagon::test::TemporaryFolder folder;
    const auto port = freeLoopbackPort();
    const auto uploads = folder / "Uploads";
    std::filesystem::create_directories(uploads);
    // Files that are not uploads of the server stay whatever happens.
    vistagon::test::writeFile(uploads / "notes.txt", "kept");
    vistagon::test::writeFile(uploads / "not-a-uuid.mov", "kept");
    // Both runs share the folder and the port, so the second finds what the first left. Each has
    // its own output folder, or the wait for the brace could be met by text from the earlier run.
    const auto start = [&](const std::string& run) {
        std::filesystem::create_directory(folder / run);
        auto tool = std::make_unique<vistagon::test::BackgroundProgram>(
            std::vector<std::string>{(vistagon::test::binaryFolder() / "vistagon-dev").string(), "remote-server",
                                     "--folder", folder.path().string(), "--port", std::to_string(port), "--address",
                                     "127.0.0.1", "--no-advertise"},
            folder / run);
        EXPECT_TRUE(vistagon::test::eventually([&] { return tool->standardOutput().find('}') != std::string::npos; }))
            << tool->standardError();
        return tool;
    };

    auto first = start("first");
    const auto invitation =
        PairingInvitation::fromURL(JsonCoding::decode(first->standardOutput()).at("invitation").get<std::string>());
    ASSERT_TRUE(invitation);
    vistagon::test::LoopThread phone;
    RemoteClient unpaired(phone.executor(), "https://127.0.0.1:" + std::to_string(port), invitation->publicKeyPin,
                          std::nullopt);
    const auto token = phone.await(unpaired.pair(invitation->code, "Phone", "phone-1")).token;
    test::RawTlsConnection upload(port);
    // The header promises 1,000,000 bytes and only 1,000 follow, so the server is still waiting
    // for the rest, with its file begun, when it is killed.
    upload.write("POST /api/v1/media HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token
                 + "\r\nContent-Type: video/mp4\r\nContent-Length: 1000000\r\n\r\n" + std::string(1000, 'v'));
    // Three names are the two kept files and the upload that has begun.
    ASSERT_TRUE(vistagon::test::eventually([&] { return vistagon::test::namesIn(uploads).size() == 3; }));
    first->signal(SIGKILL);
    ASSERT_TRUE(first->waitForExit());
    // Counted again after the exit, so the leftover is known to be there for the second run to
    // remove.
    ASSERT_EQ(vistagon::test::namesIn(uploads).size(), 3u) << "the killed server could not clean up";

    auto second = start("second");
    // Checked without waiting: the cleaning must be done by the time the tool prints its JSON. The
    // kept .mov shows that a video extension alone is not enough for a file to be deleted.
    EXPECT_EQ(vistagon::test::namesIn(uploads), (std::vector<std::string>{"not-a-uuid.mov", "notes.txt"}));
}

}  // namespace
}  // namespace vistagon::remote
