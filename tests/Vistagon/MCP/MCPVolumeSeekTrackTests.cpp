// "set_volume", "seek" and "video_tracks" through the session's dispatch, on a scripted TV.
#include <gtest/gtest.h>

#include "VistagonServer/Media/TrackChoices.h"
#include "VistagonServer/Server/TrackServing.h"
#include "tests/Vistagon/MCP/MCPSessionHarness.h"
#include "tests/support/ExternalTools.h"

namespace vistagon {
namespace {

using Json = nlohmann::json;
using test::failure;
using test::MCPSessionHarness;
using test::ScriptedTelevision;

// The table below expects this note only where the step limit of 20 sets the result. Going from 30
// to level 80 stops at 50 and carries it; going from 90 to level 150 stops at 100 without it,
// because asking again could not go higher.
constexpr const char* riseNote = "Volume rises by at most 20 per call. Ask again to go higher.";

// Each row runs one call against a TV at a known level and compares both the commands sent and the
// whole answer. A fall has no step limit, so 95 goes straight to 40, while the range still holds:
// a change of -50 from 30 ends at 0, not -20.
TEST(MCPVolumeTool, RisesAreLimitedAndFallsAreNot) {
    struct Case {
        std::int64_t level;
        bool muted;
        Json arguments;
        // Compared whole and in order: an empty list means the TV must receive no command, and a
        // call with both settings must send the mute before the volume.
        std::vector<std::string> sent;
        Json expected;  // without "television"
    };
    // Serves once as a change and once as the level the TV reports. Both 30 + largest and largest
    // + 1 pass the 64-bit range, and the rows expect the limits to apply as if the sum were simply
    // very large, giving 50 and 100.
    const std::int64_t largest = std::numeric_limits<std::int64_t>::max();
    // When a row gives both "level" and "change", the change wins: from 30, level 80 with change 5
    // gives 35, not 50. A whole number written as 3.0 is accepted as 3.
    const std::vector<Case> cases = {
        {30, false, {{"level", 80}}, {"SetVolume 50"}, {{"volume", 50}, {"muted", false}, {"note", riseNote}}},
        {30, false, {{"level", 45}}, {"SetVolume 45"}, {{"volume", 45}, {"muted", false}}},
        {30, false, {{"change", -50}}, {"SetVolume 0"}, {{"volume", 0}, {"muted", false}}},
        {90, false, {{"level", 150}}, {"SetVolume 100"}, {{"volume", 100}, {"muted", false}}},
        {90, false, {{"change", 25}}, {"SetVolume 100"}, {{"volume", 100}, {"muted", false}}},
        {95, false, {{"level", 40}}, {"SetVolume 40"}, {{"volume", 40}, {"muted", false}}},
        {30, false, {{"level", 80}, {"change", 5}}, {"SetVolume 35"}, {{"volume", 35}, {"muted", false}}},
        {30, false, {{"level", 3.0}}, {"SetVolume 3"}, {{"volume", 3}, {"muted", false}}},
        {30, false, {{"mute", true}}, {"SetMute 1"}, {{"volume", 30}, {"muted", true}}},
        {30, false, {{"mute", true}, {"level", 20}}, {"SetMute 1", "SetVolume 20"}, {{"volume", 20}, {"muted", true}}},
        {30,
         true,
         {{"mute", false}, {"level", 80}},
         {"SetMute 0", "SetVolume 50"},
         {{"volume", 50}, {"muted", false}, {"note", riseNote}}},
        // A value of another type counts as absent; a "mute" key of any value still asks for no level.
        {30, false, {{"mute", "true"}}, {}, {{"volume", 30}, {"muted", false}}},
        {30, false, {{"mute", nullptr}, {"level", "50"}}, {}, {{"volume", 30}, {"muted", false}}},
        // Steps too large for 64 bits stand at the end they ran past.
        {30, false, {{"change", largest}}, {"SetVolume 50"}, {{"volume", 50}, {"muted", false}, {"note", riseNote}}},
        {30,
         false,
         {{"change", std::numeric_limits<std::int64_t>::min()}},
         {"SetVolume 0"},
         {{"volume", 0}, {"muted", false}}},
        {largest, false, {{"change", 1}}, {"SetVolume 100"}, {{"volume", 100}, {"muted", false}}},
    };
    for (const auto& [level, muted, arguments, sent, expected] : cases) {
        // A fresh harness and TV for each row, because actions() is compared as a whole and would
        // otherwise still hold the commands of earlier rows.
        MCPSessionHarness harness;
        ScriptedTelevision tv("Living Room");
        // The starting point is written straight into the scripted state, so that no command for
        // it turns up among the actions checked below.
        tv.state().volume = level;
        tv.state().muted = muted;
        harness.engine.televisions = {tv.television};
        auto result = harness.call("set_volume", arguments);
        EXPECT_EQ(result.value("television", ""), "Living Room") << arguments << result;
        // Removed once checked, so that the rest can be compared as a whole. That also catches a
        // note that is missing or one that should not be there.
        result.erase("television");
        EXPECT_EQ(result, expected) << arguments;
        EXPECT_EQ(tv.actions(), sent) << arguments;
    }
}

// With two televisions present, each call names its own by control URL, so a refusal cannot come
// from a TV left open.
TEST(MCPVolumeTool, AsksForSomethingToDoAndNeedsVolumeControl) {
    MCPSessionHarness harness;
    ScriptedTelevision tv("Living Room");
    // The last argument is what sets this TV apart: the final check expects it to refuse volume
    // control.
    ScriptedTelevision plain("Plain", "127.0.0.11", false);
    harness.engine.televisions = {tv.television, plain.television};
    // Compared as an exact sentence, dash included, so a change of wording in the tool has to be
    // made here too.
    const auto sentence = "Provide level (0\u2013100), change (for example -5 or 10), or mute (true or false).";
    // Four ways of asking for nothing usable: no setting at all, text, a fraction, and a number
    // far beyond 64 bits. The last is a whole number as a double, yet it is refused, not cut down
    // to 100 like a level of 150.
    for (const auto& arguments : {Json{{"television_id", tv.television.controlURL}},
                                  Json{{"television_id", tv.television.controlURL}, {"level", "50"}},
                                  Json{{"television_id", tv.television.controlURL}, {"change", 2.5}},
                                  Json{{"television_id", tv.television.controlURL}, {"level", 1e300}}})
        EXPECT_EQ(harness.call("set_volume", arguments), failure(sentence)) << arguments;
    // Checked before the next call, so it covers exactly the four refusals above: none of them may
    // have reached the TV.
    EXPECT_TRUE(tv.actions().empty());
    // Level 10 is valid in itself, which leaves the missing volume control as the reason for the
    // refusal.
    EXPECT_EQ(harness.call("set_volume", {{"television_id", plain.television.controlURL}, {"level", 10}}),
              failure("This TV does not offer volume control over the network."));
}

// Seeks are observed on the fake media server, not on the TV: the tests read the server's recorded
// calls, while the TV supplies the state, position and duration the tool works from. Starting the
// server is left to each test, since one of them needs a session without it.
class MCPSeekTool : public testing::Test {
protected:
    void SetUp() override {
        harness.engine.televisions = {tv.television};
        tv.state().transportState = "PLAYING";
        // The base for the offsets in the tests: 30 seconds on gives 150, and 600 seconds back
        // would be -480, which becomes 0.
        tv.state().position = 120;
        tv.state().duration = 1800;
    }
    // Playing a stream makes the session start its media server. It must run before seeks() or any
    // use of engine.started[0], which have no server to look at until then.
    void startServer() {
        ASSERT_EQ(harness.call("play_stream", {{"url", "http://127.0.0.1:9/live.m3u8"}})["status"], "playing");
    }
    // Filters the first server's calls afresh each time, dropping everything but seeks. The list
    // grows over a test, so callers compare its size before and after a call.
    std::vector<std::string> seeks() {
        std::vector<std::string> seeks;
        for (const auto& call : harness.engine.started.at(0)->calls)
            if (call.starts_with("seek "))
                seeks.push_back(call);
        return seeks;
    }

