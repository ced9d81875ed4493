// The Up Next queues through the session's dispatch, and their advance when a video ends.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "Platform/AsyncChannel.h"
#include "Vistagon/MCP/MCPServerEngine.h"
#include "VistagonServer/Playback/FinishedVideo.h"
#include "tests/Vistagon/MCP/MCPToolsHarness.h"

namespace vistagon {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using test::failure;
using test::MCPSessionHarness;
using test::MCPToolsHarness;

// The lowest 64-bit number. Negating it or subtracting one from it overflows, so the tests pass it
// as an id and as a position to reach the edge of the range checks.
constexpr auto smallest = std::numeric_limits<std::int64_t>::min();

/// A library of A.S01E01 … E.S01E05, numbered by a search, and two videos outside it.
class MCPQueueTools : public testing::Test {
protected:
    // The files must exist before the search runs, because the search is what hands out the ids.
    // Failures are reported with EXPECT since gtest's ASSERT macros return from the function,
    // which a constructor does not allow.
    MCPQueueTools() {
        for (const char* name : {"A.S01E01.mkv", "B.S01E02.mkv", "C.S01E03.mkv", "D.S01E04.mkv", "E.S01E05.mkv"})
            MCPSessionHarness::touch(library.path(), name);
        harness.setLibrary({library.path()});
        outside = {MCPSessionHarness::touch(elsewhere.path(), "X.mkv"),
                   MCPSessionHarness::touch(elsewhere.path(), "Y.mp4")};
        // The five names share the code S01, so one query numbers them 1 to 5. Which file gets
        // which number depends on the folder walk, so the tests look ids up by letter and do not
        // assume that A is 1.
        const auto matches = harness.call("search_episodes", {{"query", "S01"}})["matches"];
        EXPECT_EQ(matches.size(), 5u);
        for (const auto& match : matches)
            ids[match["title"].get<std::string>().front()] = match["id"];
    }

    /// The titles the TV's queue lists, in order.
    std::vector<std::string> queued() {
        std::vector<std::string> titles;
        // Positions count from 1: the counter is raised before each comparison, so the first entry
        // must say 1 and a gap or repeat in the numbering fails here.
        std::int64_t position = 0;
        const auto status = harness.call("queue_status");
        for (const auto& entry : status["queue"]) {
            EXPECT_EQ(entry["position"], ++position);
            titles.push_back(entry["title"]);
        }
        return titles;
    }

    // Needs an empty queue, because queue_videos appends: anything left over would come before A
    // and fail the second assertion. A failed ASSERT leaves this helper but not the test that
    // called it.
    void queueABC() {
        ASSERT_FALSE(harness.call("queue_videos", {{"ids", {ids['A'], ids['B'], ids['C']}}}).contains("error"));
        ASSERT_EQ(queued(), (std::vector<std::string>{"A.S01E01.mkv", "B.S01E02.mkv", "C.S01E03.mkv"}));
    }

    /// Starts the session's server by playing a library video.
    void startServer() {
        // E is not among the videos queueABC adds, so playing it takes nothing out of that queue.
        ASSERT_FALSE(harness.call("play_episode", {{"id", ids['E']}}).contains("error"));
        // Playing E was itself recorded as a call. Dropping it lets the tests compare the list
        // with just the plays that the queue caused.
        harness.server().calls.clear();
    }

    // Hands the event straight to the dispatch and runs it to completion, so its effects can be
    // checked on the next line. The event names E whatever was started last, and the tests still
    // expect the queue to move: the TV decides, not the file.
    void finishVideo() {
        test::runAwaitable(harness.context,
                           harness.mcp.handle(MCPEvent{MCPEvent::Finished{controlURL(), library / "E.S01E05.mkv"}}));
    }

    // The tools use a TV's control URL as its television_id, and the queues are kept under the
    // same text.
    std::string controlURL() const { return harness.living.television.controlURL; }

