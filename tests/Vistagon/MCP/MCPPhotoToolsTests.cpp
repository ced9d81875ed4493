// Photos and the slideshow through the session's dispatch, the slideshow's time on the manual clock.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "tests/Vistagon/MCP/MCPToolsHarness.h"

namespace vistagon {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using test::failure;
using test::MCPSessionHarness;
using test::MCPToolsHarness;

/// An album of five photos, two of them in a subfolder, a text file and a photo-less folder beside them.
class MCPPhotoTools : public testing::Test {
protected:
    MCPPhotoTools() {
        for (const char* name : {"b.jpg", "a10.PNG", "a2.jpeg", "Trip/c.heic", "Trip/d.tif", "notes.txt", ".e.jpg"})
            MCPSessionHarness::touch(album.path(), name);
        fs::create_directories(album / "Empty");
        MCPSessionHarness::touch(album / "Empty", "readme.txt");
    }

    Json show(Json arguments) {
        if (!arguments.contains("path"))
            arguments["path"] = album.path().string();
        return harness.call("show_photos", std::move(arguments));
    }
    Json slideshow(const std::string& action, Json arguments = Json::object()) {
        arguments["action"] = action;
        return harness.call("slideshow", std::move(arguments));
    }

    MCPToolsHarness harness;
    test::TemporaryFolder album;
};

TEST_F(MCPPhotoTools, ShowsAFolderInFullPathOrderFromTheStartItWasGiven) {
    const auto shown = show({{"start", 4}});
    EXPECT_EQ(
        shown,
        (Json{{"title", "c.heic"}, {"television", "Living Room"}, {"status", "playing"}, {"photo", 4}, {"count", 5}}));
    ASSERT_EQ(harness.prompt.requests.size(), 1u);
    EXPECT_EQ(harness.prompt.requests[0].title, "Show these photos on your TV?");
    EXPECT_TRUE(harness.prompt.requests[0].message.starts_with(
        "An MCP client requested photos outside your Vistagon media library. Allow Vistagon to share photos from "
        "this folder and its subfolders with the TV?"));
    const auto& set = harness.session.photoSets().at(harness.living.television.controlURL);
    std::vector<std::string> names;
    for (const auto& file : set.files)
        names.push_back(file.lexically_relative(fs::canonical(album.path())).string());
    EXPECT_EQ(names, (std::vector<std::string>{"a2.jpeg", "a10.PNG", "b.jpg", "Trip/c.heic", "Trip/d.tif"}));
    EXPECT_EQ(harness.server().calls, (std::vector<std::string>{"photo c.heic on Living Room"}));

    // A start that is not an integer counts as 1.
    EXPECT_EQ(show({{"start", "3"}})["photo"], 1);
    harness.server().photoOutcome.kind = PlayOutcome::Kind::awaitingPlayback;
    EXPECT_EQ(show({{"path", (album / "Trip/d.tif").string()}}), (Json{{"title", "d.tif"},
                                                                       {"television", "Living Room"},
                                                                       {"status", "awaiting_playback"},
                                                                       {"photo", 1},
                                                                       {"count", 1}}));
    EXPECT_EQ(harness.prompt.requests.back().title, "Show this photo on your TV?");
}

TEST_F(MCPPhotoTools, RefusesPathsAndStartsOutsideThePhotos) {
    fs::create_symlink(album / "b.jpg", harness.home / "link.jpg");
    const std::string absolute = "Provide the absolute path to a photo or a folder of photos.";
    const std::string noPhoto = "No JPEG, PNG, HEIC, or TIFF photo or photo folder found at that path.";
    const std::string range = "Choose a start position from 1 to 5.";
    const struct {
        Json arguments;
        std::string sentence;
    } cases[] = {
        {{{"path", "~/b.jpg"}}, absolute},
        {{{"path", "album/b.jpg"}}, absolute},
        {{{"path", 5}}, absolute},
        {{{"path", (album / "notes.txt").string()}}, noPhoto},
        {{{"path", (album / "missing.jpg").string()}}, noPhoto},
        {{{"path", (album / "Empty").string()}},
         "No supported photos in this folder. Choose a folder with JPEG, PNG, HEIC, or TIFF images."},
        {{{"start", 0}}, range},
        {{{"start", 6}}, range},
        {{{"start", -5}}, range},
        {{{"start", std::numeric_limits<std::int64_t>::min()}}, range},
        {{{"path", (harness.home / "link.jpg").string()}, {"start", 2}}, "Choose a start position from 1 to 1."},
    };
    for (const auto& [arguments, sentence] : cases)
        EXPECT_EQ(show(arguments), failure(sentence)) << arguments;
    EXPECT_TRUE(harness.session.photoSets().empty());
    EXPECT_TRUE(harness.engine.started.empty());

    // A link is judged, and asked for, by the photo it leads to.
    harness.prompt.requests.clear();
    harness.prompt.answer = ConfirmationAnswer::declined;
    EXPECT_EQ(show({{"path", (harness.home / "link.jpg").string()}}),
              failure("Showing photos was declined. Nothing was shared."));
    ASSERT_EQ(harness.prompt.requests.size(), 1u);
    EXPECT_NE(harness.prompt.requests[0].message.find("\n\n" + fs::canonical(album / "b.jpg").string()),
              std::string::npos)
        << harness.prompt.requests[0].message;
    EXPECT_TRUE(harness.session.photoSets().empty());
}

TEST_F(MCPPhotoTools, NavigationStopsAtBothEndsWithoutWrapping) {
    EXPECT_EQ(harness.call("photo_navigation", {{"action", "next"}}), failure("Show photos with show_photos first."));
    ASSERT_EQ(show({{"start", 2}})["photo"], 2);
    const struct {
        const char* action;
        Json expected;
    } steps[] = {
        {"previous", 1},
        {"previous", failure("This is the first photo.")},
        {"Next", failure("Choose next or previous.")},
        {"next", 2},
        {"next", 3},
        {"next", 4},
        {"next", 5},
        {"next", failure("This is the last photo.")},
        {"previous", 4},
    };
    for (const auto& [action, expected] : steps) {
        const auto answer = harness.call("photo_navigation", {{"action", action}});
        EXPECT_EQ(answer.contains("error") ? answer : answer["photo"], expected) << action;
    }
    EXPECT_EQ(harness.call("photo_navigation"), failure("Choose next or previous."));
    EXPECT_EQ(harness.session.photoSets().begin()->second.index, 3u);
}

TEST_F(MCPPhotoTools, SlideshowChecksItsActionIntervalAndPhotoSet) {
    EXPECT_EQ(slideshow("status"), (Json{{"television", "Living Room"}, {"slideshow", "not started"}}));
    const std::string needsTwo = "Show a folder or selection of at least two photos with show_photos first.";
    EXPECT_EQ(slideshow("start"), failure(needsTwo));
    ASSERT_FALSE(show({{"path", (album / "b.jpg").string()}}).contains("error"));
    EXPECT_EQ(slideshow("start"), failure(needsTwo));
    ASSERT_FALSE(show({{"start", 2}}).contains("error"));

    const std::string interval = "Choose an interval of 3, 5, 10, or 30 seconds.";
    const std::string action = "Choose start, pause, or status.";
    const struct {
        Json arguments;
        std::string sentence;
    } refused[] = {
        {{{"action", "start"}, {"interval_seconds", 7}}, interval},
        {{{"action", "start"}, {"interval_seconds", 0}}, interval},
        {{{"action", "start"}, {"interval_seconds", -3}}, interval},
        {{{"action", "start"}, {"interval_seconds", std::numeric_limits<std::int64_t>::min()}}, interval},
        {{{"action", "Start"}}, action},
        {{{"action", "Pause"}}, action},
        {Json::object(), action},
    };
    for (const auto& [arguments, sentence] : refused)
        EXPECT_EQ(harness.call("slideshow", arguments), failure(sentence)) << arguments;
    EXPECT_FALSE(harness.session.currentSlideshow());

    // An interval given as text counts as absent: 5 seconds.
    EXPECT_EQ(slideshow("start", {{"interval_seconds", "30"}}), (Json{{"television", "Living Room"},
                                                                      {"photo", 2},
                                                                      {"count", 5},
                                                                      {"title", "a10.PNG"},
                                                                      {"slideshow", "running"},
                                                                      {"interval_seconds", 5}}));
}

TEST_F(MCPPhotoTools, TheSlideshowAdvancesOnTheClockAndLoopsUntilTheTelevisionDoesSomethingElse) {
    ASSERT_FALSE(show({{"start", 4}}).contains("error"));
    ASSERT_EQ(slideshow("start", {{"interval_seconds", 10}})["slideshow"], "running");
    harness.handleEvents();
    auto& calls = harness.server().calls;
    EXPECT_EQ(calls.back(), "photo c.heic on Living Room in slideshow");

    harness.advance(std::chrono::seconds(9));
    EXPECT_EQ(calls.back(), "photo c.heic on Living Room in slideshow");
    harness.advance(std::chrono::seconds(1));
    EXPECT_EQ(calls.back(), "photo d.tif on Living Room in slideshow");
    EXPECT_EQ(slideshow("status")["photo"], 5);
    // From the last photo the slideshow goes on with the first.
    harness.advance(std::chrono::seconds(10));
    EXPECT_EQ(calls.back(), "photo a2.jpeg on Living Room in slideshow");
    EXPECT_EQ(slideshow("status")["photo"], 1);

    harness.server().stillShowingPhotos = false;
    harness.advance(std::chrono::seconds(10));
    EXPECT_EQ(slideshow("status"), (Json{{"television", "Living Room"},
                                         {"photo", 1},
                                         {"count", 5},
                                         {"title", "a2.jpeg"},
                                         {"slideshow", "paused because playback changed on the TV"}}));
    EXPECT_FALSE(harness.session.currentSlideshow());

    // Starting again resumes from the photo it last showed; showing photos anew clears the note.
    harness.server().stillShowingPhotos = true;
    ASSERT_EQ(slideshow("start")["slideshow"], "running");
    harness.handleEvents();
    EXPECT_EQ(calls.back(), "photo a2.jpeg on Living Room in slideshow");
    harness.server().photoOutcome.kind = PlayOutcome::Kind::awaitingPlayback;
    harness.advance(std::chrono::seconds(5));
    EXPECT_EQ(slideshow("status")["slideshow"], "paused because the TV did not confirm a photo");
    harness.server().photoFailure = "The photo could not be prepared.";
    harness.server().photoOutcome.kind = PlayOutcome::Kind::playing;
    ASSERT_EQ(slideshow("start")["slideshow"], "running");
    harness.handleEvents();
    EXPECT_EQ(slideshow("status")["slideshow"], "paused: The photo could not be prepared.");
    harness.server().photoFailure.reset();
    ASSERT_FALSE(show({}).contains("error"));
    EXPECT_EQ(slideshow("status")["slideshow"], "not started");
}

TEST_F(MCPPhotoTools, APausedSlideshowsLateEndIsIgnored) {
    ASSERT_FALSE(show({}).contains("error"));
    ASSERT_EQ(slideshow("start")["slideshow"], "running");
    const auto first = harness.session.currentSlideshow()->id;
    EXPECT_EQ(slideshow("pause")["slideshow"], "paused");
    ASSERT_EQ(slideshow("start")["slideshow"], "running");
    const auto second = harness.session.currentSlideshow()->id;
    EXPECT_NE(first, second);

    // The first task's own end report, and one sent again by hand, change nothing.
    harness.handleEvents();
    test::runAwaitable(
        harness.context,
        harness.mcp.handle(MCPEvent{MCPEvent::SlideshowEnded{first, {SlideshowEnd::Kind::failed, "The TV refused."}}}));
    EXPECT_EQ(slideshow("status")["slideshow"], "running");
    EXPECT_EQ(harness.session.currentSlideshow()->id, second);

    // A photo shown by hand pauses the slideshow and switches the picture inside the TV's slideshow stream.
    harness.server().calls.clear();
    EXPECT_EQ(harness.call("photo_navigation", {{"action", "next"}})["photo"], 2);
    EXPECT_EQ(harness.server().calls, (std::vector<std::string>{"photo a10.PNG on Living Room in slideshow"}));
    EXPECT_EQ(slideshow("status")["slideshow"], "paused");
}

TEST_F(MCPPhotoTools, PausingOneTelevisionLeavesAnotherTelevisionsSlideshowRunning) {
    test::ScriptedTelevision bedroom("Bedroom", "127.0.0.10");
    harness.engine.televisions.push_back(bedroom.television);
    const Json living = {{"television_id", harness.living.television.controlURL}};
    const Json other = {{"television_id", bedroom.television.controlURL}};
    ASSERT_FALSE(show(living).contains("error"));
    ASSERT_FALSE(show(other).contains("error"));
    ASSERT_EQ(slideshow("start", other)["slideshow"], "running");

    EXPECT_EQ(slideshow("pause", living), (Json{{"television", "Living Room"},
                                                {"photo", 1},
                                                {"count", 5},
                                                {"title", "a2.jpeg"},
                                                {"slideshow", "not started"}}));
    EXPECT_EQ(slideshow("status", other)["slideshow"], "running");
    // Starting on one TV pauses the slideshow of the other.
    ASSERT_EQ(slideshow("start", living)["slideshow"], "running");
    EXPECT_EQ(slideshow("status", other)["slideshow"], "paused");
}

}  // namespace
}  // namespace vistagon
