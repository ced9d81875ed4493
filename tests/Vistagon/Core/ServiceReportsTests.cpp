/*
 * Runs ServiceReports against real Diagnostics and Analytics objects whose outgoing sides are
 * recording fakes, and compares what the two services end up with. Reports go in as the model
 * would make them, a start first and then its failure, drop or result, because the later reports
 * are judged by the attempt the start left. The crash side is read back through attempt() and
 * pendingPlayback, the statistics side through client.signals, a list that grows through a test,
 * so the order of calls decides the index an expectation uses.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "Platform/Defaults.h"
#include "Platform/ThreadPool.h"
#include "Vistagon/Core/Analytics.h"
#include "Vistagon/Core/Diagnostics.h"
#include "Vistagon/Core/ServiceReports.h"
#include "VistagonServer/Playback/PlaybackResult.h"
#include "VistagonServer/Television/TelevisionError.h"
#include "VistagonServer/Television/TelevisionPlayback.h"
#include "tests/fakes/ManualClock.h"
#include "tests/fakes/RecordingReportClients.h"
#include "tests/fakes/RecordingServiceAlerts.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

// The model's reports reach both services, with the origin of each command's context.
struct ServiceReportsFixture {
    // Members are built in the order written and are passed to those below them, so the context,
    // clock, defaults and recorders must stay above the services. No test runs this context, so a
    // handler posted to it would stay waiting.
    boost::asio::io_context io;
    test::ManualClock clock;
    test::TemporaryFolder folder;
    Defaults defaults{folder / "defaults.json"};
    // An installation whose notice was answered long ago, set before the services read it.
    bool settled = [this] {
        // This member initializer runs between defaults and the services. A constructor body would
        // come after all members, too late for Analytics to find these values.
        defaults.setBool(Analytics::noticeShownKey, true);
        defaults.setBool(Analytics::firstLaunchKey, true);
        return true;
    }();
    test::RecordingCrashReporter reporter;
    test::RecordingUsageSignals client;
    test::RecordingServiceAlerts alerts;
    ThreadPool pool{1};
    Diagnostics diagnostics{{io.get_executor(), clock, defaults, reporter, alerts,
                             BundleInfo(nlohmann::json{{"VistagonSentryDSN", "https://k@reports.example/1"}}),
                             "/home/ann"}};
    Analytics analytics{{io.get_executor(), clock, defaults, client, alerts, pool,
                         BundleInfo(nlohmann::json{{"VistagonTelemetryDeckAppID", "APP"}}), false}};
    ServiceReports reports{&diagnostics, &analytics};
};

Television den() {
    Television television;
    television.deviceName = "Den";
    television.controlURL = "http://127.0.0.1:7676/den";
    television.model = "UE55";
    return television;
}

TEST(ServiceReportsTests, EachReportOfTheModelReachesBothServices) {
    ServiceReportsFixture fixture;
    const auto shortcuts = CommandContext::bound(CommandOrigin::shortcuts);
    fixture.reports.playbackStarting(PlaybackKind::video, VideoURL::file("/home/ann/Films/Anna.MKV"), den(), shortcuts);
    // The expected attempt has the television's model, the kind and the extension in lower case,
    // .MKV becoming mkv. The film's name is not part of it.
    EXPECT_EQ(fixture.diagnostics.attempt(), (Diagnostics::Attempt{"UE55", "video", "mkv"}));
    const auto error = std::make_exception_ptr(TelevisionError::notFound());
    fixture.reports.playbackFailed(error, true, shortcuts);
    // Showing the failure adds no second signal, as the count of one below proves. It supplies the
    // sentence that the pending crash report then carries as its message.
    fixture.reports.playbackFailureShown(error, "The TV was not found.");
    ASSERT_EQ(fixture.client.signals.size(), 1u);
    EXPECT_EQ(fixture.client.signals[0].first, "Playback.failed");
    EXPECT_EQ(fixture.client.signals[0].second.at("origin"), "shortcuts");
    EXPECT_EQ(fixture.client.signals[0].second.at("fileType"), "mkv");
    ASSERT_TRUE(fixture.diagnostics.pendingPlayback.get());
    EXPECT_EQ(fixture.diagnostics.pendingPlayback.get()->message, "The TV was not found.");

    // A dropped start forgets the statistics' attempt; a photo awaiting the TV is confirmed by a later sample.
    fixture.reports.playbackStarting(PlaybackKind::photo, VideoURL::file("/p/a.jpg"), den(), {});
    fixture.reports.playbackDropped({});
    fixture.reports.playbackStarted(PlaybackResult::playing(), true, nullptr, {});
    EXPECT_EQ(fixture.client.signals.size(), 1u);
    fixture.reports.playbackStarting(PlaybackKind::photo, VideoURL::file("/p/a.jpg"), den(), {});
    fixture.reports.playbackStarted(PlaybackResult::awaitingPlayback(), true, nullptr, {});
    fixture.reports.playbackSampled(
        TelevisionPlayback{TelevisionPlaybackState::playing, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        den());
    // One signal from the failure above, one from the start that awaits the TV, and one from the
    // sample that finds it playing. The dropped start between them added none.
    ASSERT_EQ(fixture.client.signals.size(), 3u);
    EXPECT_EQ(fixture.client.signals[1].second.count("delivery"), 0u) << "a photo has no delivery";
    EXPECT_EQ(fixture.client.signals[2].first, "Playback.confirmedOnTV");
}

TEST(ServiceReportsTests, AUITestRunWithoutStatisticsStillKeepsItsCrashReports) {
    ServiceReportsFixture fixture;
    // The null pointer stands for missing statistics. The fixture's own Analytics still exists
    // beside it, so an empty client.signals shows that nothing reached it by another way.
    ServiceReports reports(&fixture.diagnostics, nullptr);
    reports.playbackStarting(PlaybackKind::stream, VideoURL::link("https://x/live.m3u8"), den(), {});
    reports.playbackFailed(std::make_exception_ptr(TelevisionError::notFound()), true, {});
    reports.playbackFailureShown(std::make_exception_ptr(TelevisionError::notFound()), "x");
    EXPECT_TRUE(fixture.diagnostics.pendingPlayback.get());
    EXPECT_TRUE(fixture.client.signals.empty());
}

TEST(ServiceReportsTests, TheLibrarySizeGoesOncePerRunInBucketsAndSettingsGoAsTheyChange) {
    struct Case {
        std::size_t videos;
        const char* bucket;
    };
    for (const auto& [videos, bucket] : {Case{0, "0"}, Case{10, "1-10"}, Case{11, "11-100"}, Case{100, "11-100"},
                                         Case{101, "101-1000"}, Case{1000, "101-1000"}, Case{1001, "over 1000"}}) {
        // A run sends its library size once, so each case needs a fresh fixture; with a shared
        // one, the cases after the first would send nothing.
        ServiceReportsFixture fixture;
        fixture.reports.librarySize(videos, 3);
        // Differs from the first call in both numbers, so a second signal would be no mere repeat.
        // The count stays at one, and the buckets are those of the first call, with 3 folders
        // giving 1-10.
        fixture.reports.librarySize(videos + 5, 0);
        ASSERT_EQ(fixture.client.signals.size(), 1u) << videos;
        EXPECT_EQ(fixture.client.signals[0].first, "Library.size");
        EXPECT_EQ(fixture.client.signals[0].second.at("videos"), bucket) << videos;
        EXPECT_EQ(fixture.client.signals[0].second.at("folders"), "1-10");
        EXPECT_TRUE(fixture.analytics.libraryCounted);
    }
    ServiceReportsFixture fixture;
    fixture.reports.settingChanged("librarySharing", "off");
    ASSERT_EQ(fixture.client.signals.size(), 1u);
    EXPECT_EQ(fixture.client.signals[0].first, "Settings.changed");
    EXPECT_EQ(fixture.client.signals[0].second,
              (std::map<std::string, std::string>{{"setting", "librarySharing"}, {"value", "off"}}));
}

}  // namespace
}  // namespace vistagon