    MCPToolsHarness harness;
    test::TemporaryFolder library;
    // Not passed to setLibrary in these tests, so the files in it count as outside the library and
    // need the person's approval.
    test::TemporaryFolder elsewhere;
    std::vector<fs::path> outside;
    /// The episode id of each library video by its first letter.
    std::map<char, std::int64_t> ids;
};

TEST_F(MCPQueueTools, QueuesIDsThenPathsAtTheEndAndAsksOnlyForFilesOutsideTheLibrary) {
    EXPECT_EQ(harness.call("queue_status"),
              (Json{{"television", "Living Room"},
                    {"queue", Json::array()},
                    {"note", "When the current video plays to the end, the first queued video starts while this MCP "
                             "session is running."}}));
    ASSERT_FALSE(harness.call("queue_videos", {{"ids", {ids['B']}}}).contains("error"));
    EXPECT_TRUE(harness.prompt.requests.empty()) << "library videos are queued without asking";

    // B waits already, so the queue grows from one entry to five: B, then C, A and B by id, then X
    // by path. The second B stays as an entry of its own.
    const auto answer =
        harness.call("queue_videos", {{"ids", {ids['C'], ids['A'], ids['B']}}, {"paths", {outside[0].string()}}});
    EXPECT_EQ(answer["queue"].size(), 5u) << answer;
    EXPECT_EQ(queued(),
              (std::vector<std::string>{"B.S01E02.mkv", "C.S01E03.mkv", "A.S01E01.mkv", "B.S01E02.mkv", "X.mkv"}));
    // Four videos were added by the last call but one question was asked, for X alone.
    ASSERT_EQ(harness.prompt.requests.size(), 1u);
    EXPECT_EQ(harness.prompt.requests[0].title, "Queue this video for your TV?");
    EXPECT_EQ(harness.prompt.requests[0].allow, "Allow");

    // A refusal covers the whole call, so neither path is added and the queue keeps its five
    // entries.
    harness.prompt.answer = ConfirmationAnswer::declined;
    EXPECT_EQ(harness.call("queue_videos", {{"paths", {outside[0].string(), outside[1].string()}}}),
              failure("Queueing was declined. Nothing was added."));
    // Two files outside the library share one question: the count goes from 1 to 2, and the title
    // turns to the plural.
    ASSERT_EQ(harness.prompt.requests.size(), 2u);
    EXPECT_EQ(harness.prompt.requests[1].title, "Queue these videos for your TV?");
    EXPECT_EQ(queued().size(), 5u);
}

TEST_F(MCPQueueTools, RefusesBadIDsAndPathsAndQueuesNothing) {
    // Builds an id that is known but stale. A to E took 1 to 5 in the constructor, so Gone gets 6,
    // and then its folder leaves the library while the file stays on disk.
    const auto removed = harness.home / "Removed";
    MCPSessionHarness::touch(removed, "Gone.S02E01.mkv");
    harness.setLibrary({library.path(), removed});
    ASSERT_EQ(harness.call("search_episodes", {{"query", "Gone"}})["matches"][0]["id"], 6);
    harness.setLibrary({library.path()});

    const std::string provide = "Provide episode IDs from search_episodes or absolute video paths.";
    const std::string video = "Provide the full absolute path to an MP4, MOV, MKV, AVI, or TS file, or a copied DVD.";
    // Several rows pair a good entry with a bad one, such as ids 1 and 99, to show that one bad
    // entry refuses the whole call. A missing list, two empty lists and a list holding text get
    // the same sentence, while an unknown number is named in the answer.
    const struct {
        Json arguments;
        std::string sentence;
    } cases[] = {
        {Json::object(), provide},
        {{{"ids", Json::array()}, {"paths", Json::array()}}, provide},
        {{{"ids", Json::array({1, "2"})}}, provide},
        {{{"ids", "1"}}, provide},
        {{{"ids", {0}}}, "Episode ID 0 not found. Search again."},
        {{{"ids", {1, 99}}}, "Episode ID 99 not found. Search again."},
        {{{"ids", {smallest}}}, "Episode ID -9223372036854775808 not found. Search again."},
        {{{"ids", {1, 6}}}, "Episode ID 6 is no longer available in the Vistagon media library. Search again."},
        {{{"ids", {1}}, {"paths", {"~/X.mkv"}}}, video},
        {{{"paths", {"elsewhere/X.mkv"}}}, video},
        {{{"paths", {(elsewhere / "notes.txt").string()}}},
         "No supported video file found at " + (elsewhere / "notes.txt").string() + "."},
    };
    // The table holds just the path, so the file has to be made before the loop runs. Since it
    // exists, the refusal is about its type and not about a missing file.
    MCPSessionHarness::touch(elsewhere.path(), "notes.txt");
    for (const auto& [arguments, sentence] : cases)
        EXPECT_EQ(harness.call("queue_videos", arguments), failure(sentence)) << arguments;
    EXPECT_TRUE(queued().empty());
    // No question was asked, so ids and paths are checked before the person is bothered.
    EXPECT_TRUE(harness.prompt.requests.empty());

    // An unknown TV after the approval: nothing queued on any TV.
    EXPECT_EQ(harness.call("queue_videos", {{"paths", {outside[0].string()}}, {"television_id", "http://other/"}}),
              failure("Select a television using an ID returned by list_televisions."));
    EXPECT_EQ(harness.prompt.requests.size(), 1u);
    // Looks at the stored queues of all TVs, where queue_status would show one TV's queue and
    // could miss videos filed under the wrong id.
    EXPECT_TRUE(harness.session.queues().queues().empty());
}

TEST_F(MCPQueueTools, EditsMoveRemoveAndClearByPosition) {
    const std::vector<std::string> abc = {"A.S01E01.mkv", "B.S01E02.mkv", "C.S01E03.mkv"};
    // Each order lists indexes into abc. A move takes the video out first and then inserts it at
    // the target: moving 1 to 3 turns A B C into B C and then B C A, which is 1, 2, 0. The
    // position 3.0 counts as the whole number 3.
    const struct {
        Json arguments;
        std::vector<int> order;  // 0 = A
    } moves[] = {
        {{{"action", "move"}, {"position", 1}, {"to", 3}}, {1, 2, 0}},
        {{{"action", "move"}, {"position", 3}, {"to", 1}}, {2, 0, 1}},
        {{{"action", "move"}, {"position", 2}, {"to", 2}}, {0, 1, 2}},
        {{{"action", "remove"}, {"position", 2}}, {0, 2}},
        {{{"action", "remove"}, {"position", 3.0}}, {0, 1}},
    };
    for (const auto& [arguments, order] : moves) {
        queueABC();
        std::vector<std::string> expected;
        for (int index : order)
            expected.push_back(abc[static_cast<std::size_t>(index)]);
        EXPECT_EQ(harness.call("edit_queue", arguments)["queue"].size(), expected.size());
        EXPECT_EQ(queued(), expected) << arguments;
        // Empties the queue for the next round, whose queueABC would otherwise append to the
        // leftovers and fail.
        harness.call("edit_queue", {{"action", "clear"}});
    }

    queueABC();
    const std::string position = "Choose a position shown by queue_status.";
    const std::string positionAndTo = "Choose position and to values shown by queue_status.";
    const std::string action = "Choose move, remove, or clear.";
    // The rows run against three queued videos, so 1 to 3 are valid and 4 is the first position
    // past the end. The action is compared with its case and judged first: MOVE with good
    // positions is still refused for its action. A position given as text is not converted.
    const struct {
        Json arguments;
        std::string sentence;
    } refused[] = {
        {{{"action", "Clear"}}, action},
        {{{"action", "MOVE"}, {"position", 1}, {"to", 2}}, action},
        {Json::object(), action},
        {{{"action", 1}}, action},
        {{{"action", "remove"}}, position},
        {{{"action", "remove"}, {"position", 0}}, position},
        {{{"action", "remove"}, {"position", -5}}, position},
        {{{"action", "remove"}, {"position", smallest}}, position},
        {{{"action", "remove"}, {"position", 4}}, position},
        {{{"action", "remove"}, {"position", "1"}}, position},
        {{{"action", "move"}, {"position", 1}, {"to", 4}}, positionAndTo},
        {{{"action", "move"}, {"position", 1}, {"to", smallest}}, positionAndTo},
        {{{"action", "move"}, {"position", smallest}, {"to", 1}}, positionAndTo},
        {{{"action", "move"}, {"position", 1}}, positionAndTo},
    };
    for (const auto& [arguments, sentence] : refused)
        EXPECT_EQ(harness.call("edit_queue", arguments), failure(sentence)) << arguments;
    EXPECT_EQ(queued(), abc) << "a failed edit changes nothing";

    // "clear" ignores any position.
    EXPECT_EQ(harness.call("edit_queue", {{"action", "clear"}, {"position", smallest}})["queue"], Json::array());
    // Clearing removes the TV's entry from the store instead of leaving an empty list behind.
    EXPECT_TRUE(harness.session.queues().queues().empty());
    EXPECT_EQ(harness.call("edit_queue", {{"action", "clear"}})["queue"], Json::array());
    // An empty queue has no position 1, so remove fails where clear, just above, succeeds with
    // nothing to do.
    EXPECT_EQ(harness.call("edit_queue", {{"action", "remove"}, {"position", 1}}), failure(position));
}

TEST_F(MCPQueueTools, PlayNextTakesTheFirstOffEvenWhenItFailsToPlay) {
    EXPECT_EQ(harness.call("play_next_in_queue"), failure("The queue for this TV is empty."));
    queueABC();
    // Nothing has been played in this test yet, so this call also has to bring up the server that
    // the next lines inspect.
    const auto played = harness.call("play_next_in_queue");
    EXPECT_EQ(played["title"], "A.S01E01.mkv") << played;
    EXPECT_EQ(played["status"], "playing");
    EXPECT_EQ(played["queue_remaining"], 2);
    EXPECT_EQ(harness.server().calls, (std::vector<std::string>{"play A.S01E01.mkv on Living Room"}));

    // The failure is set on the server that is already running. B leaves the queue before its play
    // is known to work, so a video that cannot play does not block C behind it.
    harness.server().playFailure = "The TV refused the video.";
    EXPECT_EQ(harness.call("play_next_in_queue"), failure("The TV refused the video."));
    EXPECT_EQ(queued(), (std::vector<std::string>{"C.S01E03.mkv"}));

    harness.server().playFailure.reset();
    EXPECT_EQ(harness.call("edit_queue", {{"action", "remove"}, {"position", 1}})["queue"], Json::array());
    EXPECT_EQ(harness.call("play_next_in_queue"), failure("The queue for this TV is empty."));
}

TEST_F(MCPQueueTools, AFinishedVideoStartsTheNextQueuedOneOnlyWhileTheServerRuns) {
    queueABC();
    finishVideo();
    EXPECT_EQ(queued().size(), 3u) << "no server runs: nothing advances";

    // From here a server runs, so the same event that changed nothing above now takes A and leaves
    // B and C.
    startServer();
    finishVideo();
    EXPECT_EQ(harness.server().calls, (std::vector<std::string>{"play A.S01E01.mkv on Living Room"}));
    EXPECT_EQ(queued(), (std::vector<std::string>{"B.S01E02.mkv", "C.S01E03.mkv"}));

    // A video ending on a TV without a queue changes nothing.
    test::runAwaitable(harness.context,
                       harness.mcp.handle(MCPEvent{MCPEvent::Finished{"http://127.0.0.10:9197/AVTransport", {}}}));
    // The single call is still the play of A, so the event for the other address started nothing.
    EXPECT_EQ(harness.server().calls.size(), 1u);

    // A file that cannot be played: one line on standard error, the file is gone, the rest waits.
    harness.server().playFailure = "No video file was found.";
    // Capturing has to begin before the event is handled, and reading the captured text ends it.
    testing::internal::CaptureStderr();
    finishVideo();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Vistagon could not play the next queued video: No video file was found.\n");
    EXPECT_EQ(queued(), (std::vector<std::string>{"C.S01E03.mkv"}));

    // Without this reset C would be refused as B was, and would be lost from the queue in the same
    // way.
    harness.server().playFailure.reset();
    finishVideo();
    EXPECT_TRUE(harness.session.queues().queues().empty());
    finishVideo();
    // The three calls are A, the refused attempt at B, and C. The last event met an empty queue
    // and added none.
    EXPECT_EQ(harness.server().calls.size(), 3u);
}

TEST_F(MCPQueueTools, AFinishedVideoPausesTheSlideshowOfItsTelevisionOnly) {
    const auto photos = harness.home / "Photos";
    MCPSessionHarness::touch(photos, "1.jpg");
    MCPSessionHarness::touch(photos, "2.jpg");
    // A second TV at another address. With two TVs present there is no default choice, so the
    // calls below name theirs by id.
    test::ScriptedTelevision bedroom("Bedroom", "127.0.0.10");
    harness.engine.televisions.push_back(bedroom.television);
    const auto bedroomID = bedroom.television.controlURL;
    ASSERT_FALSE(harness.call("queue_videos", {{"ids", {ids['A'], ids['B']}}, {"television_id", controlURL()}})
                     .contains("error"));
    for (const auto& id : {controlURL(), bedroomID})
        ASSERT_FALSE(harness.call("show_photos", {{"path", photos.string()}, {"television_id", id}}).contains("error"));

    // The slideshow on the other TV goes on.
    ASSERT_EQ(harness.call("slideshow", {{"action", "start"}, {"television_id", bedroomID}})["slideshow"], "running");
    // The event is for the living room, so it takes A from that queue while the bedroom's
    // slideshow keeps running.
    finishVideo();
    EXPECT_EQ(harness.call("slideshow", {{"action", "status"}, {"television_id", bedroomID}})["slideshow"], "running");

    ASSERT_EQ(harness.call("slideshow", {{"action", "start"}, {"television_id", controlURL()}})["slideshow"],
              "running");
    // Starting the slideshow on one TV paused the one on the other, so a single slideshow runs at
    // a time in the session.
    EXPECT_EQ(harness.call("slideshow", {{"action", "status"}, {"television_id", bedroomID}})["slideshow"], "paused");
    harness.server().calls.clear();
    finishVideo();
    EXPECT_EQ(harness.call("slideshow", {{"action", "status"}, {"television_id", controlURL()}})["slideshow"],
              "paused");
    // B is played and not A, because the first event in this test already used A up.
    EXPECT_EQ(harness.server().calls, (std::vector<std::string>{"play B.S01E02.mkv on Living Room"}));
}

// What the media server reports as ended reaches the loop whole: a recorded stream's end moves a queue on too.
TEST(MCPServerEngineTests, ForwardsEveryFinishedVideoInOrder) {
    // The three videos are sent and the channel is closed before forwarding starts, so the test
    // also shows that waiting items are still delivered after the close. The close gives the
    // forwarding an end to reach.
    AsyncChannel<FinishedVideo> videos;
    videos.send({"http://127.0.0.9:9197/AVTransport", VideoURL::link("http://127.0.0.1:8000/lecture.m3u8")});
    videos.send({"http://127.0.0.9:9197/AVTransport", VideoURL::file("/videos/A.S01E01.mkv")});
    videos.send({"http://127.0.0.10:9197/AVTransport", VideoURL::link("http://127.0.0.1:8000/lecture.m3u8")});
    videos.close();
    // The callback fills this by reference. Two entries carry the same link from different TVs,
    // and both must arrive: equal videos are not merged.
    std::vector<std::string> forwarded;
    boost::asio::io_context context;
    test::runAwaitable(context, MCPServerEngine::forwardFinishedVideos(videos, [&forwarded](MCPFinishedVideo video) {
                           forwarded.push_back(video.televisionID + " " + video.file.description());
                       }));
    EXPECT_EQ(forwarded, (std::vector<std::string>{
                             "http://127.0.0.9:9197/AVTransport http://127.0.0.1:8000/lecture.m3u8",
                             "http://127.0.0.9:9197/AVTransport /videos/A.S01E01.mkv",
                             "http://127.0.0.10:9197/AVTransport http://127.0.0.1:8000/lecture.m3u8",
                         }));
}

}  // namespace
}  // namespace vistagon
