#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Vistagon/Core/TelevisionsModel.h"
#include "VistagonServer/Playback/RunningMediaServer.h"
#include "tests/Vistagon/Core/ModelHarness.h"
#include "tests/VistagonServer/Playback/FakeRenderer.h"
#include "tests/VistagonServer/Playback/PlaylistOrigin.h"
#include "tests/support/ExternalTools.h"
#include "tests/support/LoopbackHttp.h"
#include "tests/support/TestSupport.h"

namespace vistagon::test {

/// A model whose media servers start on demand on loopback, one TV in memory that reports what it was given, and a
/// library of files with videos' names.
class ModelPlaybackTest : public testing::Test {
protected:
    ModelPlaybackTest() : ModelPlaybackTest(options()) {}
    explicit ModelPlaybackTest(ModelHarness::Options options) : harness(std::move(options)), model(*harness.model) {
        tv = renderer.television("127.0.0.2");
        tv.deviceName = "Den";
        model.televisions.set({tv});
    }

    static ModelHarness::Options options() {
        ModelHarness::Options options;
        options.server = TelevisionsModel::Storage::Endpoint{"127.0.0.1", unusedLoopbackPort()};
        return options;
    }

    /// A file with a video's name in the library folder.
    std::filesystem::path video(const std::string& name) {
        const auto path = harness.folder / "library" / name;
        writeFile(path, "a file with a video's name");
        return path;
    }

    /// A small real JPEG under `name`.
    std::filesystem::path photo(const std::string& name) {
        const auto path = harness.folder / "photos" / name;
        std::filesystem::create_directories(path.parent_path());
        std::filesystem::copy_file(ffmpegFixture("model-photo.jpg", {"-f", "lavfi", "-i", "color=blue:s=64x48",
                                                                     "-frames:v", "1", "-update", "1"}),
                                   path, std::filesystem::copy_options::overwrite_existing);
        return path;
    }

    template <typename T>
    T run(boost::asio::awaitable<T> operation) {
        return harness.run(std::move(operation));
    }

    /// The files whose start the model announced, in order.
    std::vector<std::string> startedFiles() const {
        std::vector<std::string> files;
        for (const auto& call : harness.reports.of("starting ")) {
            // "starting <kind> <file> Den <origin>"
            const auto file = call.find(' ', std::string_view("starting ").size()) + 1;
            files.push_back(call.substr(file, call.rfind(" Den ") - file));
        }
        return files;
    }

    /// The file the TV was last given, through the running server.
    std::optional<std::filesystem::path> playedFile() const {
        const auto server = model.running.get();
        return server ? server->server().videos().fileURL(renderer.state().uri) : std::nullopt;
    }

    /// A sample of the TV as the monitor would take it.
    void sample() { run(model.refreshPlayback(tv)); }

    // First, so it outlives the servers' last samples when the harness goes.
    FakeRenderer renderer;
    ModelHarness harness;
    TelevisionsModel& model;
    Television tv;
};

}  // namespace vistagon::test
