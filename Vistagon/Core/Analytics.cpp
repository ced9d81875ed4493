/*
 * Turns what happens in the application into usage signals and decides whether each may go.
 * Signals reach the client through `send`, which checks availability and the user's setting, then
 * queues while the one-time notice is unanswered. A playback start is remembered as `attempt_` and
 * used up by its success or failure; if the TV has yet to confirm it, an entry in
 * `awaitingConfirmation_` carries it on until a later reading settles it. Flags in the defaults
 * keep the setup signals to once per installation. State is unguarded, so calls belong on the main
 * executor; only the reading of plans leaves it.
 */
#include "Vistagon/Core/Analytics.h"

#include <algorithm>
#include <cstdlib>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "Platform/Defaults.h"
#include "Platform/JsonCoding.h"
#include "Platform/Log.h"
#include "Platform/Reports/UsageSignals.h"
#include "Platform/Text.h"
#include "Platform/ThreadPool.h"
#include "Vistagon/Core/ErrorIdentity.h"
#include "Vistagon/Core/ServiceAlerts.h"
#include "VistagonServer/Media/AudioPlan.h"
#include "VistagonServer/Media/VideoPlan.h"
#include "VistagonServer/Playback/PlaybackResult.h"
#include "VistagonServer/Playback/RunningMediaServer.h"
#include "VistagonServer/ResourceBundle.h"
#include "VistagonServer/Television/TelevisionPlayback.h"
#include "VistagonServer/VistagonLog.h"

