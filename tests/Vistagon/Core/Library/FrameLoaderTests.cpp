/*
 * Drives a FrameLoader through set, show and hide and checks which frames it asks for, which image
 * it holds and how often it reports a change. A request goes from the loader to a source coroutine
 * and its bytes to a decoder, whose shared pointer becomes the image read back here. Nothing moves
 * by itself: the loop has to be polled and the manual clock advanced, so each test fixes the exact
 * order of request, delay and hide. The first four tests share a fixture; the last two build their
 * own loader, to vary the video and to run the source on a second loop.
 */
#include "Vistagon/Core/Library/FrameLoader.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "VistagonServer/Conversion/VideoFrames.h"
#include "tests/fakes/ManualClock.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;

// A loader on a one-thread loop and a manual clock, over a frame cache that counts what it is asked and answers
// "frame <bucket>", or what `answer` says; the decoder refuses "bad".
struct FrameLoaderTest : testing::Test {
    // Integer division gives the bucket: 12 / 5 is 2, and since it truncates towards zero, -4 / 5
    // is 0.
    std::optional<std::string> frame(std::int64_t seconds) {
        return answer ? answer(seconds) : std::optional("frame " + std::to_string(seconds / 5));
    }

    // A poll that runs out of work leaves the context stopped, and later polls would return at
    // once without the restart. Polling never blocks, so a load waiting on the manual clock stays
    // suspended.
    void settle() {
        io.restart();
        io.poll();
    }
    void advance(Clock::Duration duration) {
        clock.advance(duration);
        settle();
    }
    // The loader holds the image without its type; the cast is valid because the decoder below
    // makes strings and nothing else.
    std::string shown() const {
        const auto& image = loader->image();
        return image ? *static_cast<const std::string*>(image.get()) : "placeholder";
    }

    boost::asio::io_context io;
    test::ManualClock clock;
    // The seconds as the loader passed them, not the bucket, noted when the source starts.
    std::vector<std::int64_t> asked;
    std::function<std::optional<std::string>(std::int64_t)> answer;
    Clock::Duration sourceDelay{};
    int changes = 0;
    // Declared last: the initializer needs `io` and `clock`, and its callbacks use the other
    // members, which are destroyed after it.
    std::unique_ptr<FrameLoader> loader = [this] {
        auto made = std::make_unique<FrameLoader>(
            io.get_executor(), clock,
            [this](std::string source, std::int64_t seconds,
                   std::int64_t width) -> boost::asio::awaitable<std::optional<std::string>> {
                EXPECT_EQ(source, "/videos/Film.mkv");
                EXPECT_EQ(width, 320);
                // Noted before the delay, so that a load later outdated or cancelled still counts
                // as asked.
                asked.push_back(seconds);
                if (sourceDelay > Clock::Duration::zero())
                    co_await clock.sleep(sourceDelay);
                co_return frame(seconds);
            },
            [](const std::string& data) -> FrameLoader::Image {
                return data == "bad" ? nullptr : std::make_shared<const std::string>(data);
            });
        made->onChange([this] { ++changes; });
        return made;
    }();
};

// 12 and 14 are both bucket 2, and 15 starts bucket 3. A new debounce within the same bucket is no
// new request either.
TEST_F(FrameLoaderTest, OnlyAnotherFiveSecondBucketAsksAgain) {
    loader->set("/videos/Film.mkv", 12, 320, 0s);
    settle();
    EXPECT_TRUE(asked.empty()) << "nothing before the view is on screen";
    loader->show();
    settle();
    EXPECT_EQ(asked, std::vector<std::int64_t>{12});
    EXPECT_EQ(shown(), "frame 2");
    loader->set("/videos/Film.mkv", 14, 320, 0s);
    loader->set("/videos/Film.mkv", 14, 320, 90ms);
    settle();
    EXPECT_EQ(asked, std::vector<std::int64_t>{12});
    loader->set("/videos/Film.mkv", 15, 320, 0s);
    settle();
    EXPECT_EQ(asked, (std::vector<std::int64_t>{12, 15}));
    EXPECT_EQ(shown(), "frame 3");
    // Negative seconds share bucket 0 with 0 to 4.
    loader->set("/videos/Film.mkv", -4, 320, 0s);
    loader->set("/videos/Film.mkv", 4, 320, 0s);
    settle();
    // -4 came first, and 4 lies in the same bucket, so the standing request keeps its seconds.
    EXPECT_EQ(asked, (std::vector<std::int64_t>{12, 15, -4}));
    EXPECT_EQ(changes, 3);
}

