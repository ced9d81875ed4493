/*
 * Checks SystemVolume twice: over an output in memory, for limits and failures, and over a private
 * PulseAudio server, for following changes made elsewhere. A level is read when the object is made
 * or refreshed, and is followed only after startListening(). Updates from the server arrive
 * through the io_context, so those tests have to run it before they look.
 */
#include "Vistagon/Core/Listening/SystemVolume.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "Platform/Audio/PulseAudioOutputVolume.h"
#include "tests/fakes/MemoryOutputVolume.h"
#include "tests/support/AsyncTestSupport.h"
#include "tests/support/PrivatePulseAudio.h"

namespace vistagon {
namespace {

using test::MemoryOutputVolume;

TEST(SystemVolumeLevels, AreLimitedAndNeedAKnownDevice) {
    boost::asio::io_context main;
    auto output = std::make_shared<MemoryOutputVolume>();
    SystemVolume volume(main.get_executor(), output);
    EXPECT_EQ(volume.level.get(), std::nullopt);
    // No device read yet: nothing is written.
    volume.setLevel(0.5);
    EXPECT_TRUE(output->written.empty());

    output->reading = OutputVolume::Reading{0, 0.7};
    volume.refresh();
    EXPECT_EQ(volume.device(), 0u);
    // Five values give four writes: 1.3 is cut to 1, -0.2 to 0, and the value that is not a number
    // is dropped. A repeated 0 is written again.
    for (const double value : {1.3, -0.2, 0.0, 0.1, std::numeric_limits<double>::quiet_NaN()})
        volume.setLevel(value);
    EXPECT_EQ(output->written, (std::vector<double>{1.0, 0.0, 0.0, 0.1}));
    EXPECT_EQ(volume.level.get(), 0.1);

    // A refused write must leave the level at the last one that took effect.
    output->refusesWrites = true;
    volume.setLevel(0.6);
    EXPECT_EQ(volume.level.get(), 0.1);

    // A lost device reads as none, and keeps the last device for writes.
    output->reading.reset();
    volume.refresh();
    EXPECT_EQ(volume.level.get(), std::nullopt);
    EXPECT_EQ(volume.device(), 0u);

    volume.startListening();
    volume.startListening();
    // The second call finds the output already followed and adds nothing.
    EXPECT_EQ(output->follows, 1);
}

// Against a sound server of the test's own: what the person at the computer does in the sound settings is followed.
class SystemVolumeOnPulseAudio : public testing::Test {
protected:
    // Runs the io_context until the level matches; an empty wanted level waits for the device to
    // be lost. The tolerance is one step of PulseAudio's scale, where 65536 is full volume.
    void awaitLevel(std::optional<double> wanted, double tolerance = 1.0 / 65536) {
        const auto matches = [&] {
            const auto& level = volume.level.get();
            // If either side is empty, they match only when both are.
            if (!wanted || !level)
                return level == wanted;
            return std::abs(*level - *wanted) <= tolerance;
        };
        EXPECT_TRUE(test::runUntil(main, matches)) << "level " << volume.level.get().value_or(-1);
    }

    // Order matters: the server must exist before the output asks for its address, and the
    // io_context before the volume takes its executor.
    test::PrivatePulseAudio pulse;
    boost::asio::io_context main;
    std::shared_ptr<PulseAudioOutputVolume> output = std::make_shared<PulseAudioOutputVolume>(pulse.server());
    SystemVolume volume{main.get_executor(), output};
};

TEST_F(SystemVolumeOnPulseAudio, FollowsTheDefaultSinkSetsItAndComesBackWithTheServer) {
    EXPECT_EQ(volume.level.get(), 1.0);
    // Not followed before the first use.
    ASSERT_EQ(pulse.pactl({"set-sink-volume", "first", "60%"}).exitStatus, 0);
    // Handles whatever is ready without waiting, so that an update would show if one had been
    // delivered.
    main.restart();
    main.poll();
    EXPECT_EQ(volume.level.get(), 1.0);

    volume.startListening();
    volume.startListening();
    awaitLevel(0.6);
    ASSERT_EQ(pulse.pactl({"set-sink-volume", "first", "40%"}).exitStatus, 0);
    awaitLevel(0.4);

    // The second sink gets its own level before it becomes the default, so 0.25 can only come from
    // following the switch.
    ASSERT_EQ(pulse.pactl({"set-sink-volume", "second", "25%"}).exitStatus, 0);
    ASSERT_EQ(pulse.pactl({"set-default-sink", "second"}).exitStatus, 0);
    awaitLevel(0.25);
    EXPECT_EQ(output->subscriptions(), 1u);

    volume.setLevel(1.3);
    // A level set here is known at once, without running the io_context.
    EXPECT_EQ(volume.level.get(), 1.0);
    EXPECT_NE(pulse.pactl({"get-sink-volume", "second"}).standardOutput.find("100%"), std::string::npos);
    volume.setLevel(-0.2);
    EXPECT_EQ(volume.level.get(), 0.0);

    pulse.stop();
    awaitLevel(std::nullopt);
    pulse.start();
    // A restarted server begins again with its own defaults: "first" at full volume.
    awaitLevel(1.0);
}

}  // namespace
}  // namespace vistagon
