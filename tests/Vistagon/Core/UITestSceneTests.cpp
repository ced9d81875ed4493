/*
 * Runs the scenes that bring the application into a known state for UI tests, against a simulated
 * TV on the loopback and a manual clock. A scene looks up the TV, may play a sample video from the
 * library, and reports its progress through marker files in a home folder. Scenes that present
 * something first write "scene-back-ready", wait for the runner's "scene-present", then publish
 * the presentation and later write "scene-ready". The tests therefore write the runner's file
 * themselves before running such a scene to its end. Results are read from the TV's log of
 * actions, the model, the feature reports and the markers.
 */
#include "Vistagon/Core/UITestScene.h"

#include <gtest/gtest.h>

#include "Platform/Audio/PulseAudioPlayer.h"
#include "RemoteProtocol/EngineListeningOutput.h"
#include "RemoteProtocol/ListeningSession.h"
#include "Vistagon/Core/TelevisionsModel.h"
#include "VistagonServer/Library/LibraryFolders.h"
#include "VistagonServer/Simulator/SimulatedTelevision.h"
#include "VistagonServer/Television/DeviceDescription.h"
#include "tests/Vistagon/Core/ModelHarness.h"
#include "tests/fakes/FakeListeningSource.h"
#include "tests/support/ExternalTools.h"
#include "tests/support/PrivatePulseAudio.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Scene = UITestScene::Scene;

// The generated picture and tone have no end of their own, so "-t 30" sets the length.
fs::path clip() {
    return test::ffmpegFixture("scene-clip.mp4", {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=5", "-f", "lavfi",
                                                  "-i", "sine=frequency=440:sample_rate=22050", "-t", "30", "-pix_fmt",
                                                  "yuv420p", "-c:v", "libx264", "-c:a", "aac", "-shortest"});
}

// A clip with one subtitle track in the given language.
fs::path subtitledClip(const std::string& language) {
    const auto subtitles = test::fixtureFolder() / ("scene-" + language + ".srt");
    test::writeFile(subtitles, "1\n00:00:01,000 --> 00:00:04,000\nHello\n");
    // The three inputs are picture, sound and subtitles, and the "-map" numbers refer to them in
    // that order. The language is written on the first subtitle stream of the output, where a
    // player looks for it.
    return test::ffmpegFixture("scene-" + language + ".mkv", {"-f",
                                                              "lavfi",
                                                              "-i",
                                                              "testsrc=size=160x120:rate=5",
                                                              "-f",
                                                              "lavfi",
                                                              "-i",
                                                              "sine=frequency=440:sample_rate=22050",
                                                              "-i",
                                                              subtitles.string(),
                                                              "-t",
                                                              "30",
                                                              "-map",
                                                              "0",
                                                              "-map",
                                                              "1",
                                                              "-map",
                                                              "2",
                                                              "-pix_fmt",
                                                              "yuv420p",
                                                              "-c:v",
                                                              "libx264",
                                                              "-c:a",
                                                              "aac",
                                                              "-c:s",
                                                              "srt",
                                                              "-metadata:s:s:0",
                                                              "language=" + language,
                                                              "-shortest"});
}

// The application's model on a manual clock, the simulated TV on the loopback, the sample library in a folder and
// the markers in a home folder of the test's own.
class UITestSceneTest : public testing::Test {
protected:
    // The model is a reference into the harness, so the harness must be declared, and thereby
    // built, before it. The library folder is stored in the defaults here, before a test adds
    // videos or runs a scene.
    UITestSceneTest() : harness(options()), model(*harness.model) {
        fs::create_directories(library);
        fs::create_directories(home);
        harness.defaults->setString(LibraryFolders::storageKey, LibraryFolders::json({library}));
        simulator::SimulatedTelevision::Settings settings;
        settings.name = "Simulated";
        settings.model = "SIM-1";
        settings.udn = "uuid:5e0c7a1e-0000-4000-8000-00000000a001";
        settings.host = "127.0.0.1";
        television = simulator::SimulatedTelevision::start(harness.io.get_executor(), harness.clock, settings);
    }

    // Stopping the TV needs the harness to run its work, so it happens in the destructor's body,
    // before the members are destroyed.
    ~UITestSceneTest() override { harness.run(television->stop()); }

    // Static because it is called to build the harness, before the other members exist. The unused
    // port keeps the media server clear of another one on the same computer.
    static test::ModelHarness::Options options() {
        test::ModelHarness::Options options;
        options.server = TelevisionsModel::Storage::Endpoint{"127.0.0.1", test::unusedLoopbackPort()};
        options.monitorInterval = 0.5;
        return options;
    }

