#pragma once

#include <functional>
#include <memory>

#include "Vistagon/Core/ModelReports.h"

namespace vistagon {

class Analytics;
class Diagnostics;

/// The application's `ModelReports`: every report of the television model goes to the crash reports
/// (`Diagnostics`) and the usage statistics (`Analytics`), with the origin of the command's context. Either service
/// may be absent (a UI test holds no statistics). Used on the main executor.
class ServiceReports final : public ModelReports {
public:
    /// Gives the media server that runs now, so that a start's "delivery" can be read on the pool while the server
    /// is sure to live; the model's `running` field.
    using RunningServer = std::function<std::shared_ptr<RunningMediaServer>()>;

    ServiceReports(Diagnostics* diagnostics, Analytics* analytics, RunningServer running = {});

    void playbackStarting(PlaybackKind kind, const std::optional<VideoURL>& file, const Television& television,
                          const CommandContext& context) override;
    void playbackDropped(const CommandContext& context) override;
    void playbackStarted(const PlaybackResult& result, bool counted, const RunningMediaServer* running,
                         const CommandContext& context) override;
    void playbackFailed(const std::exception_ptr& error, bool counted, const CommandContext& context) override;
    void playbackFailureShown(const std::exception_ptr& error, const std::string& message) override;
    void playbackSampled(const std::optional<TelevisionPlayback>& sample, const Television& television) override;
    void featureUsed(ModelFeature feature, const CommandContext& context) override;
    void playbackFinished(const Television& television, const VideoURL& file) override;
    void televisionSearchFinished(const std::vector<Television>& found, bool noneFound) override;
    /// "Library.size" with the two counts' buckets, once per run (`Analytics::libraryCounted`).
    void librarySize(std::size_t videos, std::size_t folders) override;
    /// "Settings.changed" with "setting" and "value".
    void settingChanged(std::string_view setting, std::string_view value) override;

private:
    Diagnostics* diagnostics_;
    Analytics* analytics_;
    RunningServer running_;
};

}  // namespace vistagon
