/*
 * Checks the JSON objects that tool answers are built from, comparing them whole so that a surplus
 * or absent key fails. One test passes play outcomes to playResult and looks at which keys each
 * kind brings; the other runs describeVideo over paths that need not exist, with saved progress
 * taken from a map. The cases of the second share one set of identifiers, so their order matters:
 * a path gets the next number when first seen and keeps it.
 */
#include "Vistagon/MCP/MCPResultObjects.h"

#include <gtest/gtest.h>

#include "VistagonServer/Library/LibraryGroup.h"
#include "VistagonServer/Library/WatchProgress.h"
#include "VistagonServer/Television/Television.h"

namespace vistagon {
namespace {

using Json = nlohmann::json;
using Kind = PlayOutcome::Kind;

TEST(MCPResultObjects, PlayResultCarriesWhatEachOutcomeHas) {
    Television television;
    television.deviceName = "[TV] Samsung";
    // The same number lands under different keys: 754 is where a resumed video plays, while 300 is
    // only the saved place the TV did not reach. For the other two kinds the zero and the empty
    // text are left out.
    const std::vector<std::pair<PlayOutcome, Json>> cases = {
        {{Kind::resumed, 754, ""},
         {{"title", "a.mkv"}, {"television", "[TV] Samsung"}, {"status", "resumed"}, {"position_seconds", 754}}},
        {{Kind::resumeUnavailable, 300, "The TV did not seek."},
         {{"title", "a.mkv"},
          {"television", "[TV] Samsung"},
          {"status", "resume_unavailable"},
          {"saved_position_seconds", 300},
          {"warning", "The TV did not seek."}}},
        {{Kind::playing, 0, ""}, {{"title", "a.mkv"}, {"television", "[TV] Samsung"}, {"status", "playing"}}},
        {{Kind::awaitingPlayback, 0, ""},
         {{"title", "a.mkv"}, {"television", "[TV] Samsung"}, {"status", "awaiting_playback"}}},
    };
    for (const auto& [outcome, expected] : cases)
        EXPECT_EQ(MCPResultObjects::playResult(outcome, television, "a.mkv"), expected);

    television.customName = "Bedroom";
    EXPECT_EQ(MCPResultObjects::playResult({}, television, "a.mkv")["television"], "Bedroom");
}

TEST(MCPResultObjects, DescribeVideoReadsTheNameAndProgress) {
    MCPFileIdentifiers identifiers;
    WatchProgressMap progress;
    // The second file gets no duration, so its description leaves out duration_seconds instead of
    // showing zero.
    progress["/v/Show.Name.s01e02.mkv"].seconds = 120;
    progress["/v/Show.Name.s01e02.mkv"].duration = 1500;
    progress["/v/Holiday 2019.mp4"].seconds = 60;
    const std::vector<std::pair<std::filesystem::path, Json>> cases = {
        {"/v/Show.Name.s01e02.mkv",
         {{"id", 1},
          {"title", "Show.Name.s01e02.mkv"},
          {"show", "Show Name"},
          {"episode", "S01E02"},
          {"kind", "resume"},
          {"position_seconds", 120},
          {"duration_seconds", 1500}}},
        {"/v/Holiday 2019.mp4",
         {{"id", 2},
          {"title", "Holiday 2019.mp4"},
          {"show", "Holiday 2019"},
          {"kind", "resume"},
          {"position_seconds", 60}}},
        {"/v/S01E02.mkv",
         {{"id", 3}, {"title", "S01E02.mkv"}, {"show", "S01E02"}, {"episode", "S01E02"}, {"kind", "next_episode"}}},
        {"/v/Show - S1E2.mkv",
         {{"id", 4}, {"title", "Show - S1E2.mkv"}, {"show", "Show"}, {"episode", "S1E2"}, {"kind", "next_episode"}}},
        // The same file again keeps its number.
        {"/v/S01E02.mkv",
         {{"id", 3}, {"title", "S01E02.mkv"}, {"show", "S01E02"}, {"episode", "S01E02"}, {"kind", "next_episode"}}},
        // A Latin-1 file name is shown with U+FFFD, never refused.
        {"/v/Caf\xe9.mkv",
         {{"id", 5}, {"title", "Caf\xEF\xBF\xBD.mkv"}, {"show", "Caf\xEF\xBF\xBD"}, {"kind", "next_episode"}}},
    };
    for (const auto& [file, expected] : cases)
        EXPECT_EQ(MCPResultObjects::describeVideo(file, progress, identifiers), expected) << file;
    // The lookup gives back the original byte and not the replacement character, so the path still
    // names the file. Five distinct paths were seen, which makes 6 the first unused number.
    ASSERT_NE(identifiers.file(5), nullptr);
    EXPECT_EQ(*identifiers.file(5), "/v/Caf\xe9.mkv");
    EXPECT_EQ(identifiers.file(0), nullptr);
    EXPECT_EQ(identifiers.file(6), nullptr);
}

}  // namespace
}  // namespace vistagon
