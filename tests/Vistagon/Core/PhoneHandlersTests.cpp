// The phone remote's handlers the model answers itself, its video ids and the installation that starts it.
#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Defaults.h"
#include "Platform/Paths.h"
#include "Vistagon/Core/PhoneRemote.h"
#include "VistagonServer/Conversion/VideoFrames.h"
#include "tests/Vistagon/Core/ModelHarness.h"
#include "tests/Vistagon/Core/VolumeRenderingControl.h"
#include "tests/VistagonServer/Playback/FakeRenderer.h"

namespace vistagon {
namespace {

/// A model whose computer has the addresses `ownAddresses` (the first its default), and a phone remote beside it
/// whose starts and stops are recorded.
class PhoneHandlersTest : public testing::Test {
protected:
    // The harness has already built a model; this body replaces it with one on the same storage
    // but with this fixture's address lookup and phone remote. Members are initialised before the
    // body runs, so phone is ready here although it is declared further down.
    PhoneHandlersTest() {
        TelevisionsModel::Services services{harness.mainExecutor(), harness.io.get_executor(), &harness.pool,
                                            &harness.clock, &harness.reports};
        services.localAddress = [this](const std::vector<std::string>& preferring) -> std::optional<std::string> {
            for (const auto& candidate : preferring)
                if (std::find(ownAddresses.begin(), ownAddresses.end(), candidate) != ownAddresses.end())
                    return candidate;
            return ownAddresses.empty() ? std::nullopt : std::optional(ownAddresses.front());
        };
        // A plain pointer: the fixture stays the owner of the phone remote.
        services.phoneRemote = phone.get();
        // The new model is complete before the assignment destroys the old one, so the old model's
        // storage can still be read here.
        harness.model = std::make_unique<TelevisionsModel>(harness.model->storage, services);
    }

    TelevisionsModel& model() { return *harness.model; }

    std::filesystem::path video(const std::string& name) {
        const auto path = harness.folder / "library" / name;
        // The content is only text, so nothing can be decoded from these files; the tests use them
        // for their paths and ids.
        test::writeFile(path, "a file with a video's name");
        return path;
    }

