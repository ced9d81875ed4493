/*
 * Checks how the application's bundle keys are read from JSON, with defaults for unusable values,
 * and how the build produces them. The first two tests feed in objects and files made on the spot.
 * The last two depend on the build itself: one reads the Info.json beside the test executables,
 * the other runs the CMake script that checks the usage salt.
 */
#include <gtest/gtest.h>

#include "Platform/BundleInfo.h"
#include "Platform/Log.h"
#include "tests/support/Commands.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

TEST(BundleInfoTests, KeysCountOnlyWithTheirTypeAndMissingOnesHaveTheirDefaults) {
    const BundleInfo info(nlohmann::json{{"CFBundleIdentifier", "app.norvedal.vistagon.uitests"},
                                         {"CFBundleShortVersionString", "2.3"},
                                         {"CFBundleVersion", 118},
                                         {"VistagonSupportEmail", ""},
                                         {"VistagonSentryDSN", "https://k@h/1"},
                                         {"VistagonSentryEnvironment", 5},
                                         {"VistagonTelemetryDeckAppID", "A1"}});
    EXPECT_EQ(info.identifier(), "app.norvedal.vistagon.uitests");
    EXPECT_EQ(info.version(), "2.3");
    EXPECT_EQ(info.build(), std::nullopt) << "a number is not a string";
    EXPECT_EQ(info.supportAddress(), std::nullopt) << "an empty address is none";
    EXPECT_EQ(info.crashReportDSN(), "https://k@h/1");
    // The environment was given as the number 5, so it counts as missing and the default takes
    // over, whereas the numeric build above has no default and stays absent.
    EXPECT_EQ(info.crashReportEnvironment(), "production");
    EXPECT_EQ(info.usageAppID(), "A1");

    const BundleInfo empty;
    EXPECT_EQ(empty.identifier(), "app.norvedal.vistagon");
    EXPECT_EQ(empty.version(), std::nullopt);
    // A top level that is not an object is replaced by an empty object, so the getters can look up
    // keys in it.
    EXPECT_EQ(BundleInfo(nlohmann::json::array()).keys(), nlohmann::json::object());
}

TEST(BundleInfoTests, AMissingOrDamagedFileIsEmptyWithOneLogLine) {
    test::TemporaryFolder folder;
    test::writeFile(folder / "damaged.json", "{\"CFBundleVersion\": ");
    test::writeFile(folder / "list.json", "[1]");
    for (const char* name : {"missing.json", "damaged.json", "list.json"}) {
        // A new capture for each file starts the count at zero, so one failure's log line cannot
        // stand in for another's. list.json is well-formed JSON, yet it must be reported too.
        logging::LogCapture capture;
        const auto info = BundleInfo::read(folder / name);
        EXPECT_EQ(info.keys(), nlohmann::json::object()) << name;
        EXPECT_EQ(capture.records().size(), 1u) << name;
    }
}

TEST(BundleInfoTests, TheBuildWritesItsKeysBesideTheExecutables) {
    const auto info = BundleInfo::read(test::binaryFolder() / "Info.json");
    EXPECT_EQ(info.identifier(), "app.norvedal.vistagon");
    // This value comes from the build, so raising the version there means changing it here.
    EXPECT_EQ(info.version(), "0.1");
    ASSERT_TRUE(info.build());
    const auto salt = info.usageSalt();
    ASSERT_TRUE(salt);
    EXPECT_EQ(salt->size(), 32u);
    EXPECT_EQ(salt->find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(BundleInfoTests, TheBuildRefusesASaltThatIsNot32LowerCaseHexadecimalDigits) {
    const auto script = (test::sourceFolder() / "cmake" / "VistagonBundleInfo.cmake").string();
    // One fault in each: upper case letters, 8 digits, 33 digits, and letters outside a to f.
    for (const std::string salt : {"6A1C0E9F27B84D53A0C4E2F18D7B93E5", "6a1c0e9f", "6a1c0e9f27b84d53a0c4e2f18d7b93e5a",
                                   "zz1c0e9f27b84d53a0c4e2f18d7b93e5"}) {
        // With -P, cmake runs the script without configuring a project, and it needs the -D
        // definition placed before -P.
        const auto result = test::runCommand({"cmake", "-DVISTAGON_USAGE_SALT=" + salt, "-P", script});
        EXPECT_NE(result.exitStatus, 0) << salt;
        // A failing exit status alone could have another cause, such as a script that is not
        // found; the variable's name in the error output ties the failure to the salt.
        EXPECT_NE(result.standardError.find("VISTAGON_USAGE_SALT"), std::string::npos) << salt;
    }
    EXPECT_EQ(
        test::runCommand({"cmake", "-DVISTAGON_USAGE_SALT=6a1c0e9f27b84d53a0c4e2f18d7b93e5", "-P", script}).exitStatus,
        0);
}

}  // namespace
}  // namespace vistagon