    // Hands over the sound factories as they are now, so a test sets them before it calls this.
    // Left unset, they are empty functions.
    UITestScene makeScene() {
        return UITestScene(
            {harness.clock, home,
             [this](std::string url) { return DeviceDescription::lookup(std::move(url), harness.clock); }, audioOutput,
             listeningSource});
    }

    void addVideo(const std::string& title, const fs::path& from = clip()) {
        // The extension comes from the source, so the plain clip becomes an mp4 and the subtitled
        // one an mkv, while the title is the whole name before it.
        fs::copy_file(from, library / (title + from.extension().string()));
    }

    /// Runs the scene to its end; the manual clock's time it took.
    Clock::Duration prepare(UITestScene& scene, Scene which, std::optional<std::string> url = std::nullopt) {
        const auto start = harness.clock.now();
        // A URL that is given is used even when it is empty, because the test looks at whether the
        // optional holds a value, not at the text. Only an absent one falls back to the simulated
        // TV.
        harness.run(scene.prepare(model, which, url ? url : television->descriptionURL()), 10ms);
        return harness.clock.now() - start;
    }

    bool marked(std::string_view marker) const { return fs::exists(home / marker); }

    // Matches the beginning of an entry, so the action's name is enough and whatever follows it in
    // the log does not matter.
    std::vector<std::string> actionsNamed(const std::string& name) const {
        std::vector<std::string> found;
        for (const auto& action : television->actions())
            if (action.starts_with(name))
                found.push_back(action);
        return found;
    }

    test::ModelHarness harness;
    TelevisionsModel& model;
    // Canonical, so that paths built from it in the tests compare equal to the ones the library
    // reports, even if the temporary folder is reached through a link.
    fs::path library = fs::path(LibraryFolders::canonicalPath(harness.folder.path())) / "Library";
    fs::path home = harness.folder / "home";
    std::shared_ptr<simulator::SimulatedTelevision> television;
    std::function<std::shared_ptr<remote::ListeningOutput>()> audioOutput;
    std::function<std::shared_ptr<remote::ListeningSource>(RunningMediaServer&, const Television&)> listeningSource;
};

TEST_F(UITestSceneTest, IdleListsTheOneNamedTVIdleAndMarksReadyAFewTenthsLater) {
    // A nameless TV is in the list beforehand, so the count of one below shows that the scene
    // replaces the list and does not add to it.
    model.televisions.set({Television{}});
    auto scene = makeScene();
    const auto took = prepare(scene, Scene::idle);
    ASSERT_EQ(model.televisions->size(), 1u);
    const auto& tv = model.televisions->front();
    EXPECT_EQ(tileName(tv), "Living Room TV");
    // Searching backwards from position 0 can match only at the start, so this tests the prefix.
    // The port is left open because it varies.
    EXPECT_EQ(tv.controlURL.rfind("http://127.0.0.1:", 0), 0u) << tv.controlURL;
    const auto sample = model.playbackByDevice->find(tv.controlURL);
    ASSERT_NE(sample, model.playbackByDevice->end());
    EXPECT_EQ(sample->second.state, TelevisionPlaybackState::idle);
    EXPECT_EQ(sample->second.mediaURL, std::nullopt);
    EXPECT_TRUE(model.volumeByDevice->contains(tv.controlURL)) << "the volume was read";
    EXPECT_TRUE(marked("scene-ready"));
    // Idle has nothing to present, so the marker that precedes a wait for the runner must not
    // appear.
    EXPECT_FALSE(marked("scene-back-ready"));
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 500ms);
    EXPECT_EQ(scene.presentation.get(), std::nullopt);
}

TEST_F(UITestSceneTest, PlayingStartsTheHarborFilmAndQueuesTheTwoEpisodes) {
    // The files are added in mixed order, so the expected queue shows that the episodes are put in
    // order by the scene and not by when they were copied.
    addVideo("Driftwood Bay S01E04");
    addVideo("The Quiet Harbor (2021)");
    addVideo("Driftwood Bay S01E03");
    auto scene = makeScene();
    prepare(scene, Scene::playing);
    const auto uris = actionsNamed("SetAVTransportURI");
    ASSERT_EQ(uris.size(), 1u) << testing::PrintToString(television->actions());
    // The TV was given a URL of the media server. The server translates it back to the file, which
    // can then be compared with the library path.
    const auto played = model.running.get()->server().videos().fileURL(television->currentURI().value_or(""));
    EXPECT_EQ(played, library / "The Quiet Harbor (2021).mp4");
    const auto& tv = model.televisions->front();
    EXPECT_EQ(model.videoQueues->queue(tv.controlURL),
              (UpNextQueues::Files{library / "Driftwood Bay S01E03.mp4", library / "Driftwood Bay S01E04.mp4"}));
    EXPECT_EQ(television->transportState(), "PLAYING");
    EXPECT_EQ(model.playbackStatus.get(), std::nullopt) << "the status line is cleared";
    EXPECT_TRUE(marked("scene-ready"));
}

