// The phone remote server announced through a real avahi-daemon, as phones and avahi-browse see it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>

#include "Platform/JsonCoding.h"
#include "RemoteProtocol/Pairing.h"
#include "tests/support/BackgroundProgram.h"
#include "tests/support/Eventually.h"
#include "tests/support/PrivateAvahi.h"

namespace vistagon::remote {
namespace {

using namespace std::chrono_literals;

class RemoteAvahiTests : public vistagon::test::PrivateAvahiTest {
protected:
    struct Running {
        std::unique_ptr<vistagon::test::BackgroundProgram> program;
        std::string serverID;
    };

    // `vistagon-dev remote-server` with its own folder, announcing itself under `name`.
    Running startTool(const std::string& label, const std::string& port, const std::string& name) {
        // Each label gives a separate folder, so two tools started by one test do not share their
        // files.
        const auto output = folder / label;
        std::filesystem::create_directories(output / "out");
        Running running;
        running.program = std::make_unique<vistagon::test::BackgroundProgram>(
            std::vector<std::string>{(vistagon::test::binaryFolder() / "vistagon-dev").string(), "remote-server",
                                     "--folder", output.string(), "--port", port, "--address", "127.0.0.1", "--name",
                                     name},
            output / "out");
        auto& program = *running.program;
        // The tool prints JSON, and the first closing brace is taken as the sign that it is
        // complete. Decoding earlier could meet half an object.
        EXPECT_TRUE(vistagon::test::eventually([&] { return program.standardOutput().find('}') != std::string::npos; }))
            << program.standardError();
        // The ID is read from the invitation the tool prints. It stays empty if the text does not
        // decode, has no invitation or holds a URL that does not parse, and the check below then
        // reports the output.
        const auto printed = JsonCoding::tryDecode(program.standardOutput());
        if (printed && printed->contains("invitation"))
            if (const auto invitation = PairingInvitation::fromURL(printed->at("invitation").get<std::string>()))
                running.serverID = invitation->serverID;
        EXPECT_FALSE(running.serverID.empty()) << program.standardOutput();
        return running;
    }

    // Each call browses anew and so gives the state of that moment. The name must match in full:
    // "Living Room Mac" does not find "Living Room Mac #2".
    static std::optional<vistagon::test::BrowsedService> browsed(const std::string& name) {
        for (auto& service : vistagon::test::avahiBrowse("_vistagon._tcp"))
            if (service.name == name)
                return service;
        return std::nullopt;
    }
};

TEST_F(RemoteAvahiTests, AvahiBrowseListsTheServerWithItsIdVersionAndPlatformAndRenamesASecondOfTheSameName) {
    if (!inside())
        return;
    const auto first = startTool("first", "48210", "Living Room Mac");
    ASSERT_TRUE(vistagon::test::eventually([&] { return browsed("Living Room Mac").has_value(); }, 20s))
        << avahi->log();
    const auto service = *browsed("Living Room Mac");
    EXPECT_EQ(service.address, "127.0.0.1");
    EXPECT_EQ(service.port, "48210");
    EXPECT_THAT(service.txt, testing::HasSubstr("\"id=" + first.serverID + "\""));
    // The quotes belong to the text searched for, so the whole entry has to match: an entry "v=10"
    // would not pass.
    EXPECT_THAT(service.txt, testing::HasSubstr("\"v=1\""));
    EXPECT_THAT(service.txt, testing::HasSubstr("\"platform=linux\""));

    // Started once the first is visible, so that the second is the one to be renamed. It needs
    // another port, as both run at the same time.
    const auto second = startTool("second", "48211", "Living Room Mac");
    ASSERT_TRUE(vistagon::test::eventually([&] { return browsed("Living Room Mac #2").has_value(); }, 20s))
        << avahi->log();
    EXPECT_EQ(browsed("Living Room Mac #2")->port, "48211");
    EXPECT_THAT(browsed("Living Room Mac #2")->txt, testing::HasSubstr("\"id=" + second.serverID + "\""));
    EXPECT_NE(first.serverID, second.serverID);

    // Stopping withdraws the announcement; the other stays.
    first.program->signal(SIGTERM);
    ASSERT_TRUE(first.program->waitForExit());
    // The withdrawal takes a while to show up in a browse, so it is waited for.
    EXPECT_TRUE(vistagon::test::eventually([&] { return !browsed("Living Room Mac").has_value(); }, 20s));
    EXPECT_TRUE(browsed("Living Room Mac #2").has_value());
}

}  // namespace
}  // namespace vistagon::remote
