// The model's slideshow on a real renderer: gmediarender on the far side of a private veth pair plays the media
// server's slideshow stream (or, without FFmpeg, each photo as an image), on the real clock.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "VistagonServer/Conversion/FFmpeg.h"
#include "tests/Vistagon/Core/ModelPeerFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/ExternalTools.h"
#include "tests/support/Gmediarender.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

class ModelSlideshowPeers : public test::ModelPeerTest {
protected:
    void SetUp() override {
        ModelPeerTest::SetUp();
        if (!inside() || HasFatalFailure())
            return;
        makeModel();
        renderer.emplace(folder.path(), test::Gmediarender::Options{.launcher = inPeer({})});
        tv = lookUp(renderer->descriptionURL());
        onMain([this] {
            model->televisions.set({tv});
            model->startLoops();
            return 0;
        });
    }

    void TearDown() override {
        ModelPeerTest::TearDown();
        renderer.reset();
    }

    std::vector<PhotoSelection> photos(const std::vector<std::string>& colours) {
        std::vector<PhotoSelection> items;
        for (const auto& colour : colours) {
            const auto path = folder / "photos" / (colour + ".jpg");
            std::filesystem::create_directories(path.parent_path());
            std::filesystem::copy_file(test::ffmpegFixture("model-slideshow-" + colour + ".jpg",
                                                           {"-f", "lavfi", "-i", "color=" + colour + ":s=320x240",
                                                            "-frames:v", "1", "-update", "1"}),
                                       path, std::filesystem::copy_options::overwrite_existing);
            items.push_back(PhotoSelection::file(path));
        }
        return items;
    }

    /// Sets the queue and starts a slideshow of it, as the window's slideshow button does.
    void show(std::vector<PhotoSelection> items, std::int64_t seconds = 5) {
        onMain([this, items = std::move(items), seconds] {
            model->photoQueues.set({{tv.controlURL, PhotoQueue{items, 0}}});
            model->slideshow.set(SlideshowConfiguration{tv.controlURL, seconds});
            return 0;
        });
    }

    /// Each item index the queue moved to, with when, until the show ends (`during` runs on every look).
    std::vector<std::pair<std::int64_t, Steady::time_point>> follow(const std::function<void(std::int64_t)>& during) {
        std::vector<std::pair<std::int64_t, Steady::time_point>> shown;
        const bool ended = test::eventually(
            [&] {
                const auto [index, running] = onMain([this] {
                    return std::pair(model->photoQueues->at(tv.controlURL).index, model->slideshow->device.has_value());
                });
                if (shown.empty() || shown.back().first != index)
                    shown.emplace_back(index, Steady::now());
                if (during)
                    during(index);
                return !running;
            },
            90s);
        EXPECT_TRUE(ended);
        return shown;
    }

    TelevisionPlayback playback() { return main.await(runOn(core->engineExecutor(), tv.playback())); }

    /// Every media link the renderer's player was handed, from its log.
    std::vector<std::string> handed() const {
        static const std::regex line(R"(Set uri to '([^']*)')");
        std::vector<std::string> links;
        const auto log = renderer->log();
        for (auto match = std::sregex_iterator(log.begin(), log.end(), line); match != std::sregex_iterator(); ++match)
            links.push_back((*match)[1]);
        return links;
    }

    std::optional<std::string> status() {
        return onMain([this] { return model->playbackStatus.get(); });
    }
    std::optional<std::string> error() {
        return onMain([this] { return model->error.get(); });
    }

    std::optional<test::Gmediarender> renderer;
    Television tv;
};

TEST_F(ModelSlideshowPeers, PhotosChangeEveryFiveSecondsInOneStreamAndTheLastEndsTheShowSilently) {
    if (!inside())
        return;
    // One photo is no slideshow: the setting clears at once and the TV hears nothing.
    show(photos({"red"}));
    ASSERT_TRUE(test::eventually([&] { return onMain([this] { return !model->slideshow->device; }); }));
    EXPECT_EQ(playback().mediaURL, std::nullopt) << renderer->log();

    show(photos({"red", "green", "blue"}));
    std::optional<std::string> stream;
    const auto shown = follow([&](std::int64_t index) {
        if (index == 2 && !stream) {
            const auto sample = playback();
            if (sample.state == TelevisionPlaybackState::playing)
                stream = sample.mediaURL;
        }
    });
    ASSERT_EQ(shown.size(), 3u) << renderer->log();
    for (std::size_t item = 1; item < shown.size(); ++item) {
        const auto gap = shown[item].second - shown[item - 1].second;
        EXPECT_GE(gap, 5s) << item;
        EXPECT_LT(gap, 15s) << item;
    }
    // The renderer was handed one stream for the three photos and still played it at the last.
    ASSERT_TRUE(stream) << renderer->log();
    EXPECT_NE(stream->find("/slideshow/"), std::string::npos) << *stream;
    EXPECT_EQ(handed(), std::vector<std::string>{*stream});
    EXPECT_EQ(status(), std::nullopt);
    EXPECT_EQ(error(), std::nullopt);
}

TEST_F(ModelSlideshowPeers, AReplacedQueueEndsTheShowSilently) {
    if (!inside())
        return;
    show(photos({"red", "green", "blue"}));
    const auto replacement = photos({"yellow", "white"});
    bool replaced = false;
    follow([&](std::int64_t) {
        if (!replaced && playback().state == TelevisionPlaybackState::playing) {
            replaced = true;
            onMain([&] {
                model->photoQueues.set({{tv.controlURL, PhotoQueue{replacement, 0}}});
                return 0;
            });
        }
    });
    EXPECT_TRUE(replaced) << renderer->log();
    onMain([&] {
        EXPECT_EQ(model->photoQueues->at(tv.controlURL).items.size(), 2u);
        EXPECT_EQ(model->photoQueues->at(tv.controlURL).index, 0);
        EXPECT_EQ(model->playbackStatus.get(), std::nullopt);
        EXPECT_EQ(model->error.get(), std::nullopt);
        return 0;
    });
}

TEST_F(ModelSlideshowPeers, WithoutFFmpegTheStatusSaysSoAndEachPhotoGoesAsAnImage) {
    if (!inside())
        return;
    const FFmpeg::ScopedLocation hidden(folder / "no-ffmpeg");
    std::vector<std::optional<std::string>> statuses;
    show(photos({"red", "green"}));
    follow([&](std::int64_t) {
        const auto shown = status();
        if (statuses.empty() || statuses.back() != shown)
            statuses.push_back(shown);
    });
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.front(),
              "FFmpeg not found, so photos change one at a time and the TV may show its loader between them.");
    const auto links = handed();
    ASSERT_FALSE(links.empty()) << renderer->log();
    EXPECT_NE(links.front().find("/photo/"), std::string::npos) << links.front();
    EXPECT_TRUE(links.front().ends_with(".jpg")) << links.front();
    // gmediarender's player ends a still image at once, so the first photo is never confirmed as playing: the show
    // stops there, without a message of its own.
    EXPECT_EQ(links.size(), 1u);
    EXPECT_EQ(error(), std::nullopt);
}

}  // namespace
}  // namespace vistagon
