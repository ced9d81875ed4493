#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "Platform/BundleInfo.h"
#include "Platform/Clock.h"
#include "Vistagon/Core/CommandContext.h"
#include "Vistagon/Core/Observed.h"
#include "Vistagon/Core/PlaybackAttempt.h"

namespace vistagon {

class Defaults;
class RunningMediaServer;
class ServiceAlerts;
class ThreadPool;
class UsageSignals;
struct AudioPlan;
struct PlaybackResult;
struct TelevisionPlayback;
struct VideoPlan;

/// Anonymous usage statistics: signals (a name and string parameters) that go only when the build names an app,
/// outside UI tests, while the user's setting allows them, and only after the one-time notice was answered (until
/// then they wait, and go or are dropped with the answer). Used on the main executor.
class Analytics {
public:
    using Parameters = std::map<std::string, std::string>;

    /// The features whose first use in a run is counted, sent as "Feature." + the raw value (the case's name).
    enum class Feature {
        library,
        libraryFolder,
        photosLibrary,
        slideshow,
        upNext,
        tracks,
        subtitleDelay,
        sleepTimer,
        volume,
        listenOnMac,
        listeningDelay,
        dragAndDrop,
        seek,
        skip,
        startOver,
        phonePaired,
        claude,
        chatGPT,
        settings,
        televisionSettings,
        feedback,
    };

    static constexpr std::string_view settingKey = "usageStatistics";
    static constexpr std::string_view noticeShownKey = "usageStatisticsNoticeShown";
    static constexpr std::string_view firstLaunchKey = "usageStatisticsFirstLaunch";
    static constexpr std::string_view firstLaunchDateKey = "usageStatisticsFirstLaunchDate";
    static constexpr std::string_view firstVideoKey = "usageStatisticsFirstVideo";

    struct Services {
        boost::asio::any_io_executor main;
        Clock& clock;
        Defaults& defaults;
        UsageSignals& client;
        ServiceAlerts& alerts;
        /// Where the plans of a played file are read ("delivery"): they may probe the file.
        ThreadPool& pool;
        BundleInfo bundle;
        /// The application runs in its UI-test mode: nothing is ever sent.
        bool uiTesting = false;
    };

    /// Creation: availability, the notice (a second later, while it was never answered) or the client's start,
    /// and the first-launch bookkeeping of a new installation.
    explicit Analytics(Services services);
    ~Analytics();
    Analytics(const Analytics&) = delete;
    Analytics& operator=(const Analytics&) = delete;

    /// Statistics can be sent at all in this process: an app identifier, not a UI test.
    bool isAvailable() const { return available_; }
    bool started() const { return started_; }
    /// The user's setting; missing or not a Boolean reads as on.
    bool usageStatisticsEnabled() const;
    /// Stores the setting; off drops what waits and terminates the client, on starts it.
    void setUsageStatisticsEnabled(bool enabled);
    /// Signals waiting for the notice's answer, in order; none once it was answered.
    const std::optional<std::vector<std::pair<std::string, Parameters>>>& waiting() const { return waiting_; }

    /// Every signal goes through here: dropped unless available and allowed, queued while the notice waits, else
    /// handed to the client when it runs.
    void send(std::string name, Parameters parameters = {});
    /// The first use of a feature in this run: "Feature.<name>" with the action's origin.
    void featureUsed(Feature feature, const CommandContext& context = {});

    /// Remembers the attempt that a playback start makes (replacing any earlier one).
    void playbackStarting(PlaybackAttempt attempt);
    /// Forgets the attempt: the start was dropped because another command was busy.
    void playbackDropped() { attempt_.reset(); }
    /// "Playback.started" for a counted start, with "result" and, for a local video with a running server, the
    /// "delivery" (its plans read on the pool first). Uses the attempt up.
    void playbackStarted(const PlaybackResult& result, bool counted, std::shared_ptr<const RunningMediaServer> server,
                         const CommandContext& context);
    /// "Playback.failed" with the error's type and code; nothing for an uncounted start or a cancellation. Uses the
    /// attempt up.
    void playbackFailed(const std::exception_ptr& error, bool counted, const CommandContext& context);
    /// After every read of a TV: confirms or gives up a start that the TV had to confirm.
    void playbackConfirmation(const std::optional<TelevisionPlayback>& sample, const Television& television);
    void playbackFinished(const Television& television, const std::optional<VideoURL>& file);
    /// One "Playback.unsupportedFile" per distinct lowercased extension.
    void unsupportedFile(const std::vector<std::filesystem::path>& files);
    void televisionSearchFinished(const std::vector<Television>& found, bool noneFound);

    /// "Library.size" has gone in this run (the library code reads and sets it).
    bool libraryCounted = false;

    static std::string_view rawValue(Feature feature);
    /// "0", "1-10", "11-100", "101-1000", "over 1000".
    static std::string countBucket(std::int64_t count);
    /// From the first launch to the first video.
    static std::string firstVideoBucket(Clock::Duration elapsed);
    /// From a start to the TV's confirmation.
    static std::string confirmationBucket(Clock::Duration elapsed);
    /// "tvModel", "mediaKind", "fileType", "origin".
    static Parameters parameters(const PlaybackAttempt& attempt, CommandOrigin origin);
    /// How a played video reaches its TV: "cast", "videoConverted", or by the audio plan.
    static std::string delivery(bool cast, const VideoPlan& video, const AudioPlan& audio);
    /// The app identifier of the bundle, when it is a non-empty string.
    static std::optional<std::string> appID(const BundleInfo& bundle) { return bundle.usageAppID(); }

private:
    struct Awaiting {
        std::string model;
        bool isVideo = false;
        Clock::Instant since;
    };

    void startClient();
    void countFirstVideo();
    boost::asio::awaitable<void> showNotice();
    boost::asio::awaitable<void> sendStarted(PlaybackAttempt attempt, Parameters parameters,
                                             std::shared_ptr<const RunningMediaServer> server);
    void recordStart(const PlaybackAttempt& attempt, bool awaiting);

    Services services_;
    bool available_ = false;
    bool started_ = false;
    std::optional<std::vector<std::pair<std::string, Parameters>>> waiting_;
    std::set<Feature> usedFeatures_;
    std::optional<PlaybackAttempt> attempt_;
    std::map<std::string, Awaiting> awaitingConfirmation_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vistagon