    MCPSessionHarness harness;
    ScriptedTelevision tv{"Living Room"};
};

// The time is well formed and no server was started, so the refusal is about the session and not
// about the argument.
TEST_F(MCPSeekTool, NeedsTheSessionsServer) {
    EXPECT_EQ(harness.call("seek", {{"time", "1:30"}}),
              failure("Play a local video through this MCP session before seeking."));
}

// An offset wins over a time: 120 + 30 gives 150 although "0:10" is also present. Clock text is
// trimmed and added up, so 1:02:03 is 3600 + 120 + 3 = 3723, while 1:75 is refused because its
// seconds pass 59. A negative time goes through as it is, but a negative result of an offset
// becomes 0.
TEST_F(MCPSeekTool, TakesTimesOffsetsOrNeither) {
    startServer();
    // The largest offset would overflow when added to 120, and the expected seek stays at the
    // largest value. It is not cut to the duration of 1800 either.
    const std::vector<std::pair<Json, std::optional<std::string>>> cases = {
        {{{"time", "1:30"}}, "seek 90"},
        {{{"time", " 1:02:03\n"}}, "seek 3723"},
        {{{"time", "90"}}, "seek 90"},
        {{{"time", 75}}, "seek 75"},
        {{{"time", -5}}, "seek -5"},
        {{{"offset_seconds", -600}}, "seek 0"},
        {{{"offset_seconds", 30}, {"time", "0:10"}}, "seek 150"},
        {{{"offset_seconds", std::numeric_limits<std::int64_t>::max()}},
         "seek " + std::to_string(std::numeric_limits<std::int64_t>::max())},
        {{{"time", "1:75"}}, std::nullopt},
        {{{"time", "0:00:00:10"}}, std::nullopt},
        {{{"time", "1::30"}}, std::nullopt},
        {{{"time", true}}, std::nullopt},
        {{{"time", 1.5}}, std::nullopt},
        {{{"offset_seconds", "30"}}, std::nullopt},
        {Json::object(), std::nullopt},
    };
    // All rows share one server and one TV. The scripted position stays at 120 whatever was sought
    // before, which is why the offset rows do not depend on their place in the table.
    for (const auto& [arguments, sent] : cases) {
        const auto before = seeks().size();
        const auto result = harness.call("seek", arguments);
        if (sent) {
            // Fatal on purpose: back() on the next line needs at least one element.
            ASSERT_EQ(seeks().size(), before + 1) << arguments << result;
            EXPECT_EQ(seeks().back(), *sent) << arguments;
            EXPECT_EQ(result["state"], "PLAYING") << arguments;
        } else {
            EXPECT_EQ(result, failure("Provide time as H:MM:SS, MM:SS, or seconds, or provide offset_seconds."))
                << arguments;
            // A refused call must leave the server alone, not merely answer with the sentence.
            EXPECT_EQ(seeks().size(), before) << arguments;
        }
    }
}

TEST_F(MCPSeekTool, ReportsWhereTheTelevisionMovedTo) {
    startServer();
    // One second off the 600 asked for and far from the 120 the TV state holds, so the answer
    // shows which of the three values it was taken from.
    harness.engine.started[0]->seekPosition = 601;
    const auto result = harness.call("seek", {{"time", "10:00"}});
    EXPECT_EQ(result["position_seconds"], 601) << "the moved position, not the status sample";
    EXPECT_EQ(result["duration_seconds"], 1800);
    // Without a position an offset has nothing to be added to, so the call must fail instead of
    // counting from zero.
    tv.state().position.reset();
    EXPECT_EQ(harness.call("seek", {{"offset_seconds", 10}}), failure("The TV did not report its current position."));
}

// Sets just the fields the descriptions depend on. Leaving out the language gives a track without
// one, which is listed as "und".
MediaTrack track(std::int64_t number, MediaTrack::Kind kind, std::string codec,
                 std::optional<std::string> language = {}) {
    MediaTrack made;
    made.number = number;
    made.kind = kind;
    made.codec = std::move(codec);
    made.language = std::move(language);
    return made;
}

// The bool says whether the TV plays DTS, and it must affect DTS tracks alone: TrueHD and MLP stay
// unplayable with it set, and AC3 stays playable without it. A codec with no short name, such as
// A_MLP, is shown in full.
TEST(MCPTrackTool, DescribesTracksAndWhetherTheTelevisionPlaysThem) {
    using Kind = MediaTrack::Kind;
    const std::vector<std::tuple<MediaTrack, bool, Json>> cases = {
        {track(2, Kind::audio, "A_DTS", "eng"), false, {{"codec", "DTS"}, {"tv_can_play", false}}},
        {track(2, Kind::audio, "A_DTS/EXPRESS", "eng"), true, {{"codec", "EXPRESS"}, {"tv_can_play", true}}},
        {track(3, Kind::audio, "A_TRUEHD"), true, {{"codec", "TrueHD"}, {"tv_can_play", false}}},
        {track(3, Kind::audio, "A_MLP"), true, {{"codec", "A_MLP"}, {"tv_can_play", false}}},
        {track(4, Kind::audio, "A_AC3", "ger"), false, {{"codec", "AC3"}, {"tv_can_play", true}}},
        {track(5, Kind::subtitle, "S_TEXT/UTF8"), false, {{"codec", "SRT"}, {"tv_can_play", true}}},
        {track(10000, Kind::subtitle, "EXTERNAL/SRT", "eng"), false, {{"codec", "SRT file"}, {"tv_can_play", true}}},
    };
    for (const auto& [described, playsDTS, expected] : cases) {
        auto entry = MCPSession::describeTrack(described, playsDTS);
        EXPECT_EQ(entry["number"], described.number);
        EXPECT_EQ(entry["label"], described.label());
        EXPECT_EQ(entry["language"], described.language.value_or("und"));
        // The three keys checked above are taken out so that the remainder can be compared whole,
        // which also rejects unexpected extra keys.
        entry.erase("number");
        entry.erase("label");
        entry.erase("language");
        EXPECT_EQ(entry, expected) << described.codec;
    }
}

// Runs the tool on the tracks of a real file: ffmpeg makes the video, TrackServing reads it, and
// the fake server hands the result to the session and keeps what the session stores.
class MCPTrackToolOnAVideo : public testing::Test {
protected:
    // The explicit "-map" options matter, because by default ffmpeg picks a single audio stream
    // and the second one would be lost. Only the first audio stream gets a language tag.
    void SetUp() override {
        // Video, German AC3 and AC3 without a language; an English subtitle file beside it.
        const auto made = test::ffmpegFixture("mcp-two-audio.mkv", {"-f",
                                                                    "lavfi",
                                                                    "-i",
                                                                    "testsrc=size=64x48:rate=5:duration=1",
                                                                    "-f",
                                                                    "lavfi",
                                                                    "-i",
                                                                    "sine=frequency=440:duration=1",
                                                                    "-f",
                                                                    "lavfi",
                                                                    "-i",
                                                                    "sine=frequency=660:duration=1",
                                                                    "-map",
                                                                    "0",
                                                                    "-map",
                                                                    "1",
                                                                    "-map",
                                                                    "2",
                                                                    "-c:v",
                                                                    "mpeg4",
                                                                    "-c:a",
                                                                    "ac3",
                                                                    "-metadata:s:a:0",
                                                                    "language=ger"});
        // The fixture is copied into a folder of its own, so that the subtitle file can lie next
        // to it under a matching name.
        const auto folder = harness.home / "Library";
        std::filesystem::create_directories(folder);
        file = folder / "Movie.mkv";
        std::filesystem::copy_file(made, file);
        // The name ties it to the video and gives its language: "Movie" matches the video's stem,
        // and "en" is the word a later test chooses it by.
        test::writeFile(folder / "Movie.en.srt", "1\n00:00:00,000 --> 00:00:01,000\nHello\n");
        choices = std::make_unique<TrackChoices>(harness.home / "TrackChoices.json");
        serving = std::make_unique<TrackServing>(*choices);
        // Read after the subtitle file is written, because that file is listed as a track as well.
        const auto tracks = serving->tracks(file);

        harness.engine.televisions = {tv.television};
        // Has to be set before play_stream, which starts the server this hook fills. The tracks
        // are captured by value because the hook is stored in the engine and outlives the local
        // variable.
        harness.engine.prepare = [this, tracks](test::FakeMediaServer& server) {
            server.served["http://127.0.0.1:8201/video/1"] = file;
            server.videoTracks[file] = tracks;
        };
        ASSERT_EQ(harness.call("play_stream", {{"url", "http://127.0.0.1:9/live.m3u8"}})["status"], "playing");
        // The tool finds the file through the address the TV reports, so this must equal a key of
        // server.served. The stream started above only brings the server up.
        tv.state().mediaURL = "http://127.0.0.1:8201/video/1";
    }
    test::FakeMediaServer& server() { return *harness.engine.started.at(0); }

