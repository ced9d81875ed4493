/*
 * Hands the television model's events to two optional services, so each call first tests the
 * pointer of the service it needs. A playback start goes to both services, a failure as shown to
 * the user goes to the crash reports, and the other events go to the usage statistics. Most calls
 * pass straight through; the feature, library and settings reports are first turned into the names
 * and values the statistics use. The object keeps no state of its own between calls: the
 * once-per-run mark of the library report lives in the statistics object.
 */
#include "Vistagon/Core/ServiceReports.h"

#include "Vistagon/Core/Analytics.h"
#include "Vistagon/Core/Diagnostics.h"
#include "VistagonServer/Playback/RunningMediaServer.h"
#include "VistagonServer/Television/TelevisionPlayback.h"

namespace vistagon {

ServiceReports::ServiceReports(Diagnostics* diagnostics, Analytics* analytics, RunningServer running)
    : diagnostics_(diagnostics), analytics_(analytics), running_(std::move(running)) {}

void ServiceReports::playbackStarting(PlaybackKind kind, const std::optional<VideoURL>& file,
                                      const Television& television, const CommandContext&) {
    // Built once for both services, so they agree on the reported type: a file ending in ".MKV" is
    // reported as "mkv".
    PlaybackAttempt attempt{television, file, kind, reportedFileType(file)};
    if (diagnostics_)
        diagnostics_->playbackStarting(attempt);
    // The statistics come last because the attempt is moved into them; a use after this line would
    // find it moved from.
    if (analytics_)
        analytics_->playbackStarting(std::move(attempt));
}

void ServiceReports::playbackDropped(const CommandContext&) {
    if (analytics_)
        analytics_->playbackDropped();
}

void ServiceReports::playbackStarted(const PlaybackResult& result, bool counted, const RunningMediaServer* running,
                                     const CommandContext& context) {
    if (!analytics_)
        return;
    // Stays null when the caller names no server, when no accessor was given, or when the accessor
    // returns another server. The start is still reported in these cases, only without a server.
    std::shared_ptr<const RunningMediaServer> server;
    if (running && running_) {
        // Only the server the model holds: the pool reads its plans after this call returned.
        if (auto held = running_(); held.get() == running)
            server = std::move(held);
    }
    analytics_->playbackStarted(result, counted, std::move(server), context);
}

void ServiceReports::playbackFailed(const std::exception_ptr& error, bool counted, const CommandContext& context) {
    if (analytics_)
        analytics_->playbackFailed(error, counted, context);
}

void ServiceReports::playbackFailureShown(const std::exception_ptr& error, const std::string& message) {
    if (diagnostics_)
        diagnostics_->playbackFailed(error, message);
}

void ServiceReports::playbackSampled(const std::optional<TelevisionPlayback>& sample, const Television& television) {
    if (analytics_)
        analytics_->playbackConfirmation(sample, television);
}

void ServiceReports::featureUsed(ModelFeature feature, const CommandContext& context) {
    if (!analytics_)
        return;
    // The lambda runs at once and yields the matching statistics feature. The switch has no
    // default, which lets a compiler warn about an enumerator without a case; a new feature needs
    // a line here and one in the statistics.
    const auto counted = [feature] {
        switch (feature) {
        case ModelFeature::seek: return Analytics::Feature::seek;
        case ModelFeature::skip: return Analytics::Feature::skip;
        case ModelFeature::tracks: return Analytics::Feature::tracks;
        case ModelFeature::subtitleDelay: return Analytics::Feature::subtitleDelay;
        case ModelFeature::volume: return Analytics::Feature::volume;
        case ModelFeature::slideshow: return Analytics::Feature::slideshow;
        case ModelFeature::photosLibrary: return Analytics::Feature::photosLibrary;
        case ModelFeature::startOver: return Analytics::Feature::startOver;
        case ModelFeature::dragAndDrop: return Analytics::Feature::dragAndDrop;
        case ModelFeature::library: return Analytics::Feature::library;
        case ModelFeature::libraryFolder: return Analytics::Feature::libraryFolder;
        case ModelFeature::upNext: return Analytics::Feature::upNext;
        case ModelFeature::listenOnMac: return Analytics::Feature::listenOnMac;
        case ModelFeature::listeningDelay: return Analytics::Feature::listeningDelay;
        case ModelFeature::sleepTimer: return Analytics::Feature::sleepTimer;
        case ModelFeature::phonePaired: return Analytics::Feature::phonePaired;
        }
        // Gives the lambda a result on the path past the switch; a value without a case would be
        // counted as a seek.
        return Analytics::Feature::seek;
    }();
    analytics_->featureUsed(counted, context);
}

void ServiceReports::playbackFinished(const Television& television, const VideoURL& file) {
    if (analytics_)
        analytics_->playbackFinished(television, file);
}

void ServiceReports::televisionSearchFinished(const std::vector<Television>& found, bool noneFound) {
    if (analytics_)
        analytics_->televisionSearchFinished(found, noneFound);
}

void ServiceReports::librarySize(std::size_t videos, std::size_t folders) {
    if (!analytics_ || analytics_->libraryCounted)
        return;
    // Set before sending, so the counts of the first call are the ones reported and a library that
    // grows later sends nothing more in this run.
    analytics_->libraryCounted = true;
    analytics_->send("Library.size", {{"videos", Analytics::countBucket(static_cast<std::int64_t>(videos))},
                                      {"folders", Analytics::countBucket(static_cast<std::int64_t>(folders))}});
}

// Both strings go out as given, with no bucket or filter applied here, so the caller decides what
// the statistics may learn.
void ServiceReports::settingChanged(std::string_view setting, std::string_view value) {
    if (analytics_)
        analytics_->send("Settings.changed", {{"setting", std::string(setting)}, {"value", std::string(value)}});
}

}  // namespace vistagon