TEST_F(UITestSceneTest, PlayingWithoutTheTitlesWaitsItsHundredAttemptsThenMarksReady) {
    auto scene = makeScene();
    const auto took = prepare(scene, Scene::playing);
    EXPECT_TRUE(actionsNamed("SetAVTransportURI").empty());
    // A hundred samples 0.1 s apart, then the scene's own pause.
    EXPECT_GE(took, 9900ms + 300ms);
    EXPECT_LT(took, 11s);
    EXPECT_TRUE(marked("scene-ready"));
}

TEST_F(UITestSceneTest, TracksWithoutAnEnglishSubtitleSwitchNothingYetPresentTheTracks) {
    addVideo("Night Market (2020)", subtitledClip("fra"));
    auto scene = makeScene();
    // The runner's signal is given in advance. The scene waits for this file before it presents,
    // and here nobody else would write it while the scene runs.
    test::writeFile(home / "scene-present", "");
    prepare(scene, Scene::tracks);
    EXPECT_EQ(actionsNamed("SetAVTransportURI").size(), 1u) << "played once, never restarted for a track switch";
    EXPECT_TRUE(harness.reports.of("feature tracks").empty());
    EXPECT_EQ(scene.presentation.get(), UITestScene::Presentation::tracks);
    EXPECT_TRUE(marked("scene-back-ready"));
    EXPECT_TRUE(marked("scene-ready"));
}

TEST_F(UITestSceneTest, TracksWithAnEnglishSubtitleSwitchToItWithHalfASecondsDelay) {
    addVideo("Night Market (2020)", subtitledClip("eng"));
    auto scene = makeScene();
    test::writeFile(home / "scene-present", "");
    prepare(scene, Scene::tracks);
    // Changing tracks means handing the TV a new URL, so the number of these actions tells a
    // switch from plain playback: two here, one in the French case.
    EXPECT_EQ(actionsNamed("SetAVTransportURI").size(), 2u) << "played, then restarted with the chosen tracks";
    EXPECT_FALSE(harness.reports.of("feature tracks").empty());
    EXPECT_FALSE(harness.reports.of("feature subtitleDelay").empty());
    EXPECT_EQ(scene.presentation.get(), UITestScene::Presentation::tracks);
}

TEST_F(UITestSceneTest, SettingsWaitForTheRunnersSignalThenPresentAndMarkReadyLater) {
    auto scene = makeScene();
    // Started but not awaited, because the scene stops halfway until the test writes the runner's
    // file.
    harness.start(scene.prepare(model, Scene::televisionSettings, television->descriptionURL()));
    // Time moves only while something sleeps on the clock and the marker is absent. Real network
    // work thus gets its turn without the clock running ahead, and the clock stands still once the
    // marker appears.
    ASSERT_TRUE(harness.settleUntil([&] {
        if (harness.clock.pendingSleeps() > 0 && !marked("scene-back-ready"))
            harness.advance(10ms);
        return marked("scene-back-ready");
    }));
    // Forty steps of 50 ms give the scene two seconds in which it must not go on by itself.
    for (int check = 0; check < 40; ++check)
        harness.advance(50ms);
    EXPECT_EQ(scene.presentation.get(), std::nullopt) << "nothing until the runner says so";
    EXPECT_FALSE(marked("scene-ready"));
    test::writeFile(home / "scene-present", "");
    // One step of 50 ms is enough for the scene to notice the file, which bounds how rarely it may
    // look.
    harness.advance(50ms);
    EXPECT_EQ(scene.presentation.get(), UITestScene::Presentation::televisionSettings);
    // 790 ms are still too early and 10 ms more are enough, so the ready marker comes 800 ms after
    // this point. That leaves the presented view time to appear.
    harness.advance(790ms);
    EXPECT_FALSE(marked("scene-ready"));
    harness.advance(10ms);
    EXPECT_TRUE(marked("scene-ready"));
}

