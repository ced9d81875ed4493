#include <chrono>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "Vistagon/Core/Tiles/TileRefresh.h"
#include "tests/Vistagon/Core/ModelPlaybackFixture.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;

/// A TV that takes `delay` on the clock to answer each request, and notes when each sample began.
class SlowTransport final : public SOAPTransport {
public:
    SlowTransport(std::shared_ptr<SOAPTransport> inner, Clock& clock, Clock::Duration delay)
        : inner_(std::move(inner)), clock_(clock), delay_(delay) {}

    boost::asio::awaitable<SOAPResponse> send(SOAPRequest request) override {
        if (test::FakeRenderer::actionOf(request) == "GetTransportInfo")
            samplesBegan.push_back(clock_.now());
        co_await clock_.sleep(delay_);
        co_return co_await inner_->send(std::move(request));
    }

    std::vector<Clock::Instant> samplesBegan;

private:
    std::shared_ptr<SOAPTransport> inner_;
    Clock& clock_;
    Clock::Duration delay_;
};

class TileRefreshTest : public test::ModelPlaybackTest {
protected:
    std::size_t samples() const { return harness.reports.of("sampled").size(); }

    /// Moves the clock on in small steps, so that every wait that falls due runs where it falls.
    void pass(Clock::Duration duration) {
        for (Clock::Duration passed{}; passed < duration; passed += 100ms)
            harness.advance(100ms);
    }
};

TEST(TileRefreshDelayTest, TenSecondsWhileUnavailableElseTwo) {
    EXPECT_EQ(tileRefreshDelay(std::nullopt), Clock::Duration(2s));
    for (const auto state :
         {TelevisionPlaybackState::playing, TelevisionPlaybackState::idle, TelevisionPlaybackState::unknown})
        EXPECT_EQ(tileRefreshDelay(TelevisionPlayback{state, {}, {}, {}, {}}), Clock::Duration(2s));
    EXPECT_EQ(tileRefreshDelay(TelevisionPlayback{TelevisionPlaybackState::unavailable, {}, {}, {}, {}}),
              Clock::Duration(10s));
}

TEST_F(TileRefreshTest, EachTVIsSampledTwoSecondsAfterItsLastSampleAndTenWhileUnavailable) {
    TileRefreshLoops loops(model, harness.mainExecutor(), harness.clock);
    harness.settle();
    EXPECT_EQ(samples(), 1u);
    EXPECT_TRUE(loops.isRefreshing(tv.controlURL));
    pass(1900ms);
    EXPECT_EQ(samples(), 1u);
    pass(100ms);
    EXPECT_EQ(samples(), 2u);

    renderer.change([](auto& state) { state.unreachable = true; });
    pass(2s);
    EXPECT_EQ(samples(), 3u);
    EXPECT_EQ(model.playbackByDevice->at(tv.controlURL).state, TelevisionPlaybackState::unavailable);
    pass(9900ms);
    EXPECT_EQ(samples(), 3u);
    pass(100ms);
    EXPECT_EQ(samples(), 4u);

    // Back to 2 s as soon as a sample with another state came.
    renderer.change([](auto& state) { state.unreachable = false; });
    pass(10s);
    EXPECT_EQ(samples(), 5u);
    pass(2s);
    EXPECT_EQ(samples(), 6u);
}

TEST_F(TileRefreshTest, ASlowTVIsNeverAskedAgainBeforeItsSampleCameBack) {
    auto slow = std::make_shared<SlowTransport>(tv.soap, harness.clock, 1s);
    tv.soap = slow;
    model.televisions.set({tv});
    const auto start = harness.clock.now();
    TileRefreshLoops loops(model, harness.mainExecutor(), harness.clock);
    harness.settle();
    pass(12s);
    // A sample asks twice, a second each; the pause of 2 s follows its end.
    std::vector<Clock::Duration> began;
    for (const auto instant : slow->samplesBegan)
        began.push_back(instant - start);
    EXPECT_EQ(began, (std::vector<Clock::Duration>{0s, 4s, 8s, 12s}));
}

TEST_F(TileRefreshTest, AListChangeStartsAndEndsLoopsByDeviceURL) {
    TileRefreshLoops loops(model, harness.mainExecutor(), harness.clock);
    harness.settle();
    ASSERT_TRUE(loops.isRefreshing(tv.controlURL));

    // A new name keeps the loop; the next sample asks the renamed TV.
    auto renamed = tv;
    renamed.customName = "Bedroom";
    model.televisions.set({renamed});
    EXPECT_TRUE(loops.isRefreshing(tv.controlURL));
    pass(2s);
    EXPECT_EQ(harness.reports.of("sampled").back(), "sampled NO_MEDIA_PRESENT Bedroom");

    // A new address is a new loop; the old one ends.
    auto moved = renderer.television("127.0.0.3");
    model.televisions.set({moved});
    harness.settle();
    EXPECT_FALSE(loops.isRefreshing(tv.controlURL));
    EXPECT_TRUE(loops.isRefreshing(moved.controlURL));

    // A TV that leaves the list is sampled no more.
    model.televisions.set({});
    harness.settle();
    EXPECT_FALSE(loops.isRefreshing(moved.controlURL));
    const auto before = samples();
    pass(30s);
    EXPECT_EQ(samples(), before);
}

TEST_F(TileRefreshTest, TheLoopsEndWithTheirOwner) {
    {
        TileRefreshLoops loops(model, harness.mainExecutor(), harness.clock);
        harness.settle();
    }
    harness.settle();
    const auto before = samples();
    pass(10s);
    EXPECT_EQ(samples(), before);
}

}  // namespace
}  // namespace vistagon
