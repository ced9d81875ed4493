// `vistagon-dev model --phone-remote`: the headless model with its phone remote, paired and driven by
// `vistagon-dev remote` as a phone would, the terminal answering in place of the pairing sheet.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Platform/FileDescriptor.h"
#include "RemoteProtocol/Pairing.h"
#include "tests/support/BackgroundProgram.h"
#include "tests/support/Commands.h"
#include "tests/support/Eventually.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;

/// The first printed line of `output` that holds `key`, as JSON.
std::optional<nlohmann::json> printed(const std::string& output, const std::string& key) {
    // Each round takes one line. The last one may lack its newline: it then runs to the end of the
    // text, and start moves to the size, which ends the loop.
    std::size_t start = 0;
    while (start < output.size()) {
        const auto end = output.find('\n', start);
        const auto line = output.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? output.size() : end + 1;
        // With exceptions off, text that is not JSON gives a discarded value, which is no object
        // and is skipped. A line caught half written is found by a later call.
        const auto json = nlohmann::json::parse(line, nullptr, false);
        if (json.is_object() && json.contains(key))
            return json;
    }
    return std::nullopt;
}

TEST(PhoneRemoteTool, APhonePairsThroughTheTerminalAndSeesThePushes) {
    test::TemporaryFolder folder;
    std::filesystem::create_directories(folder / "Library");
    std::filesystem::create_directories(folder / "model");
    const auto input = folder / "input";
    // A named pipe lets the test send commands while the tool runs, and end its input later by
    // closing the pipe.
    ASSERT_EQ(::mkfifo(input.c_str(), 0600), 0);
    const auto tool = (test::binaryFolder() / "vistagon-dev").string();
    // The paths arrive as $0, $1 and $2, so the shell never parses them and blanks do no harm. The
    // exec puts the tool in the shell's place, so the exit status awaited below is the tool's own.
    test::BackgroundProgram model({"sh", "-c", "exec \"$0\" model \"$1\" --address 127.0.0.1 --phone-remote 0 < \"$2\"",
                                   tool, (folder / "Library").string(), input.string()},
                                  folder / "model");
    // Opening the pipe waits for the tool's shell to open the other end.
    FileDescriptor commands(::open(input.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(commands);
    const auto say = [&](const std::string& line) {
        const auto text = line + "\n";
        // A fatal failure here leaves only the lambda; the test goes on and fails at its next
        // wait.
        ASSERT_EQ(::write(commands.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    };

    ASSERT_TRUE(test::eventually(
        [&] {
            // The value must be a string, because the get<std::string>() after the wait throws for
            // any other type.
            const auto line = printed(model.standardOutput(), "invitation");
            return line && line->at("invitation").is_string();
        },
        20s))
        << model.standardOutput() << model.standardError();
    const auto url = printed(model.standardOutput(), "invitation")->at("invitation").get<std::string>();
    const auto invitation = remote::PairingInvitation::fromURL(url);
    ASSERT_TRUE(invitation.has_value()) << url;
    EXPECT_EQ(invitation->host, "127.0.0.1");
    EXPECT_EQ(invitation->platform.rawValue, "linux");
    // The QR code went to the terminal.
    EXPECT_TRUE(test::eventually([&] { return model.standardError().find("█") != std::string::npos; }, 20s));

    std::filesystem::create_directories(folder / "pair");
    // Runs in the background, since the command cannot finish before the model's terminal has
    // answered the question.
    test::BackgroundProgram pairing({tool, "remote", "pair", url}, folder / "pair");
    ASSERT_TRUE(test::eventually([&] { return printed(model.standardOutput(), "pairingRequest").has_value(); }, 20s))
        << model.standardOutput() << pairing.standardError();
    // rfind with position 0 looks only at the start of the text, so the name inside the question
    // does not matter.
    EXPECT_EQ(printed(model.standardOutput(), "pairingRequest")->at("question").get<std::string>().rfind("Pair “", 0),
              0u);
    // The words after yes become the phone's name, which the list of devices has to show.
    say("pair yes Den Phone");
    const auto paired = pairing.waitForExit();
    ASSERT_TRUE(paired.has_value());
    EXPECT_EQ(*paired, 0) << pairing.standardError();
    EXPECT_TRUE(test::eventually(
        [&] {
            const auto devices = printed(model.standardOutput(), "devices");
            return devices && devices->at("devices") == nlohmann::json::array({"Den Phone"});
        },
        20s))
        << model.standardOutput();

    std::filesystem::create_directories(folder / "events");
    // No address is given: the command relies on the pairing that the earlier one kept.
    test::BackgroundProgram events({tool, "remote", "events"}, folder / "events");
    EXPECT_TRUE(test::eventually([&] { return printed(model.standardOutput(), "push").has_value(); }, 20s))
        << model.standardOutput() << events.standardError();
    EXPECT_TRUE(test::eventually([&] { return events.standardOutput().find("\"state\"") != std::string::npos; }, 20s));
    // The television does not exist, so the command reaches the model and comes back with its
    // refusal, as exit status 1 and a sentence.
    const auto command = test::runCommand({tool, "remote", "command", "udn:uuid:nowhere", R"({"type":"pause"})"});
    EXPECT_EQ(command.exitStatus, 1);
    EXPECT_NE(command.standardError.find("That TV is not on the network."), std::string::npos) << command.standardError;

    // Closing the pipe's writing end gives the tool the end of its input, on which it turns the
    // remote off and exits. It has to come before the wait, or the tool would go on waiting for
    // commands.
    commands.reset();
    const auto ended = model.waitForExit();
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(*ended, 0) << model.standardError();
    EXPECT_NE(model.standardOutput().find(R"({"phoneRemote":"off"})"), std::string::npos);
    // The test stops this program itself and does not check how it ended.
    events.end();
}

}  // namespace
}  // namespace vistagon
