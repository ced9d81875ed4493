// The session's state and services through its tool dispatch: TVs, file numbers, folders, searching and playing.
#include "Vistagon/MCP/MCPSession.h"

#include <gtest/gtest.h>

#include "tests/Vistagon/MCP/MCPSessionHarness.h"

namespace vistagon {
namespace {

using Json = nlohmann::json;
using test::failure;
using test::MCPSessionHarness;
using test::ScriptedTelevision;

TEST(MCPSessionTelevisions, KnownTelevisionsAreFreshForJustUnderFiveMinutes) {
    MCPSessionHarness harness;
    ScriptedTelevision living("Living Room");
    // This list is what the engine's next search finds. The session keeps its own result, which is
    // why the test counts searches and moves the clock by hand.
    harness.engine.televisions = {living.television};
    const auto listed = harness.call("list_televisions");
    EXPECT_EQ(listed, (Json{{"televisions", {{{"name", "Living Room"}, {"id", living.television.controlURL}}}}}));
    EXPECT_EQ(harness.engine.searches, 1);

    harness.clock.advance(std::chrono::seconds(299));
    EXPECT_EQ(harness.call("playback_status")["state"], "NO_MEDIA_PRESENT");
    EXPECT_EQ(harness.engine.searches, 1) << "a 299 s old list is used as it is";

    // The total is now 300 s, the first age that counts as old. The use at 299 s did not renew the
    // list, or its age would be just 1 s here.
    harness.clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(harness.call("playback_status")["state"], "NO_MEDIA_PRESENT");
    EXPECT_EQ(harness.engine.searches, 2) << "a 300 s old list is searched again";
}

TEST(MCPSessionTelevisions, TelevisionIDsMatchExactly) {
    MCPSessionHarness harness;
    ScriptedTelevision living("Living Room", "127.0.0.9");
    ScriptedTelevision bedroom("Bedroom", "127.0.0.10");
    // A custom name takes over the name key, and the TV's own name then appears as deviceName, a
    // key that a TV without a custom name does not have.
    bedroom.television.customName = "Kids";
    harness.engine.televisions = {living.television, bedroom.television};
    EXPECT_EQ(harness.call("list_televisions")["televisions"][1],
              (Json{{"name", "Kids"}, {"id", bedroom.television.controlURL}, {"deviceName", "Bedroom"}}));

    const std::string id = living.television.controlURL;
    EXPECT_EQ(harness.call("playback_status", {{"television_id", id}})["television"], "Living Room");
    // The id was found in the list already known, so no second search was needed.
    EXPECT_EQ(harness.engine.searches, 1);
    // Swaps the first four characters for capitals. The result is the same address by URL rules,
    // yet it is refused, as is the one with an added slash: ids are compared as plain text.
    const auto upper = "HTTP" + id.substr(4);
    for (const auto& wrong : {id + "/", upper}) {
        EXPECT_EQ(harness.call("playback_status", {{"television_id", wrong}}),
                  failure("Select a television using an ID returned by list_televisions."))
            << wrong;
    }
    // Two TVs and no id: a new search, still two, still no choice.
    const int before = harness.engine.searches;
    EXPECT_EQ(harness.call("playback_status"),
              failure("Select a television using an ID returned by list_televisions."));
    // Compared with the count taken just before, because the refused ids above may have caused
    // searches of their own.
    EXPECT_EQ(harness.engine.searches, before + 1);
    // A television id that is not text names no TV.
    EXPECT_EQ(harness.call("playback_status", {{"television_id", 7}}),
              failure("Select a television using an ID returned by list_televisions."));

    // The list of TVs is searched afresh and may be empty without being an error. A tool that
    // needs a TV fails in the same situation.
    harness.engine.televisions.clear();
    EXPECT_EQ(harness.call("list_televisions"), (Json{{"televisions", Json::array()}}));
    EXPECT_EQ(harness.call("playback_status"), failure("No TV found. Turn on your TV and try again."));
}

// Covers the order of folders, the limit of 25, the matching of words and the numbering in one
// library. Matching ignores case, spacing and accents, and a word may also match the file
// extension.
TEST(MCPSessionLibrary, SearchesEveryFolderUpToTwentyFiveWithStableIDs) {
    MCPSessionHarness harness;
    const auto first = harness.home / "First";
    const auto second = harness.home / "Second";
    for (int episode = 1; episode <= 20; ++episode) {
        // Pads to two digits, so episode 7 becomes 07 and episode 12 stays 12.
        const auto code = std::string(episode < 10 ? "0" : "") + std::to_string(episode);
        MCPSessionHarness::touch(first, "Show/Show.S01E" + code + ".mkv");
        MCPSessionHarness::touch(second, "Show.S02E" + code + ".mp4");
    }
    MCPSessionHarness::touch(second, "Am\u00e9lie.mkv");
    // The third folder does not exist. It must be passed over without failing the search or hiding
    // the results of the others.
    harness.setLibrary({first, second, harness.home / "Deleted"});

    // Forty files match, twenty in each folder, so the limit leaves all of the first folder and
    // five of the second.
    const auto broad = harness.call("search_episodes", {{"query", "show"}})["matches"];
    ASSERT_EQ(broad.size(), 25u);
    // The order inside a folder is up to the file system, so the titles are gathered in a set and
    // only their number and one sample are checked.
    std::set<std::string> fromFirst;
    // Ids follow the order of the results: index 0 has id 1 and index 24 has id 25. The first
    // twenty places belong to the first folder, so folders are searched in library order.
    for (std::size_t index = 0; index < broad.size(); ++index) {
        EXPECT_EQ(broad[index]["id"], index + 1);
        if (index < 20)
            fromFirst.insert(broad[index]["title"].get<std::string>());
        else
            EXPECT_TRUE(broad[index]["title"].get<std::string>().starts_with("Show.S02E")) << broad[index];
    }
    EXPECT_EQ(fromFirst.size(), 20u);
    EXPECT_TRUE(fromFirst.contains("Show.S01E07.mkv"));

    // The same file keeps its number; a new one gets the next.
    EXPECT_EQ(harness.call("search_episodes", {{"query", "s01e07"}})["matches"],
              harness.call("search_episodes", {{"query", "SHOW  S01E07 mkv"}})["matches"]);
    const auto amelie = harness.call("search_episodes", {{"query", "amelie"}});
    // The number is 26 because only the 25 reported matches were numbered; the fifteen cut off by
    // the limit used none. The query has no accent and still finds the accented name.
    EXPECT_EQ(amelie, (Json{{"matches", {{{"id", 26}, {"title", "Am\u00e9lie.mkv"}}}}}));
    EXPECT_EQ(harness.call("search_episodes", {{"query", "nothing here"}}), (Json{{"matches", Json::array()}}));

    // Another session starts again at 1.
    MCPSessionHarness other;
    // The folder belongs to the first harness and its files have numbers there, but numbers are
    // kept per session.
    other.setLibrary({second});
    EXPECT_EQ(other.call("search_episodes", {{"query", "Am\u00e9lie"}})["matches"][0]["id"], 1);
}

TEST(MCPSessionLibrary, QueriesWithoutWordsAreRefused) {
    MCPSessionHarness harness;
    // Missing, blank and non-text queries get the sentence with an example. Text made of
    // punctuation alone is not blank but holds no word to search for, and gets the shorter one.
    const std::vector<std::pair<Json, std::string>> cases = {
        {Json::object(), "Enter a title or episode code, such as BEEF S01E01."},
        {{{"query", "  \n"}}, "Enter a title or episode code, such as BEEF S01E01."},
        {{{"query", 42}}, "Enter a title or episode code, such as BEEF S01E01."},
        {{{"query", "--- ..."}}, "Enter a title or episode code."},
    };
    for (const auto& [arguments, sentence] : cases)
        EXPECT_EQ(harness.call("search_episodes", arguments), failure(sentence)) << arguments;
    // Arguments that are not an object count as none.
    EXPECT_EQ(harness.callWith({{"name", "search_episodes"}, {"arguments", {1, 2}}}),
              failure("Enter a title or episode code, such as BEEF S01E01."));
}

TEST(MCPSessionLibrary, FoldersComeFromTheLibraryElseTheLaunchFolder) {
    MCPSessionHarness harness;
    // No library has been stored yet at this point, which is different from a stored library with
    // no folders.
    const auto launch = harness.launch().launchFolder.string();
    EXPECT_EQ(
        harness.call("library_status"),
        (Json{
            {"folders", {launch}}, {"source", "Vistagon app library"}, {"sharing", false}, {"server_running", false}}));
    // This folder is not created, and the status lists it all the same: it reports what is
    // configured and does not look at the disk.
    harness.setLibrary({harness.home / "Films"});
    EXPECT_EQ(harness.call("library_status")["folders"], Json::array({(harness.home / "Films").string()}));
    // A library that exists and is empty is not replaced by the launch folder.
    harness.setLibrary({});
    EXPECT_EQ(harness.call("library_status")["folders"], Json::array());
}

TEST(MCPSessionLibrary, ContinueWatchingListsAtMostFiveAndHandsOutTheirIDs) {
    MCPSessionHarness harness;
    const auto library = harness.home / "Library";
    harness.setLibrary({library});
    EXPECT_EQ(harness.call("continue_watching"), (Json{{"videos", Json::array()}}));
    // Taken from the manual clock, so the ages of the saved positions are exact and do not depend
    // on when the test runs.
    const auto now = harness.clock.wallNow();
    const std::vector<std::string> shows = {"Alpha", "Bravo", "Charlie", "Delta", "Echo", "Foxtrot", "Golf"};
    // Seven shows with falling recency: Alpha was watched one hour ago, Bravo two, and so on to
    // Golf at seven hours. The files share one name, so the titles in the answer cannot tell them
    // apart.
    for (std::size_t show = 0; show < shows.size(); ++show) {
        const auto file = MCPSessionHarness::touch(library, shows[show] + "/Show.S01E01.mkv");
        harness.engine.savedProgress[file] = {60, 1800, false, now - std::chrono::hours(show + 1)};
    }
    const auto videos = harness.call("continue_watching")["videos"];
    ASSERT_EQ(videos.size(), 5u) << videos;
    EXPECT_EQ(videos[0], (Json{{"id", 1},
                               {"title", "Show.S01E01.mkv"},
                               {"show", "Show"},
                               {"episode", "S01E01"},
                               {"kind", "resume"},
                               {"position_seconds", 60},
                               {"duration_seconds", 1800}}));
    // A file the list reported keeps its number when a search finds it.
    const auto found = harness.call("search_episodes", {{"query", "alpha"}})["matches"];
    // "alpha" occurs only in the folder's name, so a search also looks at the folders that lead to
    // a file.
    ASSERT_EQ(found.size(), 1u);
    // Id 1 belongs to the first video in the list above, which proves that entry was Alpha, the
    // most recently watched one.
    EXPECT_EQ(found[0]["id"], 1);
}

// Three episodes of one show and one TV. The numbers are assigned by a real search in SetUp, since
// play_episode accepts only ids the session has handed out.
class MCPSessionPlaying : public testing::Test {
protected:
    // The work is done here and not in a constructor so that ASSERT can stop a test whose episodes
    // were not found.
    void SetUp() override {
        library = harness.home / "Library";
        episodes = {MCPSessionHarness::touch(library, "Show/Show.S01E01.mkv"),
                    MCPSessionHarness::touch(library, "Show/Show.S01E02.mkv"),
                    MCPSessionHarness::touch(library, "Show/Show.S01E03.mkv")};
        harness.setLibrary({library});
        harness.engine.televisions = {living.television};
        // The walk's order is the file system's: number the episodes by their titles.
        const auto matches = harness.call("search_episodes", {{"query", "show"}})["matches"];
        ASSERT_EQ(matches.size(), 3u);
        for (const auto& match : matches)
            ids[match["title"].get<std::string>()] = match["id"];
    }

