// vistagon-dev scan against the media server's own catalogue.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "Platform/JsonCoding.h"
#include "VistagonServer/Library/LibraryFolders.h"
#include "tests/VistagonServer/DevTool.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

namespace fs = std::filesystem;

// Runs the real command and reads its JSON, so the whole path from arguments to printed catalogue
// is covered, with file names and contents that need no playable video.
TEST(ScanTool, NamesTheTopFoldersAsTheServerDoesEvenThroughASymbolicLink) {
    test::TemporaryFolder temporary;
    const fs::path base = LibraryFolders::canonicalPath(temporary.path());
    test::writeFile(base / "Real Movies/Film.mkv", "video");
    test::writeFile(base / "Other/Clip.mp4", "video");
    // The scan below receives the link and not its target, so a title taken straight from the
    // argument would come out as "Link" instead of "Real Movies".
    fs::create_directory_symlink(base / "Real Movies", base / "Link");

    const auto result = test::runDevTool({"scan", (base / "Link").string(), (base / "Other").string()});
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    const auto json = JsonCoding::Json::parse(result.standardOutput);
    // Sets keep the comparison independent of the order in which folders and movies are printed.
    std::set<std::string> titles;
    std::set<std::string> paths;
    for (const auto& folder : json.at("tree").at("folders")) {
        titles.insert(folder.at("title").template get<std::string>());
        for (const auto& movie : folder.at("movies"))
            paths.insert(movie.at("path").template get<std::string>());
    }
    EXPECT_EQ(titles, (std::set<std::string>{"Real Movies", "Other"}));
    // Each path begins with the real folder's title, neither absolute nor under the link's name.
    EXPECT_EQ(paths, (std::set<std::string>{"Real Movies/Film.mkv", "Other/Clip.mp4"}));

    // A folder that does not exist must give a failing exit status and be named in the error
    // output.
    const auto missing = test::runDevTool({"scan", (base / "Missing").string()});
    EXPECT_NE(missing.exitStatus, 0);
    EXPECT_NE(missing.standardError.find("Missing"), std::string::npos) << missing.standardError;
}

}  // namespace
}  // namespace vistagon
