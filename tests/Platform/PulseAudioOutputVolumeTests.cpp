/*
 * Runs the volume class against a private PulseAudio server and uses pactl as an independent
 * second view of it. The tests change volumes or the default sink with pactl and expect read() and
 * the follow() callback to notice, or write through the class and check the channels with pactl.
 * Notifications arrive at their own time, so tests take the current count, cause a change and wait
 * for the count to rise. One test stops and restarts the server to check recovery, and the last
 * one uses an address where no server listens.
 */
#include "Platform/Audio/PulseAudioOutputVolume.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/Eventually.h"
#include "tests/support/PrivatePulseAudio.h"

namespace vistagon {
namespace {

using test::eventually;

class PulseAudioOutputVolumeTest : public testing::Test {
protected:
    /// The sink's index, as pactl lists it.
    std::uint32_t sinkIndex(const std::string& name) {
        const auto listing = pulse.pactl({"list", "short", "sinks"}).standardOutput;
        // The index stands at the start of a line, so group 1 takes the line start and group 2 the
        // number. The closing tab keeps "first" from matching a sink whose name merely begins that
        // way.
        const std::regex line("(^|\\n)(\\d+)\\t" + name + "\\t");
        std::smatch match;
        EXPECT_TRUE(std::regex_search(listing, match, line)) << listing;
        return static_cast<std::uint32_t>(std::stoul(match[2]));
    }
    /// Each channel's raw volume, as pactl reports it.
    std::vector<long> channels(const std::string& sink) {
        const auto text = pulse.pactl({"get-sink-volume", sink}).standardOutput;
        std::vector<long> values;
        // Matches the number between a channel's colon and the slash before its percentage, where
        // 65536 stands for 100 %.
        const std::regex value(":\\s+(\\d+) /");
        for (auto it = std::sregex_iterator(text.begin(), text.end(), value); it != std::sregex_iterator(); ++it)
            values.push_back(std::stol((*it)[1]));
        return values;
    }

    // Must come before the volume object, which is built from this server's address.
    test::PrivatePulseAudio pulse;
    PulseAudioOutputVolume volume{pulse.server()};
    std::atomic<int> changes{0};
};

TEST_F(PulseAudioOutputVolumeTest, ReadsAndFollowsTheDefaultSinksLoudestChannel) {
    auto reading = volume.read();
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->device, sinkIndex("first"));
    EXPECT_EQ(reading->level, 1.0);

    volume.follow([this] { ++changes; });
    // A second follow() must not replace or join the first. Its callback would add 100, which the
    // check for fewer than 100 changes at the end would reveal.
    volume.follow([this] { changes += 100; });
    ASSERT_EQ(pulse.pactl({"set-sink-volume", "first", "40%", "20%"}).exitStatus, 0);
    ASSERT_TRUE(eventually([&] { return changes > 0; }));
    reading = volume.read();
    // A reading can name a device and still have no level, so both are checked before the level is
    // used.
    ASSERT_TRUE(reading && reading->level);
    // 40 % of 65536 is 26214.4, but volumes are whole steps, so the level may be off by less than
    // one step.
    EXPECT_NEAR(*reading->level, 0.4, 1.0 / 65536);

    // Above 100 % reads as full.
    ASSERT_EQ(pulse.pactl({"set-sink-volume", "first", "130%"}).exitStatus, 0);
    EXPECT_EQ(volume.read()->level, 1.0);

    const auto before = changes.load();
    ASSERT_EQ(pulse.pactl({"set-default-sink", "second"}).exitStatus, 0);
    ASSERT_TRUE(eventually([&] { return changes > before; }));
    EXPECT_EQ(volume.read()->device, sinkIndex("second"));
    EXPECT_LT(changes.load(), 100);
    EXPECT_EQ(volume.subscriptions(), 1u);
}

TEST_F(PulseAudioOutputVolumeTest, WritingKeepsTheBalanceOfTheChannels) {
    ASSERT_EQ(pulse.pactl({"set-sink-volume", "first", "100%", "50%"}).exitStatus, 0);
    const auto first = sinkIndex("first");
    EXPECT_EQ(volume.write(first, 0.5), 0.5);
    // The loudest channel gets the level and the other keeps its ratio: 100 % and 50 % written at
    // 0.5 become 32768 and 16384.
    EXPECT_EQ(channels("first"), (std::vector<long>{32768, 16384}));
    EXPECT_EQ(volume.write(first, 0.0), 0.0);
    // A silent device takes the level on every channel.
    EXPECT_EQ(volume.write(first, 0.25), 0.25);
    // At zero the former 2:1 ratio is gone, so both channels get 0.25 of 65536, which is 16384.
    EXPECT_EQ(channels("first"), (std::vector<long>{16384, 16384}));
    // No sink has this index, so nothing is written and no level is returned.
    EXPECT_EQ(volume.write(9999, 0.5), std::nullopt);
}

TEST_F(PulseAudioOutputVolumeTest, ALostServerIsToldAndFoundAgain) {
    volume.follow([this] { ++changes; });
    // The subscription must stand before the server stops, or there would be no connection to
    // lose.
    ASSERT_TRUE(eventually([&] { return volume.subscriptions() == 1; }));
    const auto before = changes.load();
    pulse.stop();
    ASSERT_TRUE(eventually([&] { return changes > before; }));
    EXPECT_EQ(volume.read(), std::nullopt);

    const auto lost = changes.load();
    pulse.start();
    // subscriptions() counts those made so far, so 2 means a new one after the loss. follow() was
    // called just once; the class subscribes again by itself.
    ASSERT_TRUE(eventually([&] { return changes > lost && volume.subscriptions() == 2; }));
    const auto reading = volume.read();
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->device, sinkIndex("first"));
}

// Uses no fixture, so no server is started. Both calls must return an empty result rather than
// throw.
TEST(PulseAudioOutputVolumeWithoutServer, ReadsNothingAndWritesNothing) {
    PulseAudioOutputVolume volume("unix:/nonexistent/vistagon-no-sound-server");
    EXPECT_EQ(volume.read(), std::nullopt);
    EXPECT_EQ(volume.write(0, 0.5), std::nullopt);
}

}  // namespace
}  // namespace vistagon
