/*
 * Checks how VideoFormat fits a picture into 1920x1080 and how it tells pictures that go beyond
 * Full HD or are HDR. picture() sets the size and rotation alone and leaves the other fields at
 * their defaults. Each table pairs formats with the answers expected of them, and a failure prints
 * the picture or the row index, since many rows share one assertion.
 */
#include <gtest/gtest.h>

#include <limits>

#include "VistagonServer/Media/VideoFormat.h"

using vistagon::VideoFormat;

namespace {

VideoFormat picture(std::optional<std::int64_t> width, std::optional<std::int64_t> height, std::int64_t rotation = 0) {
    VideoFormat format;
    format.width = width;
    format.height = height;
    format.rotation = rotation;
    return format;
}

}  // namespace

// The result is the displayed size: a quarter turn swaps the sides, the picture is shrunk to fit
// but not enlarged, and odd sides are cut to even ones. For 3840x2160 at 90 degrees, 2160x3840
// shrinks by 1080/3840 to 607.5x1080, which becomes 606x1080. An absent, zero or negative side
// gives 1920x1080.
TEST(VideoFormat, FullHDSize) {
    struct Case {
        VideoFormat format;
        VideoFormat::Size expected;
    };
    // Multiplying a side this large by 1080 or 1920 does not fit in 64 bits, so these rows fail if
    // the scaling overflows. Against a height of 1 the scaled height drops to 0; no minimum is
    // applied.
    constexpr auto huge = std::numeric_limits<std::int64_t>::max();
    const std::vector<Case> cases = {
        {picture(3840, 2160), {1920, 1080}},
        {picture(1440, 1080), {1440, 1080}},
        {picture(1919, 803), {1918, 802}},
        {picture(3840, 2160, 90), {606, 1080}},
        {picture(3840, 2160, 270), {606, 1080}},
        {picture(3840, 2160, -90), {606, 1080}},
        {picture(3840, 2160, 180), {1920, 1080}},
        {picture(1080, 1920, 90), {1920, 1080}},
        {picture(720, 576), {720, 576}},
        {picture(721, 577), {720, 576}},
        {picture(4096, 1716), {1920, 804}},
        {picture(std::nullopt, std::nullopt), {1920, 1080}},
        {picture(3840, std::nullopt), {1920, 1080}},
        {picture(0, 2160), {1920, 1080}},
        {picture(3840, -2160), {1920, 1080}},
        {picture(huge, 1), {1920, 0}},
        {picture(huge, huge), {1080, 1080}},
    };
    for (const auto& [format, expected] : cases)
        EXPECT_EQ(format.fullHDSize(), expected)
            << format.width.value_or(-1) << "x" << format.height.value_or(-1) << " rotated " << format.rotation;
}

// The limits are inclusive: 1920x1080 stays within them and one pixel more on either side exceeds
// them. HDR follows the transfer, not the bit depth, and an HDR transfer exceeds Full HD even with
// no size known.
TEST(VideoFormat, ExceedsFullHDAndHDR) {
    struct Case {
        VideoFormat format;
        bool exceeds;
        bool hdr;
    };
    const auto with = [](auto change) {
        VideoFormat format;
        change(format);
        return format;
    };
    const std::vector<Case> cases = {
        {VideoFormat{}, false, false},
        {picture(1920, 1080), false, false},
        {picture(1921, 1080), true, false},
        {picture(1920, 1081), true, false},
        {picture(1080, 1920, 90), true, false},  // counted before rotation
        {with([](VideoFormat& f) { f.bitDepth = 10; }), true, false},
        {with([](VideoFormat& f) { f.bitDepth = 8; }), false, false},
        {with([](VideoFormat& f) { f.transfer = 18; }), true, true},
        {with([](VideoFormat& f) { f.transfer = 16; }), true, true},
        {with([](VideoFormat& f) { f.transfer = 1; }), false, false},
        {with([](VideoFormat& f) { f.transfer = 14; }), false, false},
        {with([](VideoFormat& f) { f.rotation = 90; }), false, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(cases[i].format.exceedsFullHD(), cases[i].exceeds) << i;
        EXPECT_EQ(cases[i].format.isHDR(), cases[i].hdr) << i;
    }
}

// A width of zero is a stated value, so it must differ from an absent one even though fullHDSize()
// answers both alike.
TEST(VideoFormat, EqualityTellsAbsentFromPresent) {
    VideoFormat absent;
    VideoFormat zero;
    zero.width = 0;
    EXPECT_EQ(absent, VideoFormat{});
    EXPECT_NE(absent, zero);
    auto rotated = absent;
    rotated.rotation = 180;
    EXPECT_NE(absent, rotated);
}
