// `vistagon-dev plan`: the serving plan of a file for a TV, as JSON.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "Platform/Crypto.h"
#include "VistagonServer/Media/TrackChoices.h"
#include "VistagonServer/Server/TrackServing.h"
#include "tests/VistagonServer/DevTool.h"
#include "tests/support/Commands.h"
#include "tests/support/ExternalTools.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

fs::path tool() { return test::binaryFolder() / "vistagon-dev"; }

// Both flags take "0" or "1" as text; BadUsage checks that other values are refused.
std::vector<std::string> planArguments(const fs::path& file, const char* dts, const char* uhd) {
    return {"plan", file.string(), "--dts", dts, "--uhd", uhd};
}

// Standard output must hold the JSON and nothing else, or parse throws and the test fails. A wrong
// exit status is reported first, with the tool's own error text.
json printed(const test::CommandResult& result) {
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    return json::parse(result.standardOutput);
}

// Runs the subcommand inside the test process, so it does not need the built program.
json plan(const fs::path& file, const char* dts, const char* uhd) {
    return printed(test::runDevTool(planArguments(file, dts, uhd)));
}

TEST(PlanTool, PrintsThePlanArgumentsAndPatch) {
    // Only the first case starts the program itself, but without it the test stops here with a
    // clear message rather than a failed command.
    if (!fs::exists(tool()))
        FAIL() << "vistagon-dev is not built";
    // DTS alone: the TV without DTS gets it converted.
    const auto dtsOnly = test::ffmpegFixture("plan-tool-dts.mkv",
                                             {"-f", "lavfi", "-i", "color=black:size=64x48:rate=10:duration=1", "-f",
                                              "lavfi", "-i", "sine=frequency=440:duration=1", "-c:v", "libx264", "-c:a",
                                              "dca", "-strict", "-2", "-ac", "2", "-metadata:s:a:0", "language=eng"});
    // The tool itself, once; the other cases run the subcommand in process.
    auto arguments = planArguments(dtsOnly, "0", "0");
    // A command run as a process needs the program's path in front; runDevTool takes the arguments
    // from the subcommand on.
    arguments.insert(arguments.begin(), tool().string());
    auto output = printed(test::runCommand(arguments));
    EXPECT_EQ(output["capabilities"], json::parse(R"({"playsDTS": false, "playsUHD": false})"));
    // Only the sound is converted. The video needs no work, so the conversion below is "audio".
    EXPECT_EQ(output["video"]["converted"], false);
    EXPECT_EQ(output["audio"]["case"], "converted");
    EXPECT_EQ(output["audio"]["track"]["codec"], "A_DTS");
    EXPECT_TRUE(output["audio"]["message"].is_string());
    EXPECT_EQ(output["conversion"]["case"], "audio");
    EXPECT_EQ(output["served"]["mime"], "video/mpeg");
    // OP=01 offers seeking by byte range but not by time, and CI=1 marks the content as converted.
    // A file served as it is has CI=0, as the last case of BadUsage shows.
    EXPECT_EQ(output["served"]["features"], "DLNA.ORG_OP=01;DLNA.ORG_CI=1");
    ASSERT_TRUE(output["ffmpegArguments"].is_array());
    // The array is searched as text, so the check does not depend on where the codec stands among
    // the arguments.
    EXPECT_NE(output["ffmpegArguments"].dump().find("ac3"), std::string::npos) << output["ffmpegArguments"];
    // A patch belongs to a file served with its own bytes. This one is converted, so there is
    // none.
    EXPECT_EQ(output["patch"], nullptr);
    // A seek: the same command line, started later.
    const auto seek = test::runDevTool({"plan", dtsOnly.string(), "--dts", "0", "--start", "0.5"});
    // This call leaves out --uhd, so the flag is optional.
    ASSERT_EQ(seek.exitStatus, 0) << seek.standardError;
    // The quotes make sure that 0.500 is a whole argument and not part of a longer one. The start
    // is written with three decimals, whatever was typed.
    EXPECT_NE(json::parse(seek.standardOutput)["ffmpegArguments"].dump().find("\"0.500\""), std::string::npos)
        << seek.standardOutput;

    // The same file for a TV that plays DTS: nothing is converted, so there is no command line,
    // and type and size are those of the file on disk.
    output = plan(dtsOnly, "1", "0");
    EXPECT_EQ(output["audio"]["case"], "original");
    EXPECT_EQ(output["conversion"], nullptr);
    EXPECT_EQ(output["ffmpegArguments"], nullptr);
    EXPECT_EQ(output["served"]["mime"], "video/x-matroska");
    EXPECT_EQ(output["served"]["size"], static_cast<std::int64_t>(fs::file_size(dtsOnly)));

    // DTS then AC-3 of the same language: the AC-3 track is served first by a patch of the header.
    const auto both = test::ffmpegFixture("plan-tool-both.mkv", {"-f",
                                                                 "lavfi",
                                                                 "-i",
                                                                 "color=black:size=64x48:rate=10:duration=1",
                                                                 "-f",
                                                                 "lavfi",
                                                                 "-i",
                                                                 "sine=frequency=440:duration=1",
                                                                 "-f",
                                                                 "lavfi",
                                                                 "-i",
                                                                 "sine=frequency=880:duration=1",
                                                                 "-map",
                                                                 "0",
                                                                 "-map",
                                                                 "1",
                                                                 "-map",
                                                                 "2",
                                                                 "-c:v",
                                                                 "libx264",
                                                                 "-c:a:0",
                                                                 "dca",
                                                                 "-strict",
                                                                 "-2",
                                                                 "-ac:a:0",
                                                                 "2",
                                                                 "-c:a:1",
                                                                 "ac3",
                                                                 "-metadata:s:a:0",
                                                                 "language=eng",
                                                                 "-metadata:s:a:1",
                                                                 "language=eng"});
    // The TV lacks DTS, but the file already has a track it can play, so the plan picks that one
    // instead of converting.
    output = plan(both, "0", "1");
    EXPECT_EQ(output["audio"]["case"], "substituted");
    TrackChoices choices(TrackChoices::standardFile());
    TrackServing serving(choices);
    // Works out the expected patch in process, so no offset or bytes are fixed in the test. The
    // two values stand for DTS and UHD and must match the "0" and "1" passed to plan above.
    const auto patch = serving.planForFile(both, {false, true}).patch;
    ASSERT_TRUE(patch);
    EXPECT_EQ(output["patch"]["offset"], patch->offset);
    // The length counts the raw bytes of the patch, not the longer base64 text.
    EXPECT_EQ(output["patch"]["length"], patch->data.size());
    // The patch is binary and JSON strings must be valid text, so it travels as base64 and is
    // compared after decoding.
    EXPECT_EQ(crypto::base64Decoded(output["patch"]["base64"].get<std::string>()),
              std::string(patch->data.begin(), patch->data.end()));
    // With DTS support the first track is playable, so the header stays as it is.
    EXPECT_EQ(plan(both, "1", "1")["patch"], nullptr);
}