TEST_F(UITestSceneTest, SoundRecordsAListeningSessionOnTheComputersOutputWithoutStartingIt) {
    addVideo("The Quiet Harbor (2021)");
    // Declared before the scene and captured by reference in the factory below, so it must outlive
    // the scene that calls the factory.
    test::PrivatePulseAudio pulse;
    std::shared_ptr<test::FakeListeningSource> source;
    audioOutput = [&]() -> std::shared_ptr<remote::ListeningOutput> {
        return remote::EngineListeningOutput::make(std::make_shared<PulseAudioPlayer>(pulse.server()), harness.clock,
                                                   harness.io.get_executor());
    };
    listeningSource = [&](RunningMediaServer&, const Television&) -> std::shared_ptr<remote::ListeningSource> {
        source = std::make_shared<test::FakeListeningSource>(harness.clock,
                                                             remote::ListeningContent{"1", "http://127.0.0.1/x"});
        return source;
    };
    auto scene = makeScene();
    test::writeFile(home / "scene-present", "");
    prepare(scene, Scene::sound);
    const auto& tv = model.televisions->front();
    const auto record = model.listening->find(tv.controlURL);
    ASSERT_NE(record, model.listening->end());
    // The record in the model says listening while the session itself still says syncing. The
    // scene sets the record by hand for the display, and the session is never run.
    EXPECT_EQ(record->second.status, remote::ListeningSession::Status::listening);
    EXPECT_EQ(record->second.delay, 0);
    ASSERT_NE(record->second.session, nullptr);
    EXPECT_EQ(record->second.session->status(), remote::ListeningSession::Status::syncing) << "never started";
    EXPECT_EQ(scene.presentation.get(), UITestScene::Presentation::sound);
}

TEST_F(UITestSceneTest, SoundWithoutAnAudioOutputMarksReadyWithoutPresenting) {
    addVideo("The Quiet Harbor (2021)");
    // The return type has to be written out: a lambda that only throws would be deduced to return
    // void and could not be stored in this function type.
    audioOutput = []() -> std::shared_ptr<remote::ListeningOutput> { throw std::runtime_error("no sound server"); };
    auto scene = makeScene();
    // No runner's file is written here, so the scene can reach its end only by skipping the wait
    // as well as the presentation.
    prepare(scene, Scene::sound);
    EXPECT_TRUE(actionsNamed("SetAVTransportURI").empty()) << "stops before playing";
    EXPECT_TRUE(model.listening->empty());
    EXPECT_EQ(scene.presentation.get(), std::nullopt);
    EXPECT_TRUE(marked("scene-ready"));
}

TEST_F(UITestSceneTest, AWrongTelevisionURLAddsNoTVAndWritesNoMarker) {
    // These fail at different stages: text that is no URL, no text, a port where no TV was
    // started, and the running TV asked for a path that is not its description.
    const std::vector<std::string> urls{"not a url", "", "http://127.0.0.1:1/description.xml",
                                        television->descriptionURL() + "-missing"};
    for (const auto& url : urls) {
        // The model and the home folder are shared by the rounds, so a TV or marker left by one
        // URL would also fail the rounds after it.
        auto scene = makeScene();
        prepare(scene, Scene::idle, url);
        EXPECT_TRUE(model.televisions->empty()) << url;
        for (const auto* marker : {"scene-ready", "scene-back-ready", "scene-present"})
            EXPECT_FALSE(marked(marker)) << url << " " << marker;
    }
}

TEST(UITestSceneLibrary, TheFirstFileWhoseNameWithoutExtensionIsTheTitle) {
    // The title occurs in both groups with different extensions, so the result shows that the
    // groups are searched in order and the first match wins.
    const std::vector<LibraryGroup> groups{
        LibraryGroup("/a", "a", {"/a/Other.mkv", "/a/The Quiet Harbor (2021).mkv"}),
        LibraryGroup("/b", "b", {"/b/The Quiet Harbor (2021).mp4"}),
    };
    EXPECT_EQ(UITestScene::libraryVideo("The Quiet Harbor (2021)", groups), "/a/The Quiet Harbor (2021).mkv");
    // The name must match exactly: leaving out the year or changing the case finds nothing.
    EXPECT_EQ(UITestScene::libraryVideo("The Quiet Harbor", groups), std::nullopt);
    EXPECT_EQ(UITestScene::libraryVideo("the quiet harbor (2021)", groups), std::nullopt);
}

}  // namespace
}  // namespace vistagon
