// The session's folder and its server through the session's dispatch: library_status, set_media_folder,
// share_library and stop_server.
#include <gtest/gtest.h>

#include "tests/Vistagon/MCP/MCPToolsHarness.h"

namespace vistagon {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using test::failure;
using test::MCPSessionHarness;
using test::MCPToolsHarness;

// A session whose library has two folders: Films with one episode, and Shows with nothing in it.
class MCPServerTools : public testing::Test {
protected:
    MCPServerTools() {
        fs::create_directories(films);
        fs::create_directories(shows);
        MCPSessionHarness::touch(films, "Film.S01E01.mkv");
        harness.setLibrary({films, shows});
    }

    Json status() { return harness.call("library_status"); }
    std::vector<std::string> folders() { return harness.call("library_status")["folders"]; }

    MCPToolsHarness harness;
    // Resolved first because the tools answer with resolved paths, and a temporary folder may
    // itself lie behind a link. Only the home folder is resolved, since Films does not exist yet
    // at this point. The harness must stay declared above, as its home is read here.
    fs::path films = fs::canonical(harness.home.path()) / "Films";
    fs::path shows = fs::canonical(harness.home.path()) / "Shows";
};

TEST_F(MCPServerTools, SetMediaFolderChecksAsksAndNarrowsTheSession) {
    EXPECT_EQ(status(), (Json{{"folders", {films.string(), shows.string()}},
                              {"source", "Vistagon app library"},
                              {"sharing", false},
                              {"server_running", false}}));
    const std::string absolute = "Provide an absolute folder path.";
    // A missing path, a relative one, a tilde and a number get one sentence, so the tilde is not
    // expanded. An absolute path that names a file is answered like one that names nothing.
    const struct {
        Json arguments;
        std::string sentence;
    } refused[] = {
        {Json::object(), absolute},
        {{{"path", "Films"}}, absolute},
        {{{"path", "~/Films"}}, absolute},
        {{{"path", 3}}, absolute},
        {{{"path", (films / "Film.S01E01.mkv").string()}}, "No folder found at that path."},
        {{{"path", (films / "Missing").string()}}, "No folder found at that path."},
    };
    for (const auto& [arguments, sentence] : refused)
        EXPECT_EQ(harness.call("set_media_folder", arguments), failure(sentence)) << arguments;

    // Through a link: the alert and the answer name the folder it leads to.
    fs::create_symlink(shows, harness.home / "Link");
    harness.prompt.answer = ConfirmationAnswer::declined;
    EXPECT_EQ(harness.call("set_media_folder", {{"path", (harness.home / "Link").string()}}),
              failure("The media folder was not changed."));
    ASSERT_EQ(harness.prompt.requests.size(), 1u);
    EXPECT_EQ(harness.prompt.requests[0],
              (ConfirmationRequest{"Change the Vistagon MCP media folder?",
                                   "Allow this MCP session to search only this folder and its subfolders instead of "
                                   "the Vistagon library?\n\n"
                                       + shows.string(),
                                   "Change Folder", std::nullopt}));
    // The refusal left the session on the library's own folders.
    EXPECT_EQ(status()["source"], "Vistagon app library");

    harness.prompt.answer = ConfirmationAnswer::allowed;
    const Json narrowed = {{"folders", {shows.string()}}, {"scope", "current MCP session"}};
    EXPECT_EQ(harness.call("set_media_folder", {{"path", (harness.home / "Link").string()}}), narrowed);
    // The changed source shows that the session now has a folder of its own, which replaces both
    // library folders.
    EXPECT_EQ(status()["source"], "this MCP session");
    EXPECT_EQ(folders(), (std::vector<std::string>{shows.string()}));
    // The same folder again: answered at once, nothing asked.
    EXPECT_EQ(harness.call("set_media_folder", {{"path", shows.string() + "/."}}), narrowed);
    // The two questions are the declined and the allowed one. The path ending in "/." was
    // recognised as the current folder without a third.
    EXPECT_EQ(harness.prompt.requests.size(), 2u);
    // Film.S01E01.mkv still exists in Films, but that folder is no longer searched.
    EXPECT_EQ(harness.call("search_episodes", {{"query", "Film"}})["matches"], Json::array());
}

// The requested folder is already the whole library, so there is nothing to narrow and nothing to
// ask. The source stays the library, which shows that no session folder was set.
TEST_F(MCPServerTools, TheOnlyLibraryFolderIsAnsweredWithoutAskingOrSettingTheSessionFolder) {
    harness.setLibrary({films});
    EXPECT_EQ(harness.call("set_media_folder", {{"path", films.string()}}),
              (Json{{"folders", {films.string()}}, {"scope", "current MCP session"}}));
    EXPECT_TRUE(harness.prompt.requests.empty());
    EXPECT_EQ(status()["source"], "Vistagon app library");
}

TEST_F(MCPServerTools, SharingAsksListsTheFoldersAndStopsOnRequest) {
    // Stopping with no server running is a success and gives the same answer as a real stop.
    EXPECT_EQ(harness.call("stop_server"), (Json{{"server_running", false}, {"sharing", false}}));
    harness.prompt.answer = ConfirmationAnswer::declined;
    EXPECT_EQ(harness.call("share_library"), failure("Library sharing was declined."));
    ASSERT_EQ(harness.prompt.requests.size(), 1u);
    EXPECT_EQ(harness.prompt.requests[0],
              (ConfirmationRequest{"Share the Vistagon library on your network?",
                                   "Devices on your local network can browse and play videos in these folders and "
                                   "their subfolders.\n\n"
                                       + films.string() + "\n" + shows.string(),
                                   "Share Library", std::nullopt}));
    // The question comes before the server, so a refusal leaves nothing to shut down.
    EXPECT_TRUE(harness.engine.started.empty());

    harness.prompt.answer = ConfirmationAnswer::allowed;
    EXPECT_EQ(harness.call("share_library"), (Json{{"sharing", true}}));
    ASSERT_EQ(harness.engine.started.size(), 1u);
    EXPECT_TRUE(harness.server().advertising);
    // Sharing starts the server with the library's folders, unlike a server started to play a
    // single video.
    EXPECT_TRUE(harness.engine.startedWithFolders[0]);
    EXPECT_EQ(status()["sharing"], true);
    EXPECT_EQ(status()["server_running"], true);
    // Shared already: nothing asked, nothing started.
    EXPECT_EQ(harness.call("share_library"), (Json{{"sharing", true}}));
    EXPECT_EQ(harness.prompt.requests.size(), 2u);
    EXPECT_EQ(harness.engine.started.size(), 1u);
    // The server was started with the folders the person approved, so they cannot be changed while
    // it runs.
    EXPECT_EQ(harness.call("set_media_folder", {{"path", shows.string()}}),
              failure("Stop library sharing before changing the folder."));

    EXPECT_EQ(harness.call("stop_server"), (Json{{"server_running", false}, {"sharing", false}}));
    // The stopped server object can still be inspected here, which lets the test tell a real stop
    // from a mere change in the status.
    EXPECT_TRUE(harness.server().stopped);
    EXPECT_EQ(status()["sharing"], false);
    EXPECT_EQ(status()["server_running"], false);
}

TEST_F(MCPServerTools, ADirectPlaybackServerMustStopBeforeSharing) {
    // The search has to come first: it gives the only film the number 1 that the next call plays.
    ASSERT_EQ(harness.call("search_episodes", {{"query", "Film"}})["matches"].size(), 1u);
    ASSERT_FALSE(harness.call("play_episode", {{"id", 1}}).contains("error"));
    EXPECT_EQ(status()["server_running"], true);
    EXPECT_EQ(status()["sharing"], false);
    EXPECT_EQ(harness.call("share_library"), failure("Stop the direct playback server before sharing the library."));
    // The refusal came before any question, so the person is not asked to approve something that
    // cannot happen yet.
    EXPECT_TRUE(harness.prompt.requests.empty());
    ASSERT_FALSE(harness.call("stop_server").contains("error"));
    // The same request succeeds once the playback server is gone, so nothing of the earlier
    // refusal sticks.
    EXPECT_EQ(harness.call("share_library"), (Json{{"sharing", true}}));

    // A library without folders has nothing to share.
    ASSERT_FALSE(harness.call("stop_server").contains("error"));
    harness.setLibrary({});
    EXPECT_EQ(harness.call("share_library"),
              failure("The Vistagon media library is empty. Add folders in the Vistagon app."));
}

TEST_F(MCPServerTools, AFailedServerStartSharesNothing) {
    // The prompt allows by default, so the request gets as far as starting the server and the
    // engine's sentence becomes the answer.
    harness.engine.startFailure = "Port 8201 is in use.";
    EXPECT_EQ(harness.call("share_library"), failure("Port 8201 is in use."));
    EXPECT_EQ(status()["server_running"], false);
}

}  // namespace
}  // namespace vistagon