TEST(PlanTool, BadUsage) {
    test::TemporaryFolder folder;
    // The file has to exist, so that the errors below come from the arguments and not from a
    // missing file.
    test::writeFile(folder / "Movie.mkv", "x");
    const auto file = (folder / "Movie.mkv").string();
    // In order: no file, a flag without its value, values other than 0 and 1, two files, an
    // unknown option, and a start that is negative, not a number or absent.
    for (const auto& arguments : std::vector<std::vector<std::string>>{{},
                                                                       {file, "--dts"},
                                                                       {file, "--dts", "2"},
                                                                       {file, "--uhd", "yes"},
                                                                       {file, file},
                                                                       {file, "--verbose"},
                                                                       {file, "--start", "-1"},
                                                                       {file, "--start", "soon"},
                                                                       {file, "--start"}}) {
        std::vector<std::string> argv = {"plan"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const auto result = test::runDevTool(argv);
        // 64 is the usual Unix exit status for wrong usage. It lets a script tell a mistyped
        // command from a file that cannot be planned, which gives 1 below.
        EXPECT_EQ(result.exitStatus, 64) << testing::PrintToString(arguments);
        // The message goes to standard error only, so whatever reads the JSON gets no stray text.
        EXPECT_TRUE(result.standardOutput.empty());
        EXPECT_FALSE(result.standardError.empty());
    }
    const auto missing = test::runDevTool({"plan", (folder / "Gone.mkv").string()});
    EXPECT_EQ(missing.exitStatus, 1);
    EXPECT_NE(missing.standardError.find("does not exist"), std::string::npos);

    // A file nobody reads is served as it is.
    const auto output = plan(folder / "Movie.mkv", "0", "1");
    // One letter is no Matroska file, yet the tool still succeeds: contents that cannot be read
    // lead to the original being served, not to an error.
    EXPECT_EQ(output["audio"]["case"], "original");
    EXPECT_EQ(output["served"]["features"], "DLNA.ORG_OP=01;DLNA.ORG_CI=0");
}

}  // namespace
}  // namespace vistagon