namespace vistagon {

namespace asio = boost::asio;

namespace {

// Indexed by the value of `Feature`, so the order must follow the enum exactly: `Feature::tracks`
// is 5 and finds "tracks". A case inserted in one place only would shift the names after it.
constexpr std::string_view featureNames[] = {
    "library",        "libraryFolder", "photosLibrary", "slideshow", "upNext",
    "tracks",         "subtitleDelay", "sleepTimer",    "volume",    "listenOnMac",
    "listeningDelay", "dragAndDrop",   "seek",          "skip",      "startOver",
    "phonePaired",    "claude",        "chatGPT",       "settings",  "televisionSettings",
    "feedback",
};

// A start the TV has not been seen playing is given up after this long.
constexpr auto confirmationLimit = std::chrono::seconds(180);

// Keeps fractions, so the bucket limits compare exactly: 9.9 seconds is still below 10.
double seconds(Clock::Duration duration) { return std::chrono::duration<double>(duration).count(); }

std::string resultName(const PlaybackResult& result) {
    return std::visit(
        [](const auto& value) -> std::string {
            using Value = std::decay_t<decltype(value)>;
            // The last branch takes every other alternative, so a kind added to the variant would
            // be reported as "awaitingConfirmation" without a compile error.
            if constexpr (std::is_same_v<Value, PlaybackResult::Resumed>)
                return "resumed";
            else if constexpr (std::is_same_v<Value, PlaybackResult::ResumeUnavailable>)
                return "resumeUnavailable";
            else if constexpr (std::is_same_v<Value, PlaybackResult::Playing>)
                return "playing";
            else
                return "awaitingConfirmation";
        },
        result.value);
}

// Built outside the coroutine: GCC 12 cannot keep an initializer list in a coroutine frame.
ServiceAlert usageNotice() {
    // `showNotice` goes by the position of the buttons: 0 is OK and anything else turns the
    // statistics off. Reordering them would reverse the answer.
    return {localized("Vistagon sends anonymous usage statistics"),
            localized("They tell the developer which features people use and whether playback works, by TV model "
                      "and file type. Never file names, folders, titles, or network addresses. You can turn them off "
                      "now or later in Settings."),
            {localized("OK"), localized("Turn Off")},
            0,
            std::nullopt,
            std::nullopt};
}

}  // namespace

std::string_view Analytics::rawValue(Feature feature) { return featureNames[static_cast<std::size_t>(feature)]; }

// Upper limits belong to the lower bucket: 10 gives "1-10" and 11 gives "11-100". A negative count
// reads as "0".
std::string Analytics::countBucket(std::int64_t count) {
    if (count <= 0)
        return "0";
    if (count <= 10)
        return "1-10";
    if (count <= 100)
        return "11-100";
    if (count <= 1000)
        return "101-1000";
    return "over 1000";
}

// Limits belong to the higher bucket: 90 seconds is 1.5 minutes, "under 2 minutes", while exactly
// 2 minutes gives "2-10 minutes". The value comes from wall-clock times, so a clock set back can
// make it negative, which lands in the first bucket.
std::string Analytics::firstVideoBucket(Clock::Duration elapsed) {
    const double minutes = seconds(elapsed) / 60;
    if (minutes < 2)
        return "under 2 minutes";
    if (minutes < 10)
        return "2-10 minutes";
    if (minutes < 60)
        return "10-60 minutes";
    if (minutes < 1440)
        return "1-24 hours";
    return "over a day";
}

std::string Analytics::confirmationBucket(Clock::Duration elapsed) {
    const double s = seconds(elapsed);
    if (s < 10)
        return "under 10 seconds";
    if (s < 30)
        return "10-30 seconds";
    if (s < 60)
        return "30-60 seconds";
    return "over a minute";
}

// The free `rawValue` functions need their namespace here, because the member of that name hides
// them.
Analytics::Parameters Analytics::parameters(const PlaybackAttempt& attempt, CommandOrigin origin) {
    return {{"tvModel", attempt.model()},
            {"mediaKind", std::string(vistagon::rawValue(attempt.kind))},
            {"fileType", attempt.type},
            {"origin", std::string(vistagon::rawValue(origin))}};
}

// The first match wins: a cast hides both plans, and a converted video hides what happens to its
// audio.
std::string Analytics::delivery(bool cast, const VideoPlan& video, const AudioPlan& audio) {
    if (cast)
        return "cast";
    if (video.converted)
        return "videoConverted";
    switch (audio.kind) {
    case AudioPlan::Case::reordered: return "audioReordered";
    case AudioPlan::Case::substituted: return "audioSubstituted";
    case AudioPlan::Case::converted: return "audioConverted";
    case AudioPlan::Case::unplayable: return "audioUnplayable";
    case AudioPlan::Case::original: return "direct";
    }
    return "direct";
}

Analytics::Analytics(Services services) : services_(std::move(services)) {
    // The test-host variable of other platforms has no meaning here: UI tests are the one exception.
    available_ = appID(services_.bundle).has_value() && !services_.uiTesting;
    if (!available_)
        return;
    // The queue must exist before "Setup.firstLaunch" is sent below; otherwise that signal would
    // find neither a queue nor a running client and be lost.
    auto& defaults = services_.defaults;
    if (!defaults.boolValue(noticeShownKey).value_or(false)) {
        waiting_.emplace();
        asio::co_spawn(services_.main, showNotice(), asio::detached);
    } else if (usageStatisticsEnabled()) {
        startClient();
    }
    if (!defaults.boolValue(firstLaunchKey).value_or(false)) {
        try {
            // The flag is stored before the check for an older installation, so the check runs
            // once. An older installation gets no launch date, and `countFirstVideo` then stays
            // silent for it.
            defaults.setBool(firstLaunchKey, true);
            // An installation that has run the media server before is no new one.
            if (defaults.value("serverAddress"))
                return;
            defaults.setValue(firstLaunchDateKey, JsonCoding::encodeReferenceDate(services_.clock.wallNow()));
        } catch (const std::exception& error) {
            Logger(std::string(VistagonLog::subsystem), "Analytics").error("{}", error.what());
            return;
        }
        send("Setup.firstLaunch");
    }
}

// Tells holders of `alive_`, such as the wait that `showNotice` starts, that this object is gone.
Analytics::~Analytics() { *alive_ = false; }

bool Analytics::usageStatisticsEnabled() const { return services_.defaults.boolValue(settingKey).value_or(true); }

void Analytics::setUsageStatisticsEnabled(bool enabled) {
    try {
        services_.defaults.setBool(settingKey, enabled);
    } catch (const std::exception& error) {
        Logger(std::string(VistagonLog::subsystem), "Analytics").error("{}", error.what());
    }
    // Runs even when the setting could not be stored, so the client stops for this run. The queue
    // is emptied but kept: while the notice is open, signals sent after switching back on wait
    // again.
    if (!enabled) {
        if (waiting_)
            waiting_->clear();
        if (started_) {
            started_ = false;
            services_.client.terminate();
        }
        return;
    }
    startClient();
}

void Analytics::startClient() {
    const auto app = appID(services_.bundle);
    // Makes repeated calls harmless, since both the setting and the notice's answer may start the
    // client.
    if (!available_ || started_ || !app)
        return;
    started_ = true;
    services_.client.initialize({*app, services_.bundle.usageSalt().value_or("")});
}

asio::awaitable<void> Analytics::showNotice() {
    const auto answer = co_await showAfterASecond(services_.clock, services_.alerts, usageNotice(), alive_);
    // Without an answer nothing is stored and the queue stays, so the notice comes again in the
    // next run.
    if (!answer)
        co_return;
    try {
        services_.defaults.setBool(noticeShownKey, true);
    } catch (const std::exception&) {
    }
    // The queue is taken out and reset before the signals are sent again; while `waiting_` holds a
    // value, `send` would only put them back in it.
    auto queued = waiting_.value_or(std::vector<std::pair<std::string, Parameters>>{});
    waiting_.reset();
    if (answer->button != 0) {
        setUsageStatisticsEnabled(false);
        co_return;
    }
    // The setting may have been switched off elsewhere while the notice was open; the client then
    // stays stopped and `send` drops what is left.
    if (usageStatisticsEnabled())
        startClient();
    for (auto& [name, parameters] : queued)
        send(std::move(name), std::move(parameters));
}

void Analytics::send(std::string name, Parameters parameters) {
    if (!available_ || !usageStatisticsEnabled())
        return;
    // Tested before `started_`, because turning the setting on can start the client while the
    // notice is still unanswered; signals must wait even then.
    if (waiting_) {
        waiting_->emplace_back(std::move(name), std::move(parameters));
        return;
    }
    if (started_)
        services_.client.send(std::move(name), std::move(parameters));
}

void Analytics::featureUsed(Feature feature, const CommandContext& context) {
    // The feature is marked as used even if `send` drops the signal, so turning statistics on
    // later in the run does not report it.
    if (!usedFeatures_.insert(feature).second)
        return;
    send("Feature." + std::string(rawValue(feature)), {{"origin", std::string(vistagon::rawValue(context.origin))}});
}

void Analytics::playbackStarting(PlaybackAttempt attempt) { attempt_ = std::move(attempt); }

void Analytics::playbackStarted(const PlaybackResult& result, bool counted,
                                std::shared_ptr<const RunningMediaServer> server, const CommandContext& context) {
    // Taken out before any check, so an uncounted start also uses the attempt up and cannot leave
    // it for a later result.
    auto attempt = std::exchange(attempt_, std::nullopt);
    if (!attempt || !counted)
        return;
    auto parameters = Analytics::parameters(*attempt, context.origin);
    parameters["result"] = resultName(result);
    const bool awaiting = std::holds_alternative<PlaybackResult::AwaitingPlayback>(result.value);
    const bool localVideo = attempt->kind == PlaybackKind::video && attempt->file && attempt->file->isFile();
    // Without a local video and a running server there are no plans to read, so the signal goes at
    // once and carries no "delivery".
    if (!localVideo || !server) {
        send("Playback.started", std::move(parameters));
        recordStart(*attempt, awaiting);
        return;
    }
    // The TV's confirmation may come before the plans are read: the start is recorded now.
    recordStart(*attempt, awaiting);
    asio::co_spawn(services_.main, sendStarted(std::move(*attempt), std::move(parameters), std::move(server)),
                   asio::detached);
}

asio::awaitable<void> Analytics::sendStarted(PlaybackAttempt attempt, Parameters parameters,
                                             std::shared_ptr<const RunningMediaServer> server) {
    const std::weak_ptr<bool> alive = alive_;
    std::string how = "cast";
    if (!attempt.television.castDevice) {
        // Reading the plans may probe the file: never on the main executor.
        try {
            // Named before the wait: GCC 12 destroys a capturing temporary in a co_await expression twice.
            auto read = [server, file = *attempt.file->filePath(), tv = attempt.television] {
                return delivery(false, server->videoPlan(file, tv), server->audioPlan(file, tv));
            };
            how = co_await services_.pool.run(std::move(read));
        } catch (const std::exception&) {
            // `how` still holds "cast" when reading the plans fails. Clearing it sends the signal
            // without "delivery" rather than with a wrong one.
            how.clear();
        }
    }
    // The object may have been destroyed during the pool work, so its members are used again only
    // after this check.
    if (!alive.lock())
        co_return;
    if (!how.empty())
        parameters["delivery"] = how;
    send("Playback.started", std::move(parameters));
}

// Keeps one pending entry per TV: a new start that awaits confirmation replaces the old one, and a
// start that needs none removes it. A video that needs none counts as the first video here;
// otherwise `playbackConfirmation` does that.
void Analytics::recordStart(const PlaybackAttempt& attempt, bool awaiting) {
    const std::string device = attempt.television.id();
    if (awaiting) {
        awaitingConfirmation_[device] = {attempt.model(), attempt.kind != PlaybackKind::photo, services_.clock.now()};
        return;
    }
    awaitingConfirmation_.erase(device);
    if (attempt.kind != PlaybackKind::photo)
        countFirstVideo();
}

void Analytics::playbackFailed(const std::exception_ptr& error, bool counted, const CommandContext& context) {
    auto attempt = std::exchange(attempt_, std::nullopt);
    // A cancellation is no failure to report, but the attempt has been used up all the same.
    if (!attempt || !counted || isCancellation(error))
        return;
    const ErrorIdentity identity = errorIdentity(error);
    auto parameters = Analytics::parameters(*attempt, context.origin);
    parameters["errorType"] = identity.type;
    parameters["errorCode"] = identity.codeText();
    send("Playback.failed", std::move(parameters));
}

void Analytics::playbackConfirmation(const std::optional<TelevisionPlayback>& sample, const Television& television) {
    const auto entry = awaitingConfirmation_.find(television.id());
    if (entry == awaitingConfirmation_.end())
        return;
    const auto elapsed = services_.clock.now() - entry->second.since;
    // Copied because erasing the entry below destroys the original, while its model and kind are
    // still needed.
    const Awaiting waited = entry->second;
    // A missing reading counts as not playing. The limit is tested only here, when a reading
    // arrives: at 200 seconds an idle TV is given up, while one seen playing still counts as
    // confirmed, "over a minute".
    if (!sample || sample->state != TelevisionPlaybackState::playing) {
        if (elapsed > confirmationLimit) {
            awaitingConfirmation_.erase(entry);
            send("Playback.notConfirmedOnTV", {{"tvModel", waited.model}});
        }
        return;
    }
    awaitingConfirmation_.erase(entry);
    send("Playback.confirmedOnTV", {{"tvModel", waited.model}, {"after", confirmationBucket(elapsed)}});
    if (waited.isVideo)
        countFirstVideo();
}

void Analytics::countFirstVideo() {
    auto& defaults = services_.defaults;
    const auto stored = defaults.value(firstLaunchDateKey);
    std::optional<WallTime> firstLaunch;
    try {
        if (stored)
            firstLaunch = JsonCoding::requireReferenceDate(*stored);
    } catch (const std::exception&) {
        // Not a date: an installation from before these signals.
    }
    // No stored date means there is no start to measure from, and a set flag means the signal's
    // one chance is past.
    if (!firstLaunch || defaults.boolValue(firstVideoKey).value_or(false))
        return;
    try {
        // Stored before sending; if that fails nothing is sent, since the signal would otherwise
        // repeat with later videos.
        defaults.setBool(firstVideoKey, true);
    } catch (const std::exception&) {
        return;
    }
    send("Setup.firstVideo", {{"after", firstVideoBucket(services_.clock.wallNow() - *firstLaunch)}});
}

void Analytics::playbackFinished(const Television& television, const std::optional<VideoURL>& file) {
    send("Playback.finished",
         {{"tvModel", television.model.value_or("unknown")}, {"fileType", reportedFileType(file)}});
}

void Analytics::unsupportedFile(const std::vector<std::filesystem::path>& files) {
    std::set<std::string> types;
    for (const auto& file : files) {
        // The extension comes with its dot: "Movie.MKV" gives ".MKV", then "MKV", then "mkv". The
        // set merges it with "other.mkv", so one signal goes for both.
        std::string extension = file.extension().string();
        if (!extension.empty())
            extension.erase(0, 1);
        types.insert(reportedExtension(text::asciiLowercased(extension)));
    }
    for (const auto& type : types)
        send("Playback.unsupportedFile", {{"fileType", type}});
}

void Analytics::televisionSearchFinished(const std::vector<Television>& found, bool noneFound) {
    for (const auto& television : found)
        send("Setup.televisionFound",
             {{"tvModel", television.model.value_or("unknown")}, {"tvKind", television.castDevice ? "cast" : "upnp"}});
    // `noneFound` is the caller's verdict; an empty `found` alone sends nothing.
    if (noneFound)
        send("Setup.noTelevisionFound");
}

}  // namespace vistagon