// Each step of 50 ms brings a new bucket before the 90 ms are over, so the wait starts anew each
// time and the loop asks nothing.
TEST_F(FrameLoaderTest, ATimeMovingFasterThanTheDebounceAsksOnceItRests) {
    loader->set("/videos/Film.mkv", 0, 320, 90ms);
    loader->show();
    settle();
    for (std::int64_t bucket = 1; bucket < 10; ++bucket) {
        advance(50ms);
        loader->set("/videos/Film.mkv", bucket * 5 + 2, 320, 90ms);
        settle();
    }
    // 50 ms after the last change, though 500 ms after the first request; the next 40 ms complete
    // the 90. The last bucket is 9, at 9 * 5 + 2 = 47 seconds.
    advance(50ms);
    EXPECT_TRUE(asked.empty());
    advance(40ms);
    EXPECT_EQ(asked, std::vector<std::int64_t>{47});
    EXPECT_EQ(shown(), "frame 9");
}

TEST_F(FrameLoaderTest, AFailedOrUndecodableFrameKeepsTheLastImage) {
    // The two kinds of failure: nullopt is no data at all, while "bad" arrives but decodes to
    // null.
    answer = [](std::int64_t seconds) -> std::optional<std::string> {
        switch (seconds / 5) {
        case 0: return std::nullopt;
        case 1: return "frame 1";
        case 2: return std::nullopt;
        case 3: return "bad";
        default: return "frame 4";
        }
    };
    loader->set("/videos/Film.mkv", 0, 320, 0s);
    loader->show();
    settle();
    EXPECT_EQ(shown(), "placeholder");
    advance(10s);
    EXPECT_EQ(asked.size(), 1u) << "no retry while the request stands";
    for (const auto& [seconds, expected] : std::vector<std::pair<std::int64_t, std::string>>{
             {5, "frame 1"}, {10, "frame 1"}, {15, "frame 1"}, {20, "frame 4"}}) {
        loader->set("/videos/Film.mkv", seconds, 320, 0s);
        settle();
        EXPECT_EQ(shown(), expected) << seconds;
    }
    // Coming on screen again asks again for the same request.
    loader->hide();
    loader->show();
    settle();
    EXPECT_EQ(asked, (std::vector<std::int64_t>{0, 5, 10, 15, 20, 20}));
}

TEST_F(FrameLoaderTest, ALoadOutdatedOrCancelledChangesNothing) {
    sourceDelay = 1s;
    loader->set("/videos/Film.mkv", 0, 320, 0s);
    loader->show();
    // Lets the first load start and reach its delay; without this the second set would replace it
    // before the source is called.
    settle();
    loader->set("/videos/Film.mkv", 5, 320, 0s);
    settle();
    advance(2s);
    EXPECT_EQ(asked, (std::vector<std::int64_t>{0, 5}));
    EXPECT_EQ(shown(), "frame 1");
    // Two seconds outlast both delays, yet the outdated load for bucket 0 neither shows its frame
    // nor reports a change.
    EXPECT_EQ(changes, 1);
    loader->set("/videos/Film.mkv", 10, 320, 0s);
    settle();
    loader->hide();
    advance(2s);
    EXPECT_EQ(shown(), "frame 1");
    // Going away while a frame is on its way.
    loader->show();
    settle();
    loader.reset();
    // The loop runs on after the loader is gone; a load that still finished would raise `changes`
    // above 1.
    advance(2s);
    EXPECT_EQ(changes, 1);
}

