/*
 * Holds the phone protocol's messages to their exact JSON form. Most tests build a value, encode
 * it, compare the text character by character, then decode it or hand-written variants of it. Keys
 * come out in alphabetical order whatever the order of the C++ members, so an expected string has
 * to be sorted too. Three outcomes of reading are kept apart: a default or empty value, a
 * DecodingError for malformed input, and an UnknownTypeError for a "type" tag this side does not
 * know. RemoteEvent::decode turns that last case into an empty result. The rest checks plain logic
 * on the decoded values, such as playback positions and video look-up.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "RemoteProtocol/RemoteAPI.h"
#include "RemoteProtocol/RemoteEvent.h"
#include "RemoteProtocol/RemoteLibrary.h"

namespace vistagon::remote {
namespace {

using namespace std::chrono_literals;

// Builds a moment on one fixed day. The parse result is dereferenced unchecked, so the arguments
// must form a real time; the zero padding turns 9 into "09", as ISO 8601 requires.
Date utc(int hour, int minute, int second) {
    return *JsonCoding::parseIso8601(fmt::format("2026-03-01T{:02}:{:02}:{:02}Z", hour, minute, second));
}

TEST(RemoteCommand, WritesTheTaggedFormsExactly) {
    // Each pair is used in both directions, so its text must be exactly what the encoder writes,
    // including defaults such as "fromStart":false. An absent audio choice leaves its key out
    // instead of writing null.
    const std::vector<std::pair<RemoteCommand, std::string>> cases = {
        {{command::Play{"v-1", false}}, R"({"fromStart":false,"type":"play","videoID":"v-1"})"},
        {{command::Pause{}}, R"({"type":"pause"})"},
        {{command::Seek{90.5}}, R"({"to":90.5,"type":"seek"})"},
        {{command::Skip{-30}}, R"({"by":-30,"type":"skip"})"},
        {{command::SetMuted{true}}, R"({"muted":true,"type":"setMuted"})"},
        {{command::Enqueue{{"a/b", "c"}}}, R"({"type":"enqueue","videoIDs":["a/b","c"]})"},
        {{command::MoveInQueue{2, 0}}, R"({"from":2,"to":0,"type":"moveInQueue"})"},
        {{command::ChooseTracks{std::nullopt, RemoteSubtitleChoice::off(), RemoteTrackScope::folder}},
         R"({"scope":"folder","subtitles":{"type":"off"},"type":"chooseTracks"})"},
        {{command::ChooseTracks{2, RemoteSubtitleChoice::track(5), RemoteTrackScope::video}},
         R"({"audio":2,"scope":"video","subtitles":{"id":5,"type":"track"},"type":"chooseTracks"})"},
        {{command::ShowMedia{{"m-1"}}}, R"({"mediaIDs":["m-1"],"type":"showMedia"})"},
        {{command::SetSleepTimerAtEndOfVideo{}}, R"({"type":"setSleepTimerAtEndOfVideo"})"},
    };
    for (const auto& [command, expected] : cases) {
        EXPECT_EQ(RemoteCoding::encode(command), expected);
        EXPECT_EQ(RemoteCoding::decode<RemoteCommand>(expected), command) << expected;
    }
    // Walks every listed kind, so a kind whose raw name cannot be read back fails here even
    // without a case above.
    for (const auto kind : RemoteCommand::allKinds())
        EXPECT_EQ(commandKindFromRaw(rawValue(kind)), kind);
    EXPECT_TRUE(controlsTelevision(RemoteCommand::Kind::showMedia));
    EXPECT_TRUE(controlsTelevision(RemoteCommand::Kind::chooseTracks));
    EXPECT_FALSE(controlsTelevision(RemoteCommand::Kind::clearQueue));
    // Raw names are case-sensitive: "pause" is a kind, "Pause" is not.
    EXPECT_FALSE(commandKindFromRaw("Pause"));
}

TEST(RemoteCommand, ReadsDefaultsAndIgnoresUnusedKeys) {
    EXPECT_EQ(RemoteCoding::decode<RemoteCommand>(R"({"type":"play","videoID":"v-1"})"),
              (RemoteCommand{command::Play{"v-1", false}}));
    // An explicit null counts as a missing key, so both give the default false.
    EXPECT_EQ(RemoteCoding::decode<RemoteCommand>(R"({"type":"play","videoID":"v-1","fromStart":null})"),
              (RemoteCommand{command::Play{"v-1", false}}));
    // A key that belongs to another command is ignored, so a sender may add keys without breaking
    // this reader.
    EXPECT_EQ(RemoteCoding::decode<RemoteCommand>(R"({"type":"pause","videoID":"v-1"})"),
              (RemoteCommand{command::Pause{}}));
    EXPECT_EQ(RemoteCoding::decode<RemoteCommand>(
                  R"({"audio":null,"scope":"video","subtitles":{"type":"automatic"},"type":"chooseTracks"})"),
              (RemoteCommand{
                  command::ChooseTracks{std::nullopt, RemoteSubtitleChoice::automatic(), RemoteTrackScope::video}}));
}

TEST(RemoteCommand, FailsOnUnknownTagsAndMissingOrMistypedValues) {
    struct Case {
        std::string json;
        std::optional<std::string> unknownTag;  // set: the unknown-type error with this tag
    };
    // The tag in the error is the one that was not understood, even when nested: "forced" comes
    // from the subtitles, not from the known outer "chooseTracks". A scope is a plain string and
    // not a tagged object, so the unknown scope "file" is an ordinary decoding error. Values are
    // not converted either: "10" is no number and true is no level.
    const std::vector<Case> cases = {
        {R"({"type":"Pause"})", "Pause"},
        {R"({"type":"goodbye"})", "goodbye"},
        {R"({"scope":"video","subtitles":{"type":"forced"},"type":"chooseTracks"})", "forced"},
        {R"({"type":"seek"})", std::nullopt},
        {R"({"type":"seek","to":"10"})", std::nullopt},
        {R"({"type":"setVolume","level":true})", std::nullopt},
        {R"({"type":"setVolume","level":null})", std::nullopt},
        {R"({"type":"enqueue","videoIDs":[1]})", std::nullopt},
        {R"({"scope":"file","subtitles":{"type":"off"},"type":"chooseTracks"})", std::nullopt},
        {R"({"scope":"video","subtitles":{"type":"track"},"type":"chooseTracks"})", std::nullopt},
        {R"({"videoID":"v"})", std::nullopt},
        {R"({"type":5})", std::nullopt},
        {R"("pause")", std::nullopt},
    };
    for (const auto& each : cases) {
        try {
            RemoteCoding::decode<RemoteCommand>(each.json);
            // Neither handler runs when decoding succeeds, so that outcome has to be failed by
            // hand.
            ADD_FAILURE() << each.json << " decoded";
        } catch (const UnknownTypeError& error) {
            // An empty optional never equals a string, so a case that expects an ordinary error
            // also fails if it lands here.
            EXPECT_EQ(each.unknownTag, error.tag()) << each.json;
            EXPECT_EQ(std::string(error.what()), "Unknown type \"" + error.tag() + "\"");
        } catch (const DecodingError&) {
            // The reverse check: a case that names a tag must not end in the general error.
            EXPECT_FALSE(each.unknownTag) << each.json;
        }
    }
}

TEST(RemoteCommand, SleepTimerAndLibraryCommandForms) {
    // Dates are written in whole seconds, so the extra 750 ms are dropped and the timer reads back
    // as 21:30:00 sharp.
    const auto timer = RemoteSleepTimer::at(utc(21, 30, 0) + 750ms);
    EXPECT_EQ(RemoteCoding::encode(timer), R"({"date":"2026-03-01T21:30:00Z","type":"at"})");
    EXPECT_EQ(RemoteCoding::decode<RemoteSleepTimer>(R"({"date":"2026-03-01T21:30:00Z","type":"at"})"),
              RemoteSleepTimer::at(utc(21, 30, 0)));
    // Reading is stricter than writing: a fraction of a second is refused, not rounded.
    EXPECT_THROW(RemoteCoding::decode<RemoteSleepTimer>(R"({"date":"2026-03-01T21:30:00.750Z","type":"at"})"),
                 DecodingError);
    EXPECT_THROW(RemoteCoding::decode<RemoteSleepTimer>(R"({"date":0,"type":"at"})"), DecodingError);
    const RemoteLibraryCommand mark{RemoteLibraryCommand::MarkWatched{"v-2", true}};
    EXPECT_EQ(RemoteCoding::encode(mark), R"({"type":"markWatched","videoID":"v-2","watched":true})");
    EXPECT_EQ(RemoteCoding::decode<RemoteLibraryCommand>(RemoteCoding::encode(mark)), mark);
    // Unlike fromStart in a play command, watched has no default and must be sent.
    EXPECT_THROW(RemoteCoding::decode<RemoteLibraryCommand>(R"({"type":"markWatched","videoID":"v"})"), DecodingError);
}

// A television with its last four members empty, to show what is written when there is nothing to
// say.
RemoteTelevision bareTelevision() { return RemoteTelevision{"tv-1", "Den", true, false, {}, {}, {}, {}}; }

TEST(RemoteEvent, WritesAndDecodesFramesDroppingUnknownKinds) {
    EXPECT_EQ(RemoteCoding::encode(RemoteEvent{RemoteEvent::Revoked{}}), R"({"type":"revoked"})");
    EXPECT_EQ(RemoteCoding::encode(RemoteEvent{RemoteEvent::LibraryChanged{7}}),
              R"({"revision":7,"type":"libraryChanged"})");
    const RemoteEvent state{RemoteEvent::State{RemoteState{{bareTelevision()}, 3}}};
    EXPECT_EQ(RemoteEvent::decode(RemoteCoding::encode(state)), state);

    // An unknown event gives an empty result instead of an exception, so a caller can skip the
    // frame and go on.
    EXPECT_EQ(RemoteEvent::decode(R"({"type":"goodbye"})"), std::nullopt);
    // The unknown tag may sit deep inside. Here only the sleep timer's "never" is unknown, yet the
    // whole state frame is dropped, not just that field.
    EXPECT_EQ(
        RemoteEvent::decode(R"({"type":"state","state":{"libraryRevision":1,"televisions":[{"id":"t","name":"n",)"
                            R"("available":true,"supportsVolume":true,"queue":[],"sleepTimer":{"type":"never"}}]}})"),
        std::nullopt);
    // Frames of a known kind with missing content, text that is not JSON, JSON that is not an
    // object and a byte that is not valid UTF-8 all throw. They must not look like an unknown
    // event.
    for (const std::string bad : {R"({"type":"libraryChanged"})", "not json", R"({"type":"state"})", "[]", "\xff"})
        EXPECT_THROW(RemoteEvent::decode(bad), DecodingError) << bad;
}

TEST(RemoteAnswers, WriteOptionalFieldsOnlyWhenPresent) {
    // An absent message leaves no key at all; on reading, a missing key and null mean the same.
    EXPECT_EQ(RemoteCoding::encode(RemoteCommandResult{}), "{}");
    EXPECT_EQ(RemoteCoding::decode<RemoteCommandResult>("{}"), RemoteCommandResult{});
    EXPECT_EQ(RemoteCoding::decode<RemoteCommandResult>(R"({"message":null})"), RemoteCommandResult{});
    EXPECT_EQ(RemoteCoding::encode(RemoteMediaUpload{"m-1", RemoteMediaUpload::Kind::video}),
              R"({"kind":"video","mediaID":"m-1"})");
    EXPECT_THROW(RemoteCoding::decode<RemoteMediaUpload>(R"({"kind":"audio","mediaID":"m-1"})"), DecodingError);
    EXPECT_EQ(RemoteCoding::encode(RemoteListeningPosition{ListeningState::paused, {}, {}, {}}),
              R"({"state":"paused"})");
    EXPECT_THROW(RemoteCoding::decode<RemoteListeningPosition>(R"({"state":"buffering"})"), DecodingError);
    EXPECT_EQ(RemoteCoding::encode(RemoteAudioNote{RemoteAudioNote::Substituted{"DTS", 2}}),
              R"({"format":"DTS","track":2,"type":"substituted"})");
}

TEST(RemoteAnswers, UploadContentTypes) {
    using Kind = RemoteMediaUpload::Kind;
    // Letter case and parameters after the semicolon do not matter, so "IMAGE/JPEG" and
    // "image/jpeg; charset=binary" are both photos. Being an image is not enough: GIF and TIFF
    // have no kind, nor has an empty type.
    const std::vector<std::pair<std::string, std::optional<Kind>>> cases = {
        {"image/jpeg", Kind::photo},      {"IMAGE/JPEG", Kind::photo},  {"image/jpeg; charset=binary", Kind::photo},
        {"video/quicktime", Kind::video}, {"video/mp4", Kind::video},   {"image/heif", Kind::photo},
        {"image/gif", std::nullopt},      {"image/tiff", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& [type, kind] : cases)
        EXPECT_EQ(RemoteMediaUpload::kindOfContentType(type), kind) << type;
    EXPECT_EQ(RemoteMediaUpload::kinds().size(), 6u);
    // The widening comes before the shift because 16 << 30 is 17,179,869,184, more than a 32-bit
    // int can hold.
    EXPECT_EQ(RemoteAPI::maxUploadSize, std::int64_t(16) << 30);
}

TEST(RemoteState, TelevisionLeavesOutAbsentFieldsButAlwaysWritesTheQueue) {
    // The queue is written as [] even when empty, because the reader below refuses a television
    // without it.
    EXPECT_EQ(RemoteCoding::encode(bareTelevision()),
              R"({"available":true,"id":"tv-1","name":"Den","queue":[],"supportsVolume":false})");
    RemotePlayback playback{RemotePlayback::State::paused, {}, "Film", {}, {}, utc(18, 30, 0) + 750ms, false};
    EXPECT_EQ(RemoteCoding::encode(playback),
              R"({"hasTracks":false,"sampledAt":"2026-03-01T18:30:00Z","state":"paused","title":"Film"})");

    // A fragment without braces, so each case can add the keys it is about.
    const std::string base = R"("id":"t","name":"n","available":true)";
    // A null playback reads as no playback.
    EXPECT_FALSE(
        RemoteCoding::decode<RemoteTelevision>("{" + base + R"(,"supportsVolume":true,"queue":[],"playback":null})")
            .playback);
    EXPECT_THROW(RemoteCoding::decode<RemoteTelevision>("{" + base + R"(,"supportsVolume":true})"), DecodingError);
    EXPECT_THROW(RemoteCoding::decode<RemoteTelevision>("{" + base + R"(,"queue":[]})"), DecodingError);
    // A playback state outside the known ones fails the whole RemoteState. It is a plain value and
    // not a type tag, so the error is a DecodingError.
    const std::string idle =
        R"({"libraryRevision":1,"televisions":[{)" + base
        + R"(,"supportsVolume":true,"queue":[],"playback":{"state":"idle","title":"x","sampledAt":"2026-03-01T18:30:00Z","hasTracks":false}}]})";
    EXPECT_THROW(RemoteCoding::decode<RemoteState>(idle), DecodingError);
}

TEST(RemoteState, PositionAtALaterMoment) {
    using State = RemotePlayback::State;
    const Date now = utc(12, 0, 0);
    struct Case {
        State state;
        std::optional<double> position;
        std::optional<double> duration;
        // How long before now the sample was taken; a negative value puts the sample after now.
        std::chrono::milliseconds sampledBefore;
        std::optional<double> expected;
    };
    // Only a playing video moves on: 100 s sampled 5 s ago is now 105 s. The duration caps the
    // result, so 30 s later it is 120 and not 130, and a stopped video reported at 130 of 120 s is
    // cut to 120 as well. A sample from 3 s in the future does not run the position back. Without
    // a position there is nothing to work from, whatever the duration.
    const std::vector<Case> cases = {
        {State::playing, 100, 120, 5s, 105},         {State::playing, 100, 120, 30s, 120},
        {State::playing, 100, {}, 30s, 130},         {State::playing, 100, 120, -3s, 100},
        {State::playing, 100, {}, 1500ms, 101.5},    {State::paused, 100, 120, 3600s, 100},
        {State::loading, 100, {}, 3600s, 100},       {State::stopped, 130, 120, 60s, 120},
        {State::playing, {}, 120, 5s, std::nullopt},
    };
    for (const auto& each : cases) {
        const RemotePlayback playback{each.state, {}, "t", each.position, each.duration, now - each.sampledBefore,
                                      true};
        EXPECT_EQ(playback.positionAt(now), each.expected) << rawValue(each.state) << " " << each.sampledBefore.count();
    }
    // The sample time takes part in equality. Two states that differ only by one second there are
    // different, so a fresh sample counts as a change.
    RemotePlayback one{State::playing, {}, "t", 1, {}, now, true};
    RemotePlayback other = one;
    other.sampledAt += 1s;
    EXPECT_NE((RemoteState{{RemoteTelevision{"a", "b", true, true, one, {}, {}, {}}}, 1}),
              (RemoteState{{RemoteTelevision{"a", "b", true, true, other, {}, {}, {}}}, 1}));
}

// A video with its optional fields empty and not watched; tests that tell copies apart by title
// pass their own.
RemoteVideo video(std::string id, std::string title = "T") {
    return RemoteVideo{std::move(id), std::move(title), {}, {}, {}, {}, false};
}

TEST(RemoteLibrary, CodingAndLookUp) {
    EXPECT_EQ(RemoteCoding::encode(RemoteLibrary{}),
              R"({"continueWatching":[],"folders":[],"revision":0,"streams":[]})");
    EXPECT_EQ(RemoteCoding::encode(video("v")), R"({"id":"v","title":"T","watched":false})");
    // Streams may be missing or null and then read as an empty list, while continueWatching is
    // required.
    for (const auto* text : {R"({"revision":1,"folders":[],"continueWatching":[]})",
                             R"({"revision":1,"folders":[],"continueWatching":[],"streams":null})"})
        EXPECT_TRUE(RemoteCoding::decode<RemoteLibrary>(text).streams.empty());
    EXPECT_THROW(RemoteCoding::decode<RemoteLibrary>(R"({"revision":1,"folders":[]})"), DecodingError);
    // One incomplete video inside a folder fails the whole library; it is not skipped.
    EXPECT_THROW(RemoteCoding::decode<RemoteLibrary>(
                     R"({"revision":1,"folders":[{"id":"f","name":"n","videos":[{"id":"v"}]}],"continueWatching":[]})"),
                 DecodingError);

    // "s" is both in a folder and among the streams, with different titles to show which copy is
    // found. "gone" is listed under continueWatching but no video has that id.
    RemoteLibrary library{1,
                          {{"f1", "One", {video("a", "a1")}}, {"f2", "Two", {video("b"), video("s", "folder")}}},
                          {"a", "gone"},
                          {video("s", "stream"), video("z")}};
    // Folders win over streams, so "s" gives "folder", while "z" is found among the streams alone.
    // Ids are case-sensitive: "a" is found and "A" is not.
    const std::vector<std::pair<std::string, std::optional<std::string>>> lookUps = {
        {"b", "T"}, {"s", "folder"}, {"z", "T"}, {"gone", std::nullopt}, {"A", std::nullopt}, {"a", "a1"}};
    for (const auto& [id, title] : lookUps) {
        // Comparing titles shows which copy was found, which the id alone could not.
        const auto found = library.video(id);
        EXPECT_EQ(found ? std::optional(found->title) : std::nullopt, title) << id;
    }
    EXPECT_EQ(RemoteCoding::decode<RemoteLibrary>(RemoteCoding::encode(library)), library);
}

TEST(RemoteLibrary, TracksCoding) {
    RemoteTracks tracks{{RemoteTrack{1, {}, "AAC", {}, false, true}},
                        {},
                        {},
                        RemoteSubtitleChoice::automatic(),
                        RemoteTrackScope::folder,
                        "Shows",
                        {}};
    // The empty optional fields are left out, but the empty subtitle list is written.
    EXPECT_EQ(
        RemoteCoding::encode(tracks),
        R"({"audio":[{"external":false,"format":"AAC","id":1,"playable":true}],"folderName":"Shows","scope":"folder",)"
        R"("selectedSubtitles":{"type":"automatic"},"subtitles":[]})");
    // Changes one field of a valid document at a time, so the error can only come from that field.
    auto json = JsonCoding::decode(RemoteCoding::encode(tracks));
    json["scope"] = "file";
    EXPECT_THROW(RemoteCoding::decode<RemoteTracks>(json.dump()), DecodingError);
    // The scope is made valid again first, otherwise its error could hide the one from the audio
    // note.
    json["scope"] = "video";
    // An audio note is a tagged object, so "muted" raises the unknown-type error where the wrong
    // scope raised the general one.
    json["audioNote"] = {{"type", "muted"}, {"format", "DTS"}};
    EXPECT_THROW(RemoteCoding::decode<RemoteTracks>(json.dump()), UnknownTypeError);
}

}  // namespace
}  // namespace vistagon::remote
