/*
 * Checks how the About window's texts are put together from bundle keys and where the notices file
 * and translated keys are looked up. Each case passes keys in directly or writes small files into
 * a temporary folder, so the installed program's own data plays no part.
 */
#include "Vistagon/Core/AboutInfo.h"

#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

using Json = nlohmann::json;

TEST(AboutInfo, TheVersionLineAndTheCopyrightComeFromTheKeys) {
    struct Case {
        const char* what;
        Json localized;
        Json base;
        std::string version;
        std::optional<std::string> copyright;
    };
    // The version line keeps its fixed text when a value is missing, hence the two spaces in
    // "Version  ()". A number counts as missing, just like an absent key.
    const std::vector<Case> cases{
        {"both values", Json::object(),
         Json{{"CFBundleShortVersionString", "2.3"}, {"CFBundleVersion", "118"}, {"NSHumanReadableCopyright", "© A"}},
         "Version 2.3 (118)", "© A"},
        {"no values", Json::object(), Json::object(), "Version  ()", std::nullopt},
        {"values that are not strings", Json::object(),
         Json{{"CFBundleShortVersionString", 2.3}, {"CFBundleVersion", 118}, {"NSHumanReadableCopyright", 1}},
         "Version  ()", std::nullopt},
        {"the translated copyright first", Json{{"NSHumanReadableCopyright", "© A, alle Rechte"}},
         Json{{"NSHumanReadableCopyright", "© A"}}, "Version  ()", "© A, alle Rechte"},
        {"a translation without it reads the base", Json{{"CFBundleShortVersionString", "9"}},
         Json{{"CFBundleShortVersionString", "2.3"}, {"NSHumanReadableCopyright", "© A"}}, "Version 2.3 ()", "© A"},
        {"an empty copyright is no line", Json::object(), Json{{"NSHumanReadableCopyright", ""}}, "Version  ()",
         std::nullopt},
    };
    for (const auto& testCase : cases) {
        const auto info = AboutInfo::make(BundleInfo(testCase.localized), BundleInfo(testCase.base), std::nullopt);
        EXPECT_EQ(info.versionLine, testCase.version) << testCase.what;
        EXPECT_EQ(info.copyright, testCase.copyright) << testCase.what;
    }
}

TEST(AboutInfo, TheCreditsEndWithTheFFmpegSentenceAndTheNoticesFileIsFoundWhenThere) {
    const auto info = AboutInfo::make({}, {}, std::nullopt);
    EXPECT_EQ(info.creditsHeading, "Third-Party Software");
    EXPECT_TRUE(info.credits.ends_with("Vistagon includes FFmpeg, licensed under the LGPL 2.1, for HLS streams, audio "
                                       "conversion, slideshows, and previews."));
    test::TemporaryFolder folder;
    // The path is returned only once the file exists.
    EXPECT_EQ(AboutInfo::noticesIn(folder.path()), std::nullopt);
    test::writeFile(folder / "Third-Party Notices.txt", "notices");
    EXPECT_EQ(AboutInfo::noticesIn(folder.path()), folder / "Third-Party Notices.txt");
}

TEST(AboutInfo, TranslatedKeysComeFromTheFirstLanguageThatHasThem) {
    test::TemporaryFolder folder;
    const auto info = folder / "Info.json";
    test::writeFile(info, R"({"NSHumanReadableCopyright":"© A"})");
    test::writeFile(folder / "Info.de.json", R"({"NSHumanReadableCopyright":"© A, alle Rechte"})");
    // No file exists for "de_DE", so the search moves on to "de".
    EXPECT_EQ(AboutInfo::localizedKeys(info, {"de_DE", "de", "en"}).copyright(), "© A, alle Rechte");
    EXPECT_EQ(AboutInfo::localizedKeys(info, {"fr", "en"}).copyright(), std::nullopt);
}

}  // namespace
}  // namespace vistagon
