// vistagon-dev settings: a page or a TV's sheet over the settings of the test's private folders, as the developer
// runs it.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Platform/Clock.h"
#include "VistagonServer/Simulator/SimulatedTelevision.h"
#include "tests/support/Commands.h"
#include "tests/support/LoopThread.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

using Json = nlohmann::json;

// Json::parse throws on a line that is not one complete JSON value, an empty line among them, so
// stray output from the tool fails the calling test. No output at all gives an empty vector.
std::vector<Json> printedLines(const std::string& output) {
    std::vector<Json> parsed;
    std::istringstream stream(output);
    for (std::string line; std::getline(stream, line);)
        parsed.push_back(Json::parse(line));
    return parsed;
}

// The commands go through a file in the test's folder, so the tool reads them as standard input
// and meets its end after the last one. Each call writes the file anew, which lets one folder
// serve several runs.
test::CommandResult runSettingsTool(const test::TemporaryFolder& folder, const std::vector<std::string>& arguments,
                                    const std::string& commands) {
    test::writeFile(folder / "commands", commands);
    std::string quoted;
    // The shell numbers what follows the script from $0: the tool, then the command file, then the
    // arguments from $2 on. For {"--tv", url} this adds "$2" "$3", each in quotes so that spaces
    // and shell characters arrive untouched. At most eight arguments fit, because a shell reads
    // $10 as $1 followed by 0.
    for (std::size_t index = 0; index < arguments.size(); ++index)
        quoted += " \"$" + std::to_string(index + 2) + "\"";
    // With exec the tool takes the shell's place, so the exit status is the tool's own.
    std::vector<std::string> argv = {"sh", "-c", "exec \"$0\" settings" + quoted + " < \"$1\"",
                                     (test::binaryFolder() / "vistagon-dev").string(), (folder / "commands").string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return test::runCommand(argv);
}

TEST(SettingsTool, ASheetOverARealDescriptionStoresTheNameAndFlagsAndPrintsEachWrite) {
    test::TemporaryFolder folder;
    test::LoopThread loop;
    simulator::SimulatedTelevision::Settings settings;
    settings.name = "Living Room";
    settings.model = "UE32T5300";
    settings.udn = "uuid:settings-tool";
    settings.host = "127.0.0.1";
    // The television must stay alive until the tool has exited, since the tool reads the
    // description from its URL. The loop is declared earlier and is therefore destroyed after it.
    const auto television = simulator::SimulatedTelevision::start(loop.executor(), SystemClock::shared(), settings);
    const auto result = runSettingsTool(folder, {"--tv", television->descriptionURL()}, "name  Den \nuhd on\ndone\n");
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    const auto printed = printedLines(result.standardOutput);
    std::vector<Json> sheets;
    std::vector<std::string> writes;
    for (const auto& line : printed) {
        if (line.contains("sheet"))
            sheets.push_back(line["sheet"]);
        if (line.contains("write"))
            writes.push_back(line["write"]);
    }
    // One sheet comes before any command and one after each of the three, so sheets[2] is the
    // state after "uhd on" and sheets[3] the one after "done".
    ASSERT_EQ(sheets.size(), 4u) << result.standardOutput;
    EXPECT_EQ(sheets[0]["caption"], "Samsung Electronics UE32T5300 · 127.0.0.1");
    EXPECT_EQ(sheets[0]["placeholder"], "[TV] Living Room");
    EXPECT_FALSE(sheets[0].contains("uhdWarning"));
    EXPECT_EQ(sheets[2]["uhdWarning"],
              "This model may not play 4K or HDR video. If such videos don’t play, turn this off.");
    // Done writes the flags before the name.
    EXPECT_EQ(writes, (std::vector<std::string>{"televisionCapabilities", "televisionNames"}));
    EXPECT_EQ(sheets[3]["name"], " Den ") << "the sheet keeps what was typed; the store has it trimmed";
    EXPECT_NE(std::find(printed.begin(), printed.end(), Json{{"closes", true}}), printed.end());
}

TEST(SettingsTool, APageThatIsNoPageOrAnUnknownCommandIsRefused) {
    test::TemporaryFolder folder;
    auto result = runSettingsTool(folder, {"sharing"}, "");
    EXPECT_EQ(result.exitStatus, 64);
    // A wrong argument to a known command is reported on a line of its own and does not end the
    // run: the next command still takes effect and the status is 0.
    result = runSettingsTool(folder, {"general"}, "menu-bar sideways\nmenu-bar off\n");
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    const auto printed = printedLines(result.standardOutput);
    EXPECT_EQ(printed.at(2).at("command"), "menu-bar");
    EXPECT_TRUE(printed.at(2).contains("error"));
    EXPECT_NE(
        std::find(printed.begin(), printed.end(),
                  Json{{"signal", "Settings.changed"}, {"parameters", {{"setting", "menuBarIcon"}, {"value", "off"}}}}),
        printed.end());
}

}  // namespace
}  // namespace vistagon