    // Declared before phone, whose initialiser uses its executors, defaults and clock. Members are
    // initialised in the order of declaration.
    test::ModelHarness harness;
    std::vector<std::string> ownAddresses{"10.0.0.5", "192.0.2.7"};
    std::vector<bool> lifecycle;
    std::shared_ptr<PhoneRemote> phone = std::make_shared<PhoneRemote>(
        PhoneRemote::Services{
            harness.mainExecutor(), harness.io.get_executor(), harness.defaults, &harness.clock, nullptr, {}},
        [this](PhoneRemote& remote, bool enabled) -> asio::awaitable<void> {
            // Stands in for the real start and stop: it notes which was asked for and sets the
            // status, without opening anything.
            lifecycle.push_back(enabled);
            remote.status.set(enabled ? PhoneRemote::Status::starting() : PhoneRemote::Status::off());
            co_return;
        });
    PhoneRemote& remote = *phone;
    std::vector<VideoFrames::Key> asked;
    // Answers each key with the same text and notes it, so the tests can see what was asked for,
    // and whether anything was.
    VideoFrames frames{[this](VideoFrames::Key key) -> asio::awaitable<std::optional<std::string>> {
        asked.push_back(key);
        co_return std::string("jpeg");
    }};
};

TEST_F(PhoneHandlersTest, AFrameIsAskedForAtMostSevenDaysIn480PixelsWide) {
    const auto film = video("Film.mkv");
    // Reached through a link, the same file has the same id.
    std::filesystem::create_directory_symlink(harness.folder / "library", harness.folder / "linked");
    // Both paths lead to one file and so to one id; looking that id up gives the first path, not
    // the one through the link.
    remote.publishLibrary({film, harness.folder / "linked" / "Film.mkv"});
    const auto id = PhoneRemote::videoID(Paths::canonicalPath(film));
    // The prefix "v-" and 16 more characters.
    EXPECT_EQ(id.size(), 18u);
    EXPECT_EQ(id.rfind("v-", 0), 0u);
    EXPECT_EQ(remote.file(id), film);

    struct Case {
        std::int64_t seconds;
        std::int64_t bucket;
    };
    // Seconds are clamped and then divided by 5 into buckets: 1'000'000 is cut to 604'800 and
    // gives 120'960, 62 gives 12 with the rest dropped, and -20 gives 0.
    for (const auto& [seconds, bucket] : std::vector<Case>{{1'000'000, 604'800 / 5}, {62, 12}, {-20, 0}}) {
        // Each case must cause exactly one request. The buckets differ, so no case can be answered
        // from a frame made for an earlier one.
        asked.clear();
        EXPECT_EQ(harness.run(TelevisionsModel::remoteFrame(remote, frames, id, seconds)), "jpeg");
        ASSERT_EQ(asked.size(), 1u) << seconds;
        EXPECT_EQ(asked.front().source, film.string());
        EXPECT_EQ(asked.front().bucket, bucket) << seconds;
        EXPECT_EQ(asked.front().width, 480);
    }
}

TEST_F(PhoneHandlersTest, AnUnknownOrDeletedVideoGivesNoFrame) {
    asked.clear();
    const auto film = video("Film.mkv");
    // The file exists but is not published yet, so its id leads nowhere.
    EXPECT_EQ(harness.run(TelevisionsModel::remoteFrame(remote, frames, PhoneRemote::videoID(film.string()), 60)),
              std::nullopt);
    remote.publishLibrary({film});
    EXPECT_EQ(harness.run(TelevisionsModel::remoteFrame(remote, frames, "v-0000000000000000", 60)), std::nullopt);
    // Both ids were refused before the frame maker was asked, and no empty answer was cached for
    // them.
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(frames.cachedCount(), 0u);

    // A file gone since the library was published: the real frames find nothing to show.
    std::filesystem::remove(film);
    // The stub would answer for a deleted file too, so this step needs the real frames.
    VideoFrames real(SystemClock::shared(), *harness.choices);
    EXPECT_EQ(
        harness.run(TelevisionsModel::remoteFrame(remote, real, PhoneRemote::videoID(Paths::canonicalPath(film)), 60)),
        std::nullopt);
}

TEST_F(PhoneHandlersTest, InstallingTheHandlersStartsOnlyAnEnabledRemoteThatIsOff) {
    struct Case {
        std::optional<bool> enabled;
        PhoneRemote::Status status;
        std::vector<bool> started;
    };
    // Only the first case starts: the setting must be on and the status off. A setting never
    // stored counts as disabled, and a remote that failed is not tried again by installing the
    // handlers.
    const std::vector<Case> cases{
        {true, PhoneRemote::Status::off(), {true}},
        {false, PhoneRemote::Status::off(), {}},
        {std::nullopt, PhoneRemote::Status::off(), {}},
        {true, PhoneRemote::Status::starting(), {}},
        {true, PhoneRemote::Status::on(), {}},
        {true, PhoneRemote::Status::failed("Vistagon could not start the phone remote."), {}},
    };
    for (const auto& [enabled, status, started] : cases) {
        lifecycle.clear();
        if (enabled)
            harness.defaults->setBool("phoneRemoteEnabled", *enabled);
        else
            harness.defaults->remove("phoneRemoteEnabled");
        // Set before the handlers go in, because installing them is what decides on the start.
        remote.status.set(status);
        model().installRemoteHandlers(frames);
        // The start runs as a coroutine of its own; without this the record would be read before
        // it had its turn.
        harness.settle();
        EXPECT_EQ(lifecycle, started) << enabled.value_or(false) << " " << static_cast<int>(status.state);
    }
    EXPECT_TRUE(remote.frameHandler && remote.volumeHandler && remote.hostHandler && remote.stateHandler
                && remote.libraryHandler && remote.commandHandler && remote.libraryCommandHandler
                && remote.tracksHandler && remote.listeningPositionHandler && remote.stopListeningHandler
                && remote.listeningSoundHandler);
}

TEST_F(PhoneHandlersTest, StartsAndStopsRunOneAfterTheOtherOnTheSettingOfTheirTurn) {
    harness.defaults->setBool("phoneRemoteEnabled", true);
    remote.applyEnabled();
    harness.defaults->setBool("phoneRemoteEnabled", false);
    remote.applyEnabled();
    harness.settle();
    // Both requests are made before either runs. Each reads the setting at its own turn, when it
    // is already false, so the first one stops too instead of starting with the value it was asked
    // under.
    EXPECT_EQ(lifecycle, (std::vector<bool>{false, false}));
    EXPECT_EQ(remote.status.get(), PhoneRemote::Status::off());
}

TEST_F(PhoneHandlersTest, VolumesAreReadForReachableTelevisionsWithVolumeControlAndKeptOnFailure) {
    test::VolumeRenderingControl read("127.0.0.4", "Den"), failing("127.0.0.5", "Attic"), asleep("127.0.0.6", "Hall"),
        gone("127.0.0.7", "Cellar");
    test::FakeRenderer plain;
    failing.failing = {"GetVolume"};
    read.level = 21;
    const auto den = read.television(), attic = failing.television(), hall = asleep.television(),
               cellar = gone.television(), kitchen = plain.television("127.0.0.8");
    model().televisions.set({den, attic, hall, cellar, kitchen});
    model().missingTelevisions.set({cellar.key()});
    // Hall is in the list but marked unavailable, and Cellar above is marked missing: two separate
    // grounds for not asking a TV.
    model().playbackByDevice.set(
        {{hall.controlURL,
          TelevisionPlayback{TelevisionPlaybackState::unavailable, std::nullopt, std::nullopt, std::nullopt, {}}}});
    // An earlier reading for Attic, whose GetVolume fails, so the result shows whether a failure
    // wipes it.
    model().volumeByDevice.set({{attic.controlURL, {64, true}}});

    const auto actions = [](const test::VolumeRenderingControl& control) { return control.actions(); };
    model().installRemoteHandlers(frames);
    harness.run(remote.volumeHandler());
    // Den has its new reading and Attic its old one. The three TVs that were not asked get no
    // entry at all, rather than one with a level of zero.
    EXPECT_EQ(model().volumeByDevice.get(),
              (std::map<std::string, TelevisionVolume>{{den.controlURL, {21, false}}, {attic.controlURL, {64, true}}}));
    EXPECT_EQ(actions(read), (std::vector<std::string>{"GetVolume", "GetMute"}));
    // Only the first action is checked, which leaves open what else is asked after the failure.
    EXPECT_EQ(actions(failing).front(), "GetVolume");
    EXPECT_TRUE(actions(asleep).empty());
    EXPECT_TRUE(actions(gone).empty());
    EXPECT_EQ(plain.requestCount(), 0u);
}

/// A RenderingControl that takes a second of `clock` for each answer, and notes when each request came.
class SlowVolumeTransport final : public SOAPTransport {
public:
    // Keeps references to the clock and the log, so both must outlive the transport and any
    // request still waiting in it.
    SlowVolumeTransport(Clock& clock, std::vector<std::string>& log, std::string name)
        : clock_(clock), log_(log), name_(std::move(name)) {}

    asio::awaitable<SOAPResponse> send(SOAPRequest request) override {
        const auto action = test::FakeRenderer::actionOf(request);
        // Logged before the sleep, so the log shows when a request came and not when it was
        // answered.
        log_.push_back(name_ + " " + action);
        co_await clock_.sleep(std::chrono::seconds(1));
        const auto value = action == "GetVolume" ? "<CurrentVolume>7</CurrentVolume>" : "<CurrentMute>0</CurrentMute>";
        co_return SOAPResponse{"<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><u:" + action
                                   + "Response xmlns:u=\"urn:schemas-upnp-org:service:RenderingControl:1\">" + value
                                   + "</u:" + action + "Response></s:Body></s:Envelope>",
                               200};
    }

private:
    Clock& clock_;
    std::vector<std::string>& log_;
    std::string name_;
};

TEST_F(PhoneHandlersTest, VolumesAreReadOneTelevisionAfterTheOther) {
    std::vector<std::string> log;
    std::vector<Television> televisions;
    for (const std::string name : {"Den", "Attic"}) {
        auto television =
            test::VolumeRenderingControl("127.0.0." + std::to_string(televisions.size() + 4), name).television();
        // Replaces the way to the TV, so the temporary control above serves only to describe a
        // television with volume control.
        television.soap = std::make_shared<SlowVolumeTransport>(harness.clock, log, name);
        televisions.push_back(std::move(television));
    }
    model().televisions.set(televisions);
    // Started and left running, so that the test can look at the log between the steps of the
    // clock.
    harness.start(model().readVolumes());
    harness.settle();
    // Level and mute of one TV are asked for together, with no time passed between them. Attic has
    // to wait until Den's answers are in, a second later.
    EXPECT_EQ(log, (std::vector<std::string>{"Den GetVolume", "Den GetMute"}));
    harness.advance(std::chrono::seconds(1));
    EXPECT_EQ(log, (std::vector<std::string>{"Den GetVolume", "Den GetMute", "Attic GetVolume", "Attic GetMute"}));
    // The second second brings Attic's answers: two televisions at one second each.
    harness.advance(std::chrono::seconds(1));
    EXPECT_EQ(model().volumeByDevice->size(), 2u);
}

TEST_F(PhoneHandlersTest, TheHostIsTheStoredAddressWhileItIsThisComputersElseTheDefault) {
    struct Case {
        std::optional<std::string> stored;
        std::optional<std::string> host;
    };
    for (const auto& [stored, host] : std::vector<Case>{{"192.0.2.7", "192.0.2.7"},
                                                        {" 192.0.2.7\n", "192.0.2.7"},
                                                        {"192.0.2.99", "10.0.0.5"},
                                                        {std::nullopt, "10.0.0.5"}}) {
        if (stored)
            harness.defaults->setString("serverAddress", *stored);
        else
            harness.defaults->remove("serverAddress");
        model().installRemoteHandlers(frames);
        EXPECT_EQ(remote.hostHandler(), host) << stored.value_or("none");
    }
    ownAddresses.clear();
    // The handlers are not installed again here, yet the answer changes: the host is worked out at
    // each call, and with no address left there is none.
    EXPECT_EQ(remote.hostHandler(), std::nullopt);
}

}  // namespace
}  // namespace vistagon