    MCPSessionHarness harness;
    ScriptedTelevision tv{"Living Room"};
    std::filesystem::path file;
    // Declared before serving, which is built from it. Members are destroyed in reverse order, so
    // serving goes first.
    std::unique_ptr<TrackChoices> choices;
    std::unique_ptr<TrackServing> serving;
};

// Neither empty arguments nor a scope alone is a choice, so both must answer with the listing and
// leave the server's stored value empty.
TEST_F(MCPTrackToolOnAVideo, ListsWithoutStoringAnything) {
    for (const auto& arguments : {Json::object(), Json{{"scope", "folder"}}}) {
        const auto listing = harness.call("video_tracks", arguments);
        // Fatal, because the elements are indexed below and a const JSON array does not check the
        // index.
        ASSERT_EQ(listing["audio_tracks"].size(), 2u) << listing;
        EXPECT_EQ(listing["audio_tracks"][0]["language"], "ger");
        EXPECT_EQ(listing["audio_tracks"][1]["language"], "und");
        EXPECT_EQ(listing["audio_tracks"][1]["codec"], "AC3");
        // With nothing chosen, the first audio track counts as the current one, and it is reported
        // as the same object as in the list.
        EXPECT_EQ(listing["audio"], listing["audio_tracks"][0]);
        ASSERT_EQ(listing["subtitle_tracks"].size(), 1u);
        EXPECT_EQ(listing["subtitle_tracks"][0]["codec"], "SRT file");
        EXPECT_EQ(listing["subtitles"], "automatic");
        EXPECT_EQ(listing["remembered_for"], "nothing");
        EXPECT_EQ(listing["title"], "Movie.mkv");
        EXPECT_EQ(listing["audio_note"], "The TV plays this audio track as it is.");
        EXPECT_EQ(listing["video_note"], "The TV plays this video as it is.");
        EXPECT_FALSE(server().stored);
    }
}

TEST_F(MCPTrackToolOnAVideo, ChoicesByNumberWordOrKeyword) {
    // Track numbers are taken from a listing and not written out, since they come from the file
    // itself.
    const auto first = harness.call("video_tracks")["audio_tracks"][0]["number"].get<std::int64_t>();
    const auto second = harness.call("video_tracks")["audio_tracks"][1]["number"].get<std::int64_t>();

    // The two words are treated differently: "OFF" is understood in any case, but "Folder" is not
    // "folder" and falls back to the file.
    auto listing = harness.call("video_tracks", {{"audio", second}, {"subtitles", "OFF"}, {"scope", "Folder"}});
    ASSERT_TRUE(server().stored);
    EXPECT_EQ(server().stored->second, TrackScope::file) << "only \"folder\" exactly means the folder";
    EXPECT_EQ(server().stored->first.audio->number, second);
    EXPECT_EQ(server().stored->first.subtitles, TrackChoice::Subtitles(TrackChoice::Off{}));
    EXPECT_EQ(listing["audio"]["number"], second);
    EXPECT_EQ(listing["subtitles"], "off");
    EXPECT_EQ(listing["remembered_for"], "file");

    // The first track is never stored as a preference; subtitles carry over.
    listing = harness.call("video_tracks", {{"audio", first}, {"scope", "folder"}});
    EXPECT_EQ(server().stored->first.audio, std::nullopt);
    EXPECT_EQ(server().stored->second, TrackScope::folder);
    EXPECT_EQ(listing["audio"]["number"], first);
    EXPECT_EQ(listing["subtitles"], "off");

    // Words: a language prefix, then the subtitle file by its language; "Automatic" in any case.
    harness.call("video_tracks", {{"audio", "GE"}, {"subtitles", "en"}});
    // Fatal, so that std::get below is reached only when the variant really holds a key.
    ASSERT_TRUE(std::holds_alternative<TrackKey>(server().stored->first.subtitles));
    EXPECT_EQ(std::get<TrackKey>(server().stored->first.subtitles).codec, "EXTERNAL/SRT");
    harness.call("video_tracks", {{"subtitles", "Automatic"}});
    EXPECT_EQ(server().stored->first.subtitles, TrackChoice::Subtitles(TrackChoice::Automatic{}));

    // A value that is neither a number nor text keeps the audio and still stores.
    server().stored.reset();
    harness.call("video_tracks", {{"audio", nullptr}});
    EXPECT_TRUE(server().stored);
}

// Audio is judged before subtitles, so the row with two bad values reports the audio. Text is put
// in lower case for the sentence, and "7" as text is looked up as a word, not as a number. Unlike
// for audio, null is an error for subtitles.
TEST_F(MCPTrackToolOnAVideo, RefusesWhatNamesNoTrackAndStoresNothing) {
    const std::vector<std::pair<Json, std::string>> cases = {
        {{{"audio", 7}}, "No track number 7."},
        {{{"audio", "ENG"}, {"subtitles", 99}}, "No track matches \u201ceng\u201d."},
        {{{"audio", "7"}}, "No track matches \u201c7\u201d."},
        {{{"subtitles", 99}}, "No track number 99."},
        {{{"subtitles", "fre"}}, "No track matches \u201cfre\u201d."},
        {{{"subtitles", nullptr}}, "Choose subtitles by number, language, off, or automatic."},
        {{{"subtitles", 1.5}}, "Choose subtitles by number, language, off, or automatic."},
    };
    for (const auto& [arguments, sentence] : cases)
        EXPECT_EQ(harness.call("video_tracks", arguments), failure(sentence)) << arguments;
    // One check after the loop is enough, as nothing clears the stored value between the rows.
    EXPECT_FALSE(server().stored);
}

TEST_F(MCPTrackToolOnAVideo, NeedsALocalVideoOfTheSession) {
    // An address the server does not serve and no address at all must lead to the same refusal.
    for (const auto& elsewhere :
         {std::optional<std::string>("http://10.0.0.1/live.m3u8"), std::optional<std::string>()}) {
        tv.state().mediaURL = elsewhere;
        EXPECT_EQ(harness.call("video_tracks"), failure("Play a local video through this MCP session first."));
    }
    // A video with nothing to choose, whose sound the TV plays as it is.
    tv.state().mediaURL = "http://127.0.0.1:8201/video/1";
    // The file is still served, but with an empty track list, which gives a different sentence
    // from that for an unknown video.
    server().videoTracks[file] = VideoTracks();
    EXPECT_EQ(harness.call("video_tracks"),
              failure("This video has no other audio tracks or subtitles to choose. Audio can be switched in MKV "
                      "files, and subtitles also come from SRT files next to the video."));
    // With a sentence about converted sound there is something to report, so the same empty track
    // list now yields an answer instead of a failure.
    server().audioSentence = "The TV gets this sound converted to AAC.";
    EXPECT_EQ(harness.call("video_tracks")["audio"], "not selectable");
}

}  // namespace
}  // namespace vistagon
