/*
 * Turns each report from the television model into one line of text, appended to `calls` in the
 * order received, so a test can compare plain strings. Absent values get a placeholder, and
 * arguments that a line has no place for, such as exceptions, are ignored. Nothing is locked or
 * cleared here, so a test that wants a fresh record empties `calls` itself.
 */
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Vistagon/Core/ModelReports.h"
#include "VistagonServer/Media/TelevisionPlaybackState.h"
#include "VistagonServer/Playback/PlaybackResult.h"
#include "VistagonServer/Playback/VideoURL.h"
#include "VistagonServer/Television/Television.h"

namespace vistagon::test {

/// Records every call the television model makes to the crash-report and usage-statistics services, one line each:
/// "starting video|photo|stream <file or -> <TV> <origin>", "dropped <origin>",
/// "started <result> counted|uncounted <origin>", "failed counted|uncounted <origin>", "shown <message>",
/// "sampled <state or none> <TV>", "feature <name> <origin>", "finished <TV> <file>",
/// "searched <found TVs>[ none]", "library <videos> <folders>", "setting <name> <value>".
class RecordingModelReports final : public ModelReports {
public:
    std::vector<std::string> calls;

    void playbackStarting(PlaybackKind kind, const std::optional<VideoURL>& file, const Television& television,
                          const CommandContext& context) override {
        // A playback without a file gets "-" in its place, so the TV name still follows in the
        // same position.
        calls.push_back("starting " + std::string(rawValue(kind)) + " " + (file ? file->description() : "-") + " "
                        + television.displayName() + " " + std::string(rawValue(context.origin)));
    }
    void playbackDropped(const CommandContext& context) override {
        calls.push_back("dropped " + std::string(rawValue(context.origin)));
    }
    // The running server is not recorded, so the line does not tell whether one was passed.
    void playbackStarted(const PlaybackResult& result, bool counted, const RunningMediaServer*,
                         const CommandContext& context) override {
        calls.push_back("started " + describe(result) + (counted ? " counted " : " uncounted ")
                        + std::string(rawValue(context.origin)));
    }
    void playbackFailed(const std::exception_ptr&, bool counted, const CommandContext& context) override {
        // The `std::string` is needed: a literal plus the conditional's `const char*` would add
        // two pointers, which does not compile. The exception itself leaves no trace in the line.
        calls.push_back(std::string("failed ") + (counted ? "counted " : "uncounted ")
                        + std::string(rawValue(context.origin)));
    }
    void playbackFailureShown(const std::exception_ptr&, const std::string& message) override {
        calls.push_back("shown " + message);
    }
    void playbackSampled(const std::optional<TelevisionPlayback>& sample, const Television& television) override {
        calls.push_back("sampled " + (sample ? std::string(rawValue(sample->state)) : std::string("none")) + " "
                        + television.displayName());
    }

    void featureUsed(ModelFeature feature, const CommandContext& context) override {
        calls.push_back("feature " + std::string(rawValue(feature)) + " " + std::string(rawValue(context.origin)));
    }
    void playbackFinished(const Television& television, const VideoURL& file) override {
        calls.push_back("finished " + television.displayName() + " " + file.description());
    }
    // The word "none" follows the flag, not the list: TVs A and B give "searched A B", an empty
    // list with `noneFound` gives "searched none", and an empty list without it just "searched".
    void televisionSearchFinished(const std::vector<Television>& found, bool noneFound) override {
        std::string line = "searched";
        for (const auto& television : found)
            line += " " + television.displayName();
        calls.push_back(line + (noneFound ? " none" : ""));
    }
    void librarySize(std::size_t videos, std::size_t folders) override {
        calls.push_back("library " + std::to_string(videos) + " " + std::to_string(folders));
    }
    void settingChanged(std::string_view setting, std::string_view value) override {
        calls.push_back("setting " + std::string(setting) + " " + std::string(value));
    }

    /// The calls that begin with `kind`.
    std::vector<std::string> of(const std::string& kind) const {
        std::vector<std::string> matching;
        // `rfind` from position 0 can only match at the start, so this is a prefix test, not a
        // whole-word one: "start" picks both "starting" and "started" lines, and an empty `kind`
        // picks every call.
        for (const auto& call : calls)
            if (call.rfind(kind, 0) == 0)
                matching.push_back(call);
        return matching;
    }
};

}  // namespace vistagon::test