    /// The id of episode 1, 2 or 3.
    std::int64_t id(int episode) { return ids.at("Show.S01E0" + std::to_string(episode) + ".mkv"); }

    MCPSessionHarness harness;
    ScriptedTelevision living{"Living Room"};
    std::filesystem::path library;
    std::vector<std::filesystem::path> episodes;
    std::map<std::string, std::int64_t> ids;
};

TEST_F(MCPSessionPlaying, EpisodeIDsAreCheckedBeforeAnythingPlays) {
    // Two sentences separate the causes. Text, 1.5 and 1e300 are not whole numbers an id can hold;
    // converting 1e300 to a 64-bit integer would be undefined in C++. The values 0, -1 and 4 are
    // whole but were not handed out, 4 being the first after the three episodes.
    const std::vector<std::pair<Json, std::string>> cases = {
        {Json::object(), "Provide an ID returned by search_episodes."},
        {{{"id", "1"}}, "Provide an ID returned by search_episodes."},
        {{{"id", 1.5}}, "Provide an ID returned by search_episodes."},
        {{{"id", 1e300}}, "Provide an ID returned by search_episodes."},
        {{{"id", 0}}, "Episode ID not found. Search again before playing."},
        {{{"id", -1}}, "Episode ID not found. Search again before playing."},
        {{{"id", 4}}, "Episode ID not found. Search again before playing."},
    };
    for (const auto& [arguments, sentence] : cases)
        EXPECT_EQ(harness.call("play_episode", arguments), failure(sentence)) << arguments;
    // A server would be started for a play, so an empty list shows the refusals came earlier.
    EXPECT_TRUE(harness.engine.started.empty());

    // A number written 3.0 is the whole number 3.
    EXPECT_EQ(harness.call("play_episode", {{"id", static_cast<double>(id(3))}})["title"], "Show.S01E03.mkv");

    // A file that left the library, even though it still exists, or that is gone.
    std::filesystem::remove(episodes[1]);
    // The number is still known after the file is deleted, so the answer says the file is
    // unavailable and not that the id is unknown.
    EXPECT_EQ(harness.call("play_episode", {{"id", id(2)}}),
              failure("This file is no longer available in the Vistagon media library. Search again."));
    harness.setLibrary({harness.home / "Elsewhere"});
    // Episode 1 still exists on disk. It is refused because the library is checked at the time of
    // playing, not just at the time of the search.
    EXPECT_EQ(harness.call("play_episode", {{"id", id(1)}}),
              failure("This file is no longer available in the Vistagon media library. Search again."));
}

TEST_F(MCPSessionPlaying, AServerStartsOnDemandAndAFailedFirstPlayLeavesNone) {
    // Runs on a newly started fake server before its first play, which is the way to script a
    // server that does not exist yet.
    harness.engine.prepare = [](test::FakeMediaServer& server) { server.playFailure = "The TV refused the video."; };
    EXPECT_EQ(harness.call("play_episode", {{"id", id(1)}}), failure("The TV refused the video."));
    ASSERT_EQ(harness.engine.started.size(), 1u);
    // The server was started for this play alone, so it is stopped again when the play fails.
    EXPECT_TRUE(harness.engine.started[0]->stopped);
    EXPECT_EQ(harness.call("library_status")["server_running"], false);

    harness.engine.startFailure = "The port 8201 is in use.";
    EXPECT_EQ(harness.call("play_episode", {{"id", id(1)}}), failure("The port 8201 is in use."));
    harness.engine.startFailure.reset();

    // Replaces the earlier hook, which would make the next server refuse the video too.
    harness.engine.prepare = [](test::FakeMediaServer& server) {
        server.outcome = {PlayOutcome::Kind::resumed, 754, ""};
    };
    // The text "yes" is ignored as a value for from_start, so the call succeeds and the video
    // resumes at its saved place.
    EXPECT_EQ(harness.call("play_episode", {{"id", id(2)}, {"from_start", "yes"}}), (Json{{"title", "Show.S01E02.mkv"},
                                                                                          {"television", "Living Room"},
                                                                                          {"status", "resumed"},
                                                                                          {"position_seconds", 754}}));
    // One server belongs to the refused play and one to this success. The failed start in between
    // added none.
    ASSERT_EQ(harness.engine.started.size(), 2u);
    // Servers started to play a video are given no library folders, in contrast to those started
    // for sharing.
    EXPECT_EQ(harness.engine.startedWithFolders, (std::vector<bool>{false, false}));
    EXPECT_EQ(harness.call("library_status")["server_running"], true);
    // The running server plays the next request; "from_start" counts only as a boolean.
    EXPECT_EQ(harness.call("play_episode", {{"id", id(3)}, {"from_start", true}})["status"], "resumed");
    EXPECT_EQ(harness.engine.started.size(), 2u);
    EXPECT_EQ(harness.engine.started[1]->calls,
              (std::vector<std::string>{"play Show.S01E02.mkv on Living Room",
                                        "play Show.S01E03.mkv on Living Room from start"}));
}

TEST_F(MCPSessionPlaying, PlayingTakesTheFileOutOfThatTelevisionsQueue) {
    // The queue holds a link while the episode is played by its real path, so the entry can be
    // found only by comparing the files both lead to.
    const auto link = harness.home / "Link.mkv";
    std::filesystem::create_symlink(episodes[0], link);
    harness.session.queues().setQueue({link, episodes[2]}, living.television.controlURL);
    ASSERT_EQ(harness.call("play_episode", {{"id", id(1)}})["status"], "playing");
    // The link is gone and episode 3 remains: one play removes its own file and leaves the rest in
    // order.
    EXPECT_EQ(harness.session.queues().queue(living.television.controlURL),
              std::vector<std::filesystem::path>{episodes[2]});
    EXPECT_EQ(harness.call("playback_status")["up_next"], Json::array({"Show.S01E03.mkv"}));
    ASSERT_EQ(harness.call("play_episode", {{"id", id(3)}})["status"], "playing");
    // The last video took the queue itself with it. The status then leaves out up_next instead of
    // showing an empty list.
    EXPECT_FALSE(harness.session.queues().hasQueue(living.television.controlURL));
    EXPECT_FALSE(harness.call("playback_status").contains("up_next"));
}

TEST_F(MCPSessionPlaying, FilesOutsideTheLibraryPlayOnlyOnceThePersonAllowedThem) {
    const auto outside = MCPSessionHarness::touch(harness.home.path(), "Downloads/Film.mkv");
    const auto other = MCPSessionHarness::touch(harness.home.path(), "Downloads/Other.mp4");
    // A link in the library that leads out of it is the file it leads to.
    const auto link = library / "Show" / "Link.mkv";
    std::filesystem::create_symlink(outside, link);
    // The answer set here stays in force for later calls that do not go through this helper.
    const auto play = [&](const std::filesystem::path& file, ConfirmationAnswer answer) {
        harness.prompt.answer = answer;
        return harness.call("play_file", {{"path", file.string()}});
    };
    const Json declined = failure("Playback was declined. The file was not shared.");

    // The prompt would refuse, so the success shows that it was not consulted for a library file.
    EXPECT_EQ(play(episodes[0], ConfirmationAnswer::declined)["title"], "Show.S01E01.mkv");
    EXPECT_TRUE(harness.prompt.requests.empty()) << "a library file asks nothing";

    EXPECT_EQ(play(outside, ConfirmationAnswer::declined), declined);
    EXPECT_EQ(play(link, ConfirmationAnswer::declined), declined);
    ASSERT_EQ(harness.prompt.requests.size(), 2u);
    // The question shows the resolved path, so the person sees the real file even when the request
    // named a link.
    const auto canonical = LibraryFolders::canonicalPath(outside);
    EXPECT_EQ(harness.prompt.requests[0].title, "Play this video on your TV?");
    EXPECT_EQ(harness.prompt.requests[0].allow, "Allow Once");
    EXPECT_NE(harness.prompt.requests[0].message.find("\n\n" + canonical + "\n\n"), std::string::npos)
        << harness.prompt.requests[0].message;
    EXPECT_EQ(harness.prompt.requests[1], harness.prompt.requests[0]) << "the link asks for the file it leads to";
    // The one server comes from playing the library file. The two refusals neither started another
    // nor reached this one.
    ASSERT_EQ(harness.engine.started.size(), 1u);
    EXPECT_EQ(harness.engine.started[0]->calls.size(), 1u) << "nothing declined was played";

    // "Allow Once" asks again next time; "Allow Folder" covers the folder's other files.
    EXPECT_EQ(play(outside, ConfirmationAnswer::allowed)["title"], "Film.mkv");
    EXPECT_EQ(play(outside, ConfirmationAnswer::alternative)["title"], "Film.mkv");
    // Called directly because the helper cannot pass from_start. No question is expected here: the
    // folder was approved in the call above.
    harness.call("play_file", {{"path", other.string()}, {"from_start", true}});
    // Two refusals, one "Allow Once" and one "Allow Folder" make four questions. Other.mp4 is
    // covered by the folder and adds none.
    EXPECT_EQ(harness.prompt.requests.size(), 4u);
    EXPECT_EQ(harness.engine.started[0]->calls,
              (std::vector<std::string>{"play Show.S01E01.mkv on Living Room", "play Film.mkv on Living Room",
                                        "play Film.mkv on Living Room", "play Other.mp4 on Living Room from start"}));
}

TEST_F(MCPSessionPlaying, FilePathsMustBeAbsoluteAndNameAVideo) {
    // This file exists but is no video. It gets the same sentence as the missing Gone.mkv, so the
    // answer does not tell the two apart.
    const auto notes = MCPSessionHarness::touch(harness.home.path(), "Downloads/notes.txt");
    const std::string absolute =
        "Provide the full absolute path to an MP4, MOV, MKV, AVI, or TS file, or a copied DVD.";
    const std::vector<std::pair<Json, std::string>> cases = {
        {Json::object(), absolute},
        {{{"path", 7}}, absolute},
        {{{"path", "~/Downloads/Film.mkv"}}, absolute},
        {{{"path", "Downloads/Film.mkv"}}, absolute},
        {{{"path", "./Film.mkv"}}, absolute},
        {{{"path", notes.string()}}, "No supported video file found at " + notes.string() + "."},
        {{{"path", (harness.home / "Gone.mkv").string()}},
         "No supported video file found at " + (harness.home / "Gone.mkv").string() + "."},
    };
    for (const auto& [arguments, sentence] : cases)
        EXPECT_EQ(harness.call("play_file", arguments), failure(sentence)) << arguments;
    EXPECT_TRUE(harness.prompt.requests.empty());
    EXPECT_TRUE(harness.engine.started.empty());
    // SetUp searches for episodes but not for TVs, so the count is still zero when the refusals
    // have been made.
    EXPECT_EQ(harness.engine.searches, 0) << "a refused path never looks for a TV";
}

TEST_F(MCPSessionPlaying, StatusTellsOnlyWhatIsKnown) {
    // A reference to the live state of the scripted TV, so the changes made below show up in the
    // next status.
    auto& tv = living.state();
    tv.transportState = "PLAYING";
    tv.mediaURL = "http://127.0.0.1:8201/video/1";
    tv.position = 65;
    tv.duration = 1800;
    tv.volume = 30;
    // No server: no title.
    EXPECT_EQ(harness.call("playback_status"), (Json{{"television", "Living Room"},
                                                     {"state", "PLAYING"},
                                                     {"position_seconds", 65},
                                                     {"duration_seconds", 1800},
                                                     {"volume", 30},
                                                     {"muted", false}}));
    // Makes the new server recognise the address the TV reports. Only then can the status turn
    // that address into a title.
    harness.engine.prepare = [&](test::FakeMediaServer& server) { server.served[*tv.mediaURL] = episodes[0]; };
    ASSERT_EQ(harness.call("play_episode", {{"id", id(1)}})["status"], "playing");
    // The values go missing one after another, and their keys must go with them instead of turning
    // into zeros. A failed volume reading drops muted as well. The title comes without the file
    // extension here, unlike in the answer to play_episode.
    tv.position.reset();
    tv.duration.reset();
    tv.volumeFails = true;
    EXPECT_EQ(harness.call("playback_status"),
              (Json{{"television", "Living Room"}, {"state", "PLAYING"}, {"title", "Show.S01E01"}}));

    ScriptedTelevision plain("Plain", "127.0.0.11", false);
    harness.engine.televisions = {plain.television};
    // Five minutes make the known list old, so the session searches again and finds the replaced
    // TV. Without this step it would go on using the living room.
    harness.clock.advance(std::chrono::minutes(5));
    EXPECT_EQ(harness.call("playback_status"), (Json{{"television", "Plain"}, {"state", "NO_MEDIA_PRESENT"}}));
}

TEST_F(MCPSessionPlaying, ControlSteersTheTelevisionAndFollowsTheLibrary) {
    // An action is checked before any TV is looked for.
    EXPECT_EQ(harness.call("control_playback", {{"action", "Pause"}}),
              failure("Choose pause, resume, stop, next, or previous."));
    EXPECT_EQ(harness.engine.searches, 0);
    EXPECT_EQ(harness.call("control_playback"), failure("Choose pause, resume, stop, next, or previous."));

    // Without a server the command goes straight to the TV, and the answer is the state after it.
    living.state().transportState = "PLAYING";
    // The answer is read back from the TV after the command. In the recorded actions "resume"
    // appears as Play.
    EXPECT_EQ(harness.call("control_playback", {{"action", "pause"}})["state"], "PAUSED_PLAYBACK");
    EXPECT_EQ(harness.call("control_playback", {{"action", "resume"}})["state"], "PLAYING");
    EXPECT_EQ(harness.call("control_playback", {{"action", "stop"}})["state"], "STOPPED");
    EXPECT_EQ(living.actions(), (std::vector<std::string>{"Pause", "Play", "Stop"}));
    // Next and previous need the server's record of what is playing, so without one they are
    // refused while pause, resume and stop still work.
    EXPECT_EQ(harness.call("control_playback", {{"action", "next"}}),
              failure("Start a library video through this MCP session before using next or previous."));

    const std::string served = "http://127.0.0.1:8201/video/";
    // Gives the addresses 1, 2 and 3 to the episodes in order, and 99 to a file that the server
    // knows but the library does not contain.
    harness.engine.prepare = [&](test::FakeMediaServer& server) {
        for (std::size_t index = 0; index < episodes.size(); ++index)
            server.served[served + std::to_string(index + 1)] = episodes[index];
        server.served[served + "99"] = harness.home / "Outside.mkv";
    };
    ASSERT_EQ(harness.call("play_episode", {{"id", id(2)}})["status"], "playing");
    // The TV's reported address decides which video counts as the current one, so the tests choose
    // the starting point by setting it.
    living.state().mediaURL = served + "2";
    EXPECT_EQ(harness.call("control_playback", {{"action", "next"}})["title"], "Show.S01E03.mkv");
    // Episode 1 and not 2: the scripted TV still reports address 2 after "next", and the neighbour
    // is counted from there.
    EXPECT_EQ(harness.call("control_playback", {{"action", "previous"}})["title"], "Show.S01E01.mkv");
    // The last episode has no next one and the first no previous one, so the list does not wrap
    // around.
    living.state().mediaURL = served + "3";
    EXPECT_EQ(harness.call("control_playback", {{"action", "next"}}),
              failure("There is no next video in the library."));
    living.state().mediaURL = served + "1";
    EXPECT_EQ(harness.call("control_playback", {{"action", "previous"}}),
              failure("There is no previous video in the library."));
    // The first address leads to a served file outside the library, the second is not served by
    // this session at all. Neither has a place among the library's videos to step from.
    for (const auto& elsewhere : {served + "99", std::string("http://10.0.0.1/live.m3u8")}) {
        living.state().mediaURL = elsewhere;
        EXPECT_EQ(harness.call("control_playback", {{"action", "next"}}),
                  failure("Start a library video through this MCP session before using next or previous."));
    }
}

TEST_F(MCPSessionPlaying, StreamLinksAreChecked) {
    // The scheme and the extension may be in capitals, and a query after the path does not hide
    // the extension.
    const std::vector<std::string> good = {"https://example.com/live/index.m3u8", "HTTPS://EXAMPLE.COM/LIVE.M3U8",
                                           "http://example.com/a/b.m3u8?token=1"};
    for (const auto& link : good)
        EXPECT_EQ(harness.call("play_stream", {{"url", link}})["status"], "playing") << link;
    // The title is the last part of the path without its extension.
    EXPECT_EQ(harness.call("play_stream", {{"url", good[0]}})["title"], "index");
    // Most rows spoil one part of a good link: the extension, the scheme, the host or the dot
    // before m3u8. The last rows are a number, a null and text that is not a link, and they get
    // the same sentence.
    const std::vector<Json> bad = {"https://example.com/list.m3u",
                                   "https://example.com/list.m3u8x",
                                   "ftp://example.com/list.m3u8",
                                   "https:///list.m3u8",
                                   "https://example.com/video.mp4",
                                   "example.com/list.m3u8",
                                   "https://example.com/m3u8",
                                   42,
                                   nullptr,
                                   "not a link at all ::"};
    for (const auto& link : bad)
        EXPECT_EQ(harness.call("play_stream", {{"url", link}}), failure("Provide a direct HTTP or HTTPS .m3u8 link."))
            << link;
    // The first stream starts a server and the later ones reuse it.
    ASSERT_EQ(harness.engine.started.size(), 1u);
    // Three good links and the repeated first one make four plays, so no bad link reached the
    // server.
    EXPECT_EQ(harness.engine.started[0]->calls.size(), 4u);
}

}  // namespace
}  // namespace vistagon
