/*
 * Checks which transport buttons a TV's tile shows and enables, first as plain functions of their
 * inputs and then through a model that plays files. The plain tests start from one full set of
 * inputs, change a few facts and compare the whole row as a short string of signs. The model tests
 * make small clips with ffmpeg, play on the fixture's TV and put the same questions about real
 * files. The last two follow a saved position, the library folder and the queue from the model
 * into playback and into the row. In those the order of calls matters, because later expectations
 * rest on what earlier calls left in the model.
 */
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Vistagon/Core/Tiles/TileState.h"
#include "Vistagon/Core/Tiles/TransportRow.h"
#include "VistagonServer/Playback/PlaybackResumeStore.h"
#include "tests/Vistagon/Core/ModelPlaybackFixture.h"
#include "tests/support/ExternalTools.h"

namespace vistagon {
namespace {

using State = TelevisionPlaybackState;

/// A TV that plays the middle file of a library folder, seekable, nothing busy.
TransportInputs playingMiddleFile() {
    TransportInputs inputs;
    inputs.playingFile = "/library/2.mkv";
    inputs.neighbours = Neighbours{"/library/1.mkv", "/library/3.mkv"};
    inputs.seekable = true;
    inputs.state = State::playing;
    inputs.trackButtonShown = true;
    return inputs;
}

/// The row left to right, a sign a button: "+" enabled, "-" disabled, "." not shown; then "resume" or "pause" for
/// the middle button. Start over, previous, back, pause or resume, forward, next, tracks, stop.
std::string transportShape(const TransportRow& row) {
    std::string shape;
    // The order of this list gives each position in the string its meaning, so adding or moving a
    // button here changes the expected strings below. A hidden button gives "." whatever its
    // enabled flag says.
    for (const auto& button :
         {row.startOver, row.previous, row.back, row.playPause, row.forward, row.next, row.tracks, row.stop})
        shape += !button.shown ? '.' : button.enabled ? '+' : '-';
    return shape + (row.resume ? " resume" : " pause");
}

TEST(TransportRowTest, ButtonsFollowTheFileTheFolderTheStateAndTheBusyModel) {
    struct Case {
        std::string situation;
        TransportInputs inputs;
        std::string shape;
    };
    // The track flag stays true here, yet the expected row hides the tracks button, so that flag
    // alone does not bring it out when no file is playing.
    auto live = playingMiddleFile();
    live.playingFile.reset();
    live.neighbours.reset();
    live.seekable = false;
    // Only one side of the pair is emptied. The pair itself stays, so the button remains in its
    // place but disabled, whereas the live link above has no pair at all and loses both buttons.
    auto first = playingMiddleFile();
    first.neighbours->previous.reset();
    auto last = playingMiddleFile();
    last.neighbours->next.reset();
    // Compared with the case before, a queue alone must enable the next button when the folder has
    // nothing further.
    auto lastWithQueue = last;
    lastWithQueue.hasUpNextQueue = true;
    // A busy model disables everything but the two jumps, back and forward.
    auto busy = playingMiddleFile();
    busy.busy = true;
    // Loading is nearly the opposite of busy: the jumps and the middle button are disabled, while
    // changing the file, the tracks and stopping remain possible.
    auto loading = playingMiddleFile();
    loading.state = State::loading;
    auto paused = playingMiddleFile();
    paused.state = State::paused;
    // Being busy changes what is enabled but not the word at the end, which still follows the
    // paused state.
    auto pausedBusy = paused;
    pausedBusy.busy = true;
    auto slideshow = playingMiddleFile();
    slideshow.slideshowStream = true;
    auto unseekable = playingMiddleFile();
    unseekable.seekable = false;
    auto withoutChoices = playingMiddleFile();
    withoutChoices.trackButtonShown = false;

    // To read a row, count the signs: in "+-++++++ pause" the second is a minus, so previous is
    // shown but disabled, and the middle button would pause.
    const std::vector<Case> cases = {
        {"the middle file", playingMiddleFile(), "++++++++ pause"},
        {"a live link", live, "...+...+ pause"},
        {"the first file", first, "+-++++++ pause"},
        {"the last file", last, "+++++-++ pause"},
        {"the last file with a queue", lastWithQueue, "++++++++ pause"},
        {"busy", busy, "--+-+--- pause"},
        {"loading", loading, "++---+++ pause"},
        {"paused", paused, "++++++++ resume"},
        {"paused and busy", pausedBusy, "--+-+--- resume"},
        {"a slideshow stream", slideshow, "+++-++++ pause"},
        {"not seekable", unseekable, "++.+.+++ pause"},
        {"nothing to choose", withoutChoices, "++++++.+ pause"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(transportShape(transportRow(c.inputs)), c.shape) << c.situation;
}

TEST(TransportRowTest, TheTrackQuestionsAreAskedInOrderAndOnlyUntilOneSaysYes) {
    std::vector<std::string> asked;
    VideoTracks withChoices;
    withChoices.audio = {MediaTrack{}, MediaTrack{}};
    // Builds three lookups that give fixed answers and log their name when called. The answers are
    // captured by value because they are parameters of this lambda, while the log is captured by
    // reference so that the test sees the calls.
    const auto lookups = [&](VideoTracks tracks, AudioPlan audio, VideoPlan video) {
        return TrackLookups{
            [&asked, tracks] {
                asked.push_back("tracks");
                return tracks;
            },
            [&asked, audio] {
                asked.push_back("audio");
                return audio;
            },
            [&asked, video] {
                asked.push_back("video");
                return video;
            },
        };
    };
    // Two audio tracks are already a choice, so the audio and video plans must not be asked for.
    EXPECT_TRUE(trackButtonShown(lookups(withChoices, AudioPlan::original(), VideoPlan::original())));
    EXPECT_EQ(asked, (std::vector<std::string>{"tracks"}));
    asked.clear();
    EXPECT_TRUE(trackButtonShown(lookups({}, AudioPlan::converted(MediaTrack{}), VideoPlan::original())));
    EXPECT_EQ(asked, (std::vector<std::string>{"tracks", "audio"}));
    asked.clear();
    // The first two answers give no reason for the button, so the question goes on to the last
    // one, where a converted picture does.
    EXPECT_TRUE(trackButtonShown(lookups({}, AudioPlan::original(), VideoPlan::convertedTo(1920, 1080))));
    EXPECT_EQ(asked, (std::vector<std::string>{"tracks", "audio", "video"}));
    asked.clear();
    // A reordered track plays as it is: nothing to explain.
    EXPECT_FALSE(trackButtonShown(lookups({}, AudioPlan::reordered(MediaTrack{}), VideoPlan::original())));
    EXPECT_EQ(asked, (std::vector<std::string>{"tracks", "audio", "video"}));
}

class TrackButtonTest : public test::ModelPlaybackTest {
protected:
    /// The running server, started by a first video.
    const RunningMediaServer* server() {
        if (!model.running.get())
            run(model.playFile(video("start.mkv"), tv));
        return model.running.get().get();
    }

    /// A copy of a fixture in a folder of its own, so that a subtitle file can stand beside it.
    std::filesystem::path fixture(const std::string& name, const std::vector<std::string>& arguments) {
        const auto folder = harness.folder / "videos" / std::filesystem::path(name).stem();
        std::filesystem::create_directories(folder);
        const auto copy = folder / name;
        // Copying without options throws if the target exists, so a name can be used once within
        // the same harness folder.
        std::filesystem::copy_file(test::ffmpegFixture(name, arguments), copy);
        return copy;
    }

    // Arguments for one second of test picture and a sine tone. The audio options go last, after
    // both inputs, so ffmpeg applies them to the output.
    static std::vector<std::string> clip(const std::string& size, std::vector<std::string> audio) {
        std::vector<std::string> arguments = {
            "-f",       "lavfi",   "-i",      "testsrc=duration=1:size=" + size + ":rate=5",
            "-f",       "lavfi",   "-i",      "sine=duration=1:sample_rate=48000",
            "-c:v",     "libx264", "-preset", "ultrafast",
            "-pix_fmt", "yuv420p"};
        arguments.insert(arguments.end(), audio.begin(), audio.end());
        return arguments;
    }
};

TEST_F(TrackButtonTest, OnlyAVideoWithSomethingToChooseOrExplainHasTheButton) {
    const auto plain = fixture("plain.mkv", clip("320x180", {"-c:a", "aac", "-ac", "2"}));
    EXPECT_FALSE(trackButtonShown(server(), plain, tv));

    // The TV plays no DTS: its sound is converted.
    const auto dts = fixture("dts.mkv", clip("320x180", {"-c:a", "dca", "-ac", "2", "-strict", "-2"}));
    EXPECT_TRUE(trackButtonShown(server(), dts, tv));

    // The TV plays no 4K: its picture is converted.
    const auto uhd = fixture("uhd.mkv", clip("3840x2160", {"-c:a", "aac", "-ac", "2"}));
    EXPECT_TRUE(trackButtonShown(server(), uhd, tv));

    // Any subtitle is a choice, also one in a file beside the video.
    const auto subtitled = fixture("subtitled.mkv", clip("320x180", {"-c:a", "aac", "-ac", "2"}));
    // The video has the same streams as the plain one, so the file beside it is what makes the
    // difference. It shares the video's name up to the extension.
    test::writeFile(subtitled.parent_path() / "subtitled.srt", "1\n00:00:00,000 --> 00:00:00,800\nHello\n");
    EXPECT_TRUE(trackButtonShown(server(), subtitled, tv));

    // Without a server or a file there is no button.
    EXPECT_FALSE(trackButtonShown(nullptr, dts, tv));
    EXPECT_FALSE(trackButtonShown(server(), std::nullopt, tv));
}

using StartOverTest = test::ModelPlaybackTest;

TEST_F(StartOverTest, StartOverPlaysFromTheBeginningAndDropsTheSavedPosition) {
    const auto film = video("Film.mkv");
    // Stores a position of 600 in a film of 3600 seconds, as if the TV had been playing it.
    const auto saved = [&] {
        harness.history->record(TelevisionPlayback{State::playing, std::nullopt, 600, 3600, {}}, VideoURL::file(film),
                                0);
    };
    // Played as usual, it resumes.
    saved();
    run(model.playFile(film, tv));
    EXPECT_EQ(renderer.state().position, 600);

    // Saved again, so that a position is in place for starting over to ignore and remove, whatever
    // the first playback did to it.
    saved();
    EXPECT_EQ(run(model.startOver(film, tv)), RunResult::started);
    EXPECT_EQ(playedFile(), film);
    EXPECT_EQ(renderer.state().position, 0);
    EXPECT_EQ(harness.history->load(VideoURL::file(film)), std::nullopt);
    EXPECT_EQ(harness.reports.of("feature"), (std::vector<std::string>{"feature startOver window"}));
    EXPECT_EQ(startedFiles().back(), film.string());
    EXPECT_EQ(harness.reports.of("started").back(), "started playing counted window");
}

TEST_F(StartOverTest, TheTransportInputsComeFromTheTile) {
    const auto first = video("1.mkv");
    const auto second = video("2.mkv");
    model.libraryGroups.set({LibraryGroup(harness.folder / "library", "library", {first, second})});
    run(model.playFile(second, tv));
    // The length is set on the renderer and then sampled, so that the facts taken from the model
    // afterwards can include it.
    renderer.change([](auto& state) { state.duration = 100; });
    sample();
    const auto facts = tileFacts(model, tv);
    // The last file of its folder, no choice of tracks.
    EXPECT_EQ(transportShape(transportRow(transportInputs(facts, tileState(facts), false))), "+++++-.+ pause");
    // The facts are taken anew after this change. The sixth sign then turns from minus to plus,
    // because the queue offers a next file even though the folder has none.
    model.videoQueues.modify([&](UpNextQueues& queues) { queues.append({first}, tv.controlURL); });
    const auto queued = tileFacts(model, tv);
    EXPECT_EQ(transportShape(transportRow(transportInputs(queued, tileState(queued), false))), "++++++.+ pause");
}

}  // namespace
}  // namespace vistagon