TEST(FrameLoaderSourceTest, AnotherVideoNeverShowsTheFrameOfTheOneBefore) {
    boost::asio::io_context io;
    test::ManualClock clock;
    std::vector<std::string> asked;
    int changes = 0;
    // Only Film.mkv has frames.
    FrameLoader loader(
        io.get_executor(), clock,
        [&](std::string source, std::int64_t, std::int64_t) -> boost::asio::awaitable<std::optional<std::string>> {
            asked.push_back(source);
            if (source != "/videos/Film.mkv")
                co_return std::nullopt;
            co_return source;
        },
        [](const std::string& data) { return std::make_shared<const std::string>(data); });
    loader.onChange([&] { ++changes; });
    // Polls before it reads, so the answer to the latest set has arrived.
    const auto shown = [&] {
        io.restart();
        io.poll();
        return loader.image() ? *static_cast<const std::string*>(loader.image().get()) : "placeholder";
    };
    loader.set("/videos/Film.mkv", 60, 240, 0s);
    loader.show();
    EXPECT_EQ(shown(), "/videos/Film.mkv");

    struct Case {
        std::string source;
        std::int64_t seconds;
        std::string shown;
    };
    for (const auto& [source, seconds, expected] : std::vector<Case>{
             {"/videos/Film.mkv", 120, "/videos/Film.mkv"},  // another minute of the same video keeps its frame
             {"/videos/Broken.mkv", 120, "placeholder"},     // another video drops it, and has none of its own
             {"/videos/Film.mkv", 0, "/videos/Film.mkv"},
             {"http://10.77.0.1:8200/video/3", 0, "placeholder"},
         }) {
        loader.set(source, seconds, 240, 0s);
        EXPECT_EQ(shown(), expected) << source << " at " << seconds;
    }
    EXPECT_EQ(asked.size(), 5u);
    // Film.mkv at 60 and at 120 are two, the drop for Broken.mkv is three, Film.mkv again is four
    // and the drop for the link is five. The failed loads add none, as the image was gone already.
    EXPECT_EQ(changes, 5) << "each frame that came and each that went";

    // Hidden, a new video still drops the old frame at once.
    loader.hide();
    // The loop above ended on the placeholder, so a frame has to be loaded first for the drop to
    // be seen.
    loader.set("/videos/Film.mkv", 0, 240, 0s);
    loader.show();
    EXPECT_EQ(shown(), "/videos/Film.mkv");
    loader.hide();
    loader.set("/videos/Other.mkv", 0, 240, 0s);
    // Read without a poll: the drop has to happen within set itself.
    EXPECT_EQ(loader.image(), nullptr);
}

TEST(FrameLoaderCacheTest, TheApplicationsFrameCacheAnswersOnTheEngine) {
    boost::asio::io_context main;
    boost::asio::io_context engine;
    test::ManualClock clock;
    std::vector<VideoFrames::Key> produced;
    VideoFrames frames([&](VideoFrames::Key key) -> boost::asio::awaitable<std::optional<std::string>> {
        // Both loops are polled by this one thread, but the check holds only inside engine.poll(),
        // so it fails if the frame is produced on the main loop.
        EXPECT_TRUE(engine.get_executor().running_in_this_thread());
        produced.push_back(key);
        co_return "frame " + std::to_string(key.bucket);
    });
    FrameLoader loader(main.get_executor(), clock, FrameLoader::framesOf(frames, engine.get_executor()),
                       [](const std::string& data) { return std::make_shared<const std::string>(data); });
    loader.set("/videos/Film.mkv", 12, 320, 0s);
    loader.show();
    // The request crosses from the main loop to the engine and its answer back, so the two are
    // polled in turn; the bound ends the test if no frame comes.
    for (int turn = 0; turn < 20; ++turn) {
        main.restart();
        main.poll();
        engine.restart();
        engine.poll();
    }
    ASSERT_NE(loader.image(), nullptr);
    EXPECT_EQ(*static_cast<const std::string*>(loader.image().get()), "frame 2");
    ASSERT_EQ(produced.size(), 1u);
    EXPECT_EQ(produced[0], (VideoFrames::Key{"/videos/Film.mkv", 2, 320}));
}

}  // namespace
}  // namespace vistagon
