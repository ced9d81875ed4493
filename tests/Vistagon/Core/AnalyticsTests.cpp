/*
 * Checks which usage signals Analytics sends, with which parameters, and when it stays silent. The
 * fixture supplies a manual clock, a recording client and scripted alerts, so a test prepares the
 * stored settings, creates Analytics, reports events and reads the recorded signals in order.
 * Playback is reported in pairs: playbackStarting stores an attempt, and a later started, failed
 * or dropped call uses it up. Until the first-launch notice is answered, signals wait in memory.
 * The last test replaces the recording client with the HTTP one and reads what arrives at a local
 * sink.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "Platform/Defaults.h"
#include "Platform/JsonCoding.h"
#include "Platform/Reports/HttpUsageSignals.h"
#include "Platform/ThreadPool.h"
#include "Vistagon/Core/Analytics.h"
#include "VistagonServer/Media/AudioPlan.h"
#include "VistagonServer/Media/VideoPlan.h"
#include "VistagonServer/Playback/PlaybackResult.h"
#include "VistagonServer/Television/TelevisionError.h"
#include "VistagonServer/Television/TelevisionPlayback.h"
#include "tests/fakes/ManualClock.h"
#include "tests/fakes/RecordingReportClients.h"
#include "tests/fakes/RecordingServiceAlerts.h"
#include "tests/support/RecordingSink.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

namespace asio = boost::asio;
using Feature = Analytics::Feature;
using Signals = std::vector<std::pair<std::string, Analytics::Parameters>>;

// A report with a state and no other details, as the confirmation tests need only the state.
TelevisionPlayback sample(TelevisionPlaybackState state) {
    return {state, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
}

// Without a model the signals say "unknown"; the cast flag adds a cast device, which changes the
// reported kind of TV.
Television television(std::string url, std::optional<std::string> model = std::nullopt, bool cast = false) {
    Television tv;
    tv.deviceName = "TV";
    tv.controlURL = std::move(url);
    tv.model = std::move(model);
    if (cast)
        tv.castDevice = CastDevice{"c1", "Den", std::nullopt};
    return tv;
}

// Analytics over a recording client on a loop of its own and a manual clock.
struct AnalyticsFixture {
    // The default bundle has an app ID and a salt, so signals are possible. Tests pass another
    // bundle or uiTesting to switch them off.
    explicit AnalyticsFixture(nlohmann::json bundle = {{"VistagonTelemetryDeckAppID", "APP"},
                                                       {"VistagonUsageSignalsSalt",
                                                        "6a1c0e9f27b84d53a0c4e2f18d7b93e5"}},
                              bool uiTesting = false)
        : bundle(std::move(bundle)), uiTesting(uiTesting) {}

    // Creation is a separate step because Analytics reads the stored settings when it is
    // constructed: a test must write its defaults first, or the first-launch signal is already
    // waiting.
    Analytics& make() {
        analytics = std::make_unique<Analytics>(Analytics::Services{io.get_executor(), clock, defaults, client, alerts,
                                                                    pool, BundleInfo(bundle), uiTesting});
        return *analytics;
    }
    // An installation whose notice was answered long ago: signals go at once.
    Analytics& makeSettled() {
        // Both keys are needed. The first lets signals go without waiting for an answer, the
        // second keeps Setup.firstLaunch out of the list, so a test's own signals start at index
        // 0.
        defaults.setBool(Analytics::noticeShownKey, true);
        defaults.setBool(Analytics::firstLaunchKey, true);
        return make();
    }
    void run() {
        // An io_context that has run out of work is stopped, and a later poll would return without
        // running anything. The restart makes repeated calls work.
        io.restart();
        io.poll();
    }
    // The answer is queued before the loop runs, because the alert takes it when it is shown. The
    // second run handles what became due when the clock moved. That one second counts in tests
    // that measure time from the launch.
    void answerNotice(std::size_t button) {
        alerts.answers.push_back({button, false});
        run();
        clock.advance(std::chrono::seconds(1));
        run();
    }

    nlohmann::json bundle;
    bool uiTesting;
    asio::io_context io;
    test::ManualClock clock;
    test::TemporaryFolder folder;
    Defaults defaults{folder / "defaults.json"};
    test::RecordingUsageSignals client;
    test::RecordingServiceAlerts alerts;
    ThreadPool pool{1};
    // Declared last and so destroyed first, while the clock, defaults, client, alerts and pool it
    // was given still exist.
    std::unique_ptr<Analytics> analytics;
};

// Two launches with opposite answers, each on its own fixture, because the answer is stored in the
// defaults.
TEST(AnalyticsTests, TheFirstLaunchWaitsForTheNoticeWhichOKSendsAndTurnOffDiscards) {
    {
        AnalyticsFixture fixture;
        auto& analytics = fixture.make();
        EXPECT_TRUE(analytics.isAvailable());
        // The launch is recorded as soon as Analytics exists, but it is held back and the client
        // has received nothing.
        EXPECT_EQ(analytics.waiting()->size(), 1u);
        EXPECT_TRUE(fixture.client.signals.empty());
        fixture.answerNotice(0);
        ASSERT_EQ(fixture.alerts.shown.size(), 1u);
        EXPECT_EQ(fixture.alerts.shown[0].message, "Vistagon sends anonymous usage statistics");
        EXPECT_EQ(fixture.alerts.shown[0].buttons, (std::vector<std::string>{"OK", "Turn Off"}));
        EXPECT_EQ(fixture.client.names(), std::vector<std::string>{"Setup.firstLaunch"});
        EXPECT_EQ(fixture.client.configuration->appID, "APP");
        EXPECT_EQ(fixture.defaults.boolValue(Analytics::noticeShownKey), true);
        // No list at all, not merely an empty one: from now on signals go straight to the client.
        EXPECT_FALSE(analytics.waiting());
    }
    {
        AnalyticsFixture fixture;
        fixture.make();
        // Now two signals wait, the launch and this feature. Turning statistics off discards both,
        // and the client is never initialised.
        fixture.analytics->featureUsed(Feature::seek);
        fixture.answerNotice(1);
        EXPECT_TRUE(fixture.client.signals.empty());
        EXPECT_EQ(fixture.defaults.boolValue(Analytics::settingKey), false);
        EXPECT_EQ(fixture.client.initializations, 0);
    }
}

TEST(AnalyticsTests, AnInstallationThatServedBeforeSendsNoFirstLaunchAndNeverAFirstVideo) {
    AnalyticsFixture fixture;
    // A stored server address shows earlier use, so no launch date is written. Without a date
    // there is nothing to time a first video from, and the start below sends only
    // Playback.started.
    fixture.defaults.setString("serverAddress", "192.168.1.20");
    fixture.defaults.setBool(Analytics::noticeShownKey, true);
    auto& analytics = fixture.make();
    EXPECT_FALSE(fixture.defaults.value(Analytics::firstLaunchDateKey));
    analytics.playbackStarting({television("http://tv/1"), std::nullopt, PlaybackKind::video, "mkv"});
    analytics.playbackStarted(PlaybackResult::playing(), true, nullptr, {});
    EXPECT_EQ(fixture.client.names(), std::vector<std::string>{"Playback.started"});
}

TEST(AnalyticsTests, NothingIsSentWithoutAnAppOrInUITests) {
    // A missing, an empty and a non-string app ID each switch analytics off. The last case has a
    // valid ID and is stopped by uiTesting alone.
    for (auto [bundle, uiTesting] :
         std::vector<std::pair<nlohmann::json, bool>>{{nlohmann::json::object(), false},
                                                      {{{"VistagonTelemetryDeckAppID", ""}}, false},
                                                      {{{"VistagonTelemetryDeckAppID", 7}}, false},
                                                      {{{"VistagonTelemetryDeckAppID", "APP"}}, true}}) {
        AnalyticsFixture fixture(bundle, uiTesting);
        auto& analytics = fixture.make();
        fixture.run();
        // Two seconds are more than answerNotice needs to bring up the notice, so an empty alert
        // list means it was not merely late.
        fixture.clock.advance(std::chrono::seconds(2));
        fixture.run();
        analytics.featureUsed(Feature::seek);
        analytics.send("Library.size", {});
        EXPECT_FALSE(analytics.isAvailable()) << bundle;
        EXPECT_TRUE(fixture.alerts.shown.empty()) << "no notice either";
        EXPECT_TRUE(fixture.client.signals.empty()) << bundle;
        EXPECT_FALSE(fixture.defaults.value(Analytics::firstLaunchKey)) << "no bookkeeping";
    }
}

// The first use decides the origin: upNext came from shortcuts, and its second use from the window
// adds nothing. A use without a context counts as "window".
TEST(AnalyticsTests, AFeatureCountsOncePerRunWithTheOriginOfItsCommand) {
    AnalyticsFixture fixture;
    auto& analytics = fixture.makeSettled();
    analytics.featureUsed(Feature::upNext, CommandContext{CommandOrigin::shortcuts, nullptr});
    analytics.featureUsed(Feature::upNext);
    analytics.featureUsed(Feature::subtitleDelay);
    ASSERT_EQ(fixture.client.signals.size(), 2u);
    EXPECT_EQ(fixture.client.signals[0], (Signals::value_type{"Feature.upNext", {{"origin", "shortcuts"}}}));
    EXPECT_EQ(fixture.client.signals[1], (Signals::value_type{"Feature.subtitleDelay", {{"origin", "window"}}}));
    // The setting off drops at once, and nothing waits for later.
    analytics.setUsageStatisticsEnabled(false);
    analytics.featureUsed(Feature::seek);
    // Turning the setting on again initialises the client a second time but does not bring back
    // the seek reported in between.
    analytics.setUsageStatisticsEnabled(true);
    EXPECT_EQ(fixture.client.signals.size(), 2u);
    EXPECT_EQ(fixture.client.terminations, 1);
    EXPECT_EQ(fixture.client.initializations, 2);
}

// Both sides of a boundary are tested. Counts include their upper limit, so 10 is "1-10" and 11
// starts the next bucket. Times include their lower limit, so 119 seconds is "under 2 minutes" and
// 120 is already "2-10 minutes".
TEST(AnalyticsTests, BucketsAsTheCatalogueNamesThem) {
    const std::vector<std::pair<std::int64_t, std::string>> counts{
        {0, "0"},          {10, "1-10"},       {11, "11-100"},     {100, "11-100"},
        {101, "101-1000"}, {1000, "101-1000"}, {1001, "over 1000"}};
    for (const auto& [count, bucket] : counts)
        EXPECT_EQ(Analytics::countBucket(count), bucket) << count;
    using std::chrono::seconds;
    EXPECT_EQ(Analytics::firstVideoBucket(seconds(119)), "under 2 minutes");
    EXPECT_EQ(Analytics::firstVideoBucket(seconds(120)), "2-10 minutes");
    EXPECT_EQ(Analytics::firstVideoBucket(seconds(599)), "2-10 minutes");
    EXPECT_EQ(Analytics::firstVideoBucket(seconds(3600)), "1-24 hours");
    EXPECT_EQ(Analytics::firstVideoBucket(seconds(86400)), "over a day");
    EXPECT_EQ(Analytics::confirmationBucket(seconds(9)), "under 10 seconds");
    EXPECT_EQ(Analytics::confirmationBucket(seconds(10)), "10-30 seconds");
    EXPECT_EQ(Analytics::confirmationBucket(seconds(59)), "30-60 seconds");
    EXPECT_EQ(Analytics::confirmationBucket(seconds(60)), "over a minute");
}

TEST(AnalyticsTests, TheFirstVideoIsTimedFromTheFirstLaunch) {
    for (const auto& [elapsed, bucket] :
         std::vector<std::pair<int, std::string>>{{119, "under 2 minutes"}, {120, "2-10 minutes"}}) {
        AnalyticsFixture fixture;
        auto& analytics = fixture.make();
        fixture.answerNotice(0);
        // answerNotice has already moved the clock by one second, so for 119 it advances 118 more
        // and the video starts exactly 119 seconds after the launch.
        fixture.clock.advance(std::chrono::seconds(elapsed - 1));
        analytics.playbackStarting({television("http://tv/1"), std::nullopt, PlaybackKind::video, "mkv"});
        analytics.playbackStarted(PlaybackResult::playing(), true, nullptr, {});
        // The three are the launch, Playback.started and Setup.firstVideo. The second video below
        // adds only its Playback.started, which makes four.
        ASSERT_EQ(fixture.client.signals.size(), 3u);
        EXPECT_EQ(fixture.client.signals[2], (Signals::value_type{"Setup.firstVideo", {{"after", bucket}}}));
        analytics.playbackStarting({television("http://tv/1"), std::nullopt, PlaybackKind::video, "mkv"});
        analytics.playbackStarted(PlaybackResult::playing(), true, nullptr, {});
        EXPECT_EQ(fixture.client.signals.size(), 4u) << "once per installation";
    }
}

// A start that the TV must confirm stays open while later reports come in. Playing confirms it; a
// stopped state or no report at all ends it only once the limit has passed.
TEST(AnalyticsTests, AStartTheTVMustConfirmIsGivenUpOnlyAfterMoreThan180Seconds) {
    AnalyticsFixture fixture;
    auto& analytics = fixture.makeSettled();
    const auto tv = television("http://tv/1", "UE55");
    analytics.playbackStarting({tv, std::nullopt, PlaybackKind::photo, "jpg"});
    analytics.playbackStarted(PlaybackResult::awaitingPlayback(), true, nullptr, {});
    EXPECT_EQ(fixture.client.signals.back().second.at("result"), "awaitingConfirmation");
    const TelevisionPlayback stopped = sample(TelevisionPlaybackState::stopped);
    fixture.clock.advance(std::chrono::seconds(180));
    analytics.playbackConfirmation(stopped, tv);
    analytics.playbackConfirmation(std::nullopt, tv);
    EXPECT_EQ(fixture.client.signals.size(), 1u) << "180 s is not more than 180 s";
    fixture.clock.advance(std::chrono::seconds(1));
    analytics.playbackConfirmation(stopped, tv);
    EXPECT_EQ(fixture.client.signals.back(), (Signals::value_type{"Playback.notConfirmedOnTV", {{"tvModel", "UE55"}}}));
    // The late playing report finds no open start, so it cannot turn the failure into a
    // confirmation.
    analytics.playbackConfirmation(sample(TelevisionPlaybackState::playing), tv);
    EXPECT_EQ(fixture.client.signals.size(), 2u) << "given up for good";

    // A confirmed photo: confirmed, but no first video.
    analytics.playbackStarting({tv, std::nullopt, PlaybackKind::photo, "jpg"});
    analytics.playbackStarted(PlaybackResult::awaitingPlayback(), true, nullptr, {});
    // The 12 seconds count from this start, giving "10-30 seconds". Counted from the first start
    // it would be 193 seconds and "over a minute".
    fixture.clock.advance(std::chrono::seconds(12));
    analytics.playbackConfirmation(sample(TelevisionPlaybackState::playing), tv);
    EXPECT_EQ(fixture.client.signals.back(),
              (Signals::value_type{"Playback.confirmedOnTV", {{"tvModel", "UE55"}, {"after", "10-30 seconds"}}}));
}

// Every outcome needs an attempt stored by playbackStarting just before it. An outcome without one
// sends nothing, which keeps one start from being counted twice.
TEST(AnalyticsTests, StartsAndFailuresCarryTheAttemptAndUseItUp) {
    AnalyticsFixture fixture;
    auto& analytics = fixture.makeSettled();
    const CommandContext phone{CommandOrigin::phone, nullptr};
    analytics.playbackStarting(
        {television("http://tv/1"), VideoURL::link("https://x/live.m3u8"), PlaybackKind::stream, "m3u8"});
    analytics.playbackStarted(PlaybackResult::resumed(600), true, nullptr, phone);
    ASSERT_EQ(fixture.client.signals.size(), 1u);
    // The whole map is compared, so an extra key such as a delivery would fail. The resume
    // position of 600 is not sent, only that playback resumed.
    EXPECT_EQ(fixture.client.signals[0].second, (Analytics::Parameters{{"tvModel", "unknown"},
                                                                       {"mediaKind", "stream"},
                                                                       {"fileType", "m3u8"},
                                                                       {"origin", "phone"},
                                                                       {"result", "resumed"}}))
        << "a stream has no delivery";
    analytics.playbackStarted(PlaybackResult::playing(), true, nullptr, phone);
    EXPECT_EQ(fixture.client.signals.size(), 1u) << "the attempt was used up";

    analytics.playbackStarting({television("http://tv/1"), std::nullopt, PlaybackKind::photo, "none"});
    // Dropping sends no signal itself and removes the attempt, so the failure that follows has
    // nothing to report.
    analytics.playbackDropped();
    analytics.playbackFailed(std::make_exception_ptr(TelevisionError::notFound()), true, phone);
    EXPECT_EQ(fixture.client.signals.size(), 1u) << "a busy drop forgets the attempt";

    analytics.playbackStarting({television("http://tv/1"), std::nullopt, PlaybackKind::photo, "none"});
    // Two failures that differ only in the second argument: false sends nothing, true sends one
    // signal, which brings the total from 1 to 2.
    analytics.playbackFailed(std::make_exception_ptr(TelevisionError::notFound()), false, phone);
    analytics.playbackStarting({television("http://tv/1"), std::nullopt, PlaybackKind::photo, "none"});
    analytics.playbackFailed(std::make_exception_ptr(TelevisionError::notFound()), true, phone);
    ASSERT_EQ(fixture.client.signals.size(), 2u);
    EXPECT_EQ(fixture.client.signals[1].second.at("errorType"), "vistagon::TelevisionError");
    EXPECT_EQ(fixture.client.signals[1].second.at("errorCode"), "vistagon::TelevisionError 3");
}

// The checks have an order: cast comes before everything, a converted video before any audio
// change, and the audio plan decides only when the video stays original.
TEST(AnalyticsTests, DeliveryTellsHowAVideoReachesItsTV) {
    // Only the case matters for the delivery name, so the other two fields stay empty.
    const auto audio = [](AudioPlan::Case kind) { return AudioPlan{kind, std::nullopt, std::nullopt}; };
    EXPECT_EQ(Analytics::delivery(true, VideoPlan::convertedTo(1920, 1080), audio(AudioPlan::Case::converted)), "cast");
    EXPECT_EQ(Analytics::delivery(false, VideoPlan::convertedTo(1920, 1080), audio(AudioPlan::Case::substituted)),
              "videoConverted");
    const std::vector<std::pair<AudioPlan::Case, std::string>> byAudio{
        {AudioPlan::Case::reordered, "audioReordered"},
        {AudioPlan::Case::substituted, "audioSubstituted"},
        {AudioPlan::Case::converted, "audioConverted"},
        {AudioPlan::Case::unplayable, "audioUnplayable"},
        {AudioPlan::Case::original, "direct"}};
    for (const auto& [kind, name] : byAudio)
        EXPECT_EQ(Analytics::delivery(false, VideoPlan::original(), audio(kind)), name);
}

// An extension is sent in lower case if it is short and plain; otherwise it becomes "other", so
// that parts of a file name do not leave the computer.
TEST(AnalyticsTests, FileTypesThatCouldNameSomethingGoAsOther) {
    AnalyticsFixture fixture;
    auto& analytics = fixture.makeSettled();
    analytics.unsupportedFile(
        {"/m/a.ABC", "/m/b.abc", "/m/none", "/m/Letter to Dr.Smith", "/m/x.t%t", "/m/y.mkvmkvmkv"});
    // A multiset would show repeats. Six files give four entries: ABC and abc merge into one, as
    // do the two that become "other", so each type is sent once per call.
    std::multiset<std::string> types;
    for (const auto& [name, parameters] : fixture.client.signals) {
        EXPECT_EQ(name, "Playback.unsupportedFile");
        types.insert(parameters.at("fileType"));
    }
    EXPECT_EQ(types, (std::multiset<std::string>{"", "abc", "other", "smith"}))
        << "\"smith\" is letters; \"t%t\" and nine letters are not";
    EXPECT_EQ(reportedFileType(VideoURL::file("/m/Letter to Dr.Sm ith")), "other");
    EXPECT_EQ(reportedFileType(std::nullopt), "none");
    // The query is cut off before the extension is read, so the token does not reach the signal.
    EXPECT_EQ(reportedFileType(VideoURL::link("https://x/live.M3U8?token=1")), "m3u8");
}

// One signal goes out per TV found, and a search that finds none sends its own signal. The list is
// compared as a whole, so order and missing parameters count too.
TEST(AnalyticsTests, SearchesAndFinishedVideosNameTheTV) {
    AnalyticsFixture fixture;
    auto& analytics = fixture.makeSettled();
    analytics.televisionSearchFinished({television("http://a", "UE55"), television("cast://c1", std::nullopt, true)},
                                       false);
    analytics.televisionSearchFinished({}, true);
    analytics.playbackFinished(television("http://a", "UE55"), VideoURL::file("/m/Film.MP4"));
    EXPECT_EQ(fixture.client.signals, (Signals{{"Setup.televisionFound", {{"tvModel", "UE55"}, {"tvKind", "upnp"}}},
                                               {"Setup.televisionFound", {{"tvModel", "unknown"}, {"tvKind", "cast"}}},
                                               {"Setup.noTelevisionFound", {}},
                                               {"Playback.finished", {{"tvModel", "UE55"}, {"fileType", "mp4"}}}}));
}

// Uses the HTTP client from end to end. Analytics is built by hand here because the fixture's make
// would connect the recording client.
TEST(AnalyticsTests, SignalsReachALoopbackSinkWithTheSalt) {
    test::RecordingSink sink;
    AnalyticsFixture fixture;
    HttpUsageSignals::Settings settings;
    settings.endpoint = sink.url("/v2/");
    // Keeps the installation file in the temporary folder, where the test can read it back.
    settings.installationFile = fixture.folder / "installation";
    HttpUsageSignals client(settings);
    // Only the notice is marked as answered, not the first launch, so Setup.firstLaunch is sent
    // ahead of the feature.
    fixture.defaults.setBool(Analytics::noticeShownKey, true);
    Analytics analytics({fixture.io.get_executor(), fixture.clock, fixture.defaults, client, fixture.alerts,
                         fixture.pool, BundleInfo(fixture.bundle), false});
    analytics.featureUsed(Feature::feedback);
    // Sends what is queued before the sink is read. Both signals travel in one request, as a JSON
    // array of two.
    client.flush();
    const auto requests = sink.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto body = JsonCoding::decode(requests[0].body);
    ASSERT_EQ(body.size(), 2u);
    EXPECT_EQ(body[0]["type"], "Setup.firstLaunch");
    EXPECT_EQ(body[1]["type"], "Feature.feedback");
    EXPECT_EQ(body[1]["appID"], "APP");
    // The expected user is computed again from the installation file the client wrote and the salt
    // in the bundle. It matches only if Analytics handed that salt on to the client.
    EXPECT_EQ(body[1]["clientUser"], HttpUsageSignals::clientUser(test::readFile(fixture.folder / "installation"),
                                                                  "6a1c0e9f27b84d53a0c4e2f18d7b93e5"));
}

}  // namespace
}  // namespace vistagon
