#pragma once

#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Vistagon/Core/CommandContext.h"

namespace vistagon {

class RunningMediaServer;
struct PlaybackResult;
struct Television;
struct TelevisionPlayback;
struct VideoURL;

/// What a playback attempt puts on a TV.
enum class PlaybackKind { video, photo, stream };

/// "video", "photo", "stream".
std::string_view rawValue(PlaybackKind kind);

/// The features of the model and the phone remote whose first use in a run the usage statistics count.
enum class ModelFeature {
    seek,
    skip,
    tracks,
    subtitleDelay,
    volume,
    slideshow,
    photosLibrary,
    startOver,
    dragAndDrop,
    upNext,
    listenOnMac,
    listeningDelay,
    sleepTimer,
    library,
    libraryFolder,
    phonePaired
};

/// The feature's name: "seek", "skip", "tracks", "subtitleDelay", "volume", "slideshow", "photosLibrary",
/// "startOver", "dragAndDrop", "upNext", "listenOnMac", "listeningDelay", "sleepTimer", "library",
/// "libraryFolder", "phonePaired".
std::string_view rawValue(ModelFeature feature);

/// The model's road to the crash-report and usage-statistics services: every call the television model makes to
/// them, and nothing else. The application's implementation forwards to both services; tests record the calls.
/// Called on the model's executor only; no call may wait or throw.
class ModelReports {
public:
    virtual ~ModelReports() = default;

    /// Before a playback starts: what it puts on which TV; `file` is the file or link, absent for a picked photo.
    /// Both services keep it as the current attempt.
    virtual void playbackStarting(PlaybackKind kind, const std::optional<VideoURL>& file, const Television& television,
                                  const CommandContext& context) = 0;
    /// A start dropped because another command was busy: the current attempt of the statistics is forgotten.
    virtual void playbackDropped(const CommandContext& context) = 0;
    /// A start succeeded with `result`; `counted` tells whether it counts as a started video; `running` is the media
    /// server that runs now, if any. The statistics use up their attempt.
    virtual void playbackStarted(const PlaybackResult& result, bool counted, const RunningMediaServer* running,
                                 const CommandContext& context) = 0;
    /// A start failed with `error`; `counted` is false also when the command was cancelled. The statistics use up
    /// their attempt.
    virtual void playbackFailed(const std::exception_ptr& error, bool counted, const CommandContext& context) = 0;
    /// A failure the user was shown as `message` (not for a cancelled command): a playback-failure crash report.
    virtual void playbackFailureShown(const std::exception_ptr& error, const std::string& message) = 0;
    /// After every read of a TV's playback: the sample, or nothing when the TV did not answer.
    virtual void playbackSampled(const std::optional<TelevisionPlayback>& sample, const Television& television) = 0;
    /// A use of one of the model's features.
    virtual void featureUsed(ModelFeature feature, const CommandContext& context) = 0;
    /// A video played to its end on a listed TV.
    virtual void playbackFinished(const Television& television, const VideoURL& file) = 0;
    /// A search ended with the TVs it newly found; `noneFound` only for a first search that found none at all.
    virtual void televisionSearchFinished(const std::vector<Television>& found, bool noneFound) = 0;
    /// The library's size after its first load of the run: its videos and its stored folders.
    virtual void librarySize(std::size_t videos, std::size_t folders) = 0;
    /// A setting changed by the model ("librarySharing" "on" or "off").
    virtual void settingChanged(std::string_view setting, std::string_view value) = 0;
};

/// Reports nowhere: the developers' tool and runs without the services.
class SilentModelReports final : public ModelReports {
public:
    void playbackStarting(PlaybackKind, const std::optional<VideoURL>&, const Television&,
                          const CommandContext&) override {}
    void playbackDropped(const CommandContext&) override {}
    void playbackStarted(const PlaybackResult&, bool, const RunningMediaServer*, const CommandContext&) override {}
    void playbackFailed(const std::exception_ptr&, bool, const CommandContext&) override {}
    void playbackFailureShown(const std::exception_ptr&, const std::string&) override {}
    void playbackSampled(const std::optional<TelevisionPlayback>&, const Television&) override {}
    void featureUsed(ModelFeature, const CommandContext&) override {}
    void playbackFinished(const Television&, const VideoURL&) override {}
    void televisionSearchFinished(const std::vector<Television>&, bool) override {}
    void librarySize(std::size_t, std::size_t) override {}
    void settingChanged(std::string_view, std::string_view) override {}
};

}  // namespace vistagon
