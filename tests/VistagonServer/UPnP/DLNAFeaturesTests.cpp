/*
 * Checks the exact DLNA feature strings sent to players, with and without a profile name, and
 * which of them mark a stream as live.
 */
#include "VistagonServer/UPnP/DLNAFeatures.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <tuple>

namespace vistagon::upnp {
namespace {

// A profile is put in front and leaves the rest unchanged, so the profiled live string still ends
// in OP=00 and CI=0.
TEST(DLNAFeatures, ExactFieldsAndWhichOfThemSayLive) {
    // (features, the bytes a player reads, whether a player takes the stream for live)
    const std::tuple<std::string, std::string_view, bool> cases[] = {
        {std::string(originalFeatures), "DLNA.ORG_OP=01;DLNA.ORG_CI=0", false},
        {std::string(convertedFeatures), "DLNA.ORG_OP=01;DLNA.ORG_CI=1", false},
        {std::string(liveFeatures), "DLNA.ORG_OP=00;DLNA.ORG_CI=0", true},
        {profiledFeatures("MPEG_PS_PAL", originalFeatures), "DLNA.ORG_PN=MPEG_PS_PAL;DLNA.ORG_OP=01;DLNA.ORG_CI=0",
         false},
        {profiledFeatures("MPEG_PS_NTSC", liveFeatures), "DLNA.ORG_PN=MPEG_PS_NTSC;DLNA.ORG_OP=00;DLNA.ORG_CI=0", true},
    };
    for (const auto& [features, bytes, live] : cases) {
        EXPECT_EQ(features, bytes);
        // Live is recognised by searching for notSeekableOperations, so that text must occur in
        // the OP=00 strings and in none of the OP=01 ones.
        EXPECT_EQ(features.find(notSeekableOperations) != std::string::npos, live) << features;
    }
}

}  // namespace
}  // namespace vistagon::upnp
