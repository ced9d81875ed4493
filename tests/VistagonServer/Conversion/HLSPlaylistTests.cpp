// Reading HLS playlists: what a relay learns from a link before it starts.
#include "VistagonServer/Conversion/HLSPlaylist.h"

#include <gtest/gtest.h>

namespace vistagon {
namespace {

using Master = HLSPlaylist::Master;
using Media = HLSPlaylist::Media;

// Relative addresses resolve against the /show/ folder, those with a leading slash against the
// host, and the query is not carried over to either.
constexpr std::string_view base = "https://cdn.example.com/show/master.m3u8?token=1";

// The first variant is the fastest, and two later ones tie for the slowest. Taking the first, the
// lowest, or the last of the lowest thus gives three different answers.
constexpr std::string_view threeVariants = "#EXTM3U\n"
                                           "#EXT-X-STREAM-INF:BANDWIDTH=5000000,RESOLUTION=1920x1080\n"
                                           "hd/index.m3u8\n"
                                           "#EXT-X-STREAM-INF:BANDWIDTH=800000\n"
                                           "low/a.m3u8\n"
                                           "#EXT-X-STREAM-INF:BANDWIDTH=800000\n"
                                           "low/b.m3u8\n";

TEST(HLSPlaylistTest, ParsesMasterAndMediaPlaylists) {
    struct Case {
        const char* name;
        std::string text;
        // No value means the text is not a usable playlist. An empty Media is a valid playlist
        // without a known length, either because it is live or because its durations add up to
        // nothing.
        std::optional<HLSPlaylist::Contents> expected;
    };
    // Durations are summed over the readable entries: 10 + 10.0 + 4.5 = 24.5, while 1.2.3 and abc
    // add nothing. A bandwidth of twenty nines does not fit 64 bits, so it is dropped but its
    // variant is kept. AVERAGE-BANDWIDTH stands first in its case so that a plain search for the
    // shorter name would wrongly find 900000.
    const std::vector<Case> cases{
        {"master: first variant, made absolute", std::string(threeVariants),
         Master{"https://cdn.example.com/show/hd/index.m3u8", 5000000}},
        {"AVERAGE-BANDWIDTH never matches",
         "#EXTM3U\n#EXT-X-STREAM-INF:AVERAGE-BANDWIDTH=900000,BANDWIDTH=1000000\n/abs/v.m3u8\n",
         Master{"https://cdn.example.com/abs/v.m3u8", 1000000}},
        {"variant without bandwidth", "#EXTM3U\n#EXT-X-STREAM-INF:RESOLUTION=1x1\n\n# comment\nhttp://o/v.m3u8",
         Master{"http://o/v.m3u8", std::nullopt}},
        {"bandwidth too large to read", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=99999999999999999999\nv.m3u8",
         Master{"https://cdn.example.com/show/v.m3u8", std::nullopt}},
        {"variant tag without a URL line", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n#EXT-X-ENDLIST\n", std::nullopt},
        {"variant that is no URL", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nhttp://[bad\n", std::nullopt},
        {"ended media playlist, CR LF and blanks",
         "  #EXTM3U\r\n#EXTINF:10,\r\na.ts\r\n#EXTINF:10.0,\r\nb.ts\r\n"
         "\t#EXTINF:4.5,title\r\nc.ts\r\n#EXT-X-ENDLIST  \r\n",
         Media{24.5}},
        {"unreadable durations are skipped",
         "#EXTM3U\n#EXTINF:1.2.3,\na.ts\n#EXTINF:abc\n#EXTINF:2,\nb.ts\n"
         "#EXT-X-ENDLIST\n",
         Media{2.0}},
        {"ended with nothing to play", "#EXTM3U\n#EXTINF:0,\na.ts\n#EXT-X-ENDLIST", Media{}},
        {"live: no end tag", "#EXTM3U\n#EXTINF:6,\na.ts\n", Media{}},
        {"other line breaks", "#EXTM3U\u2028#EXTINF:3,\u0085a.ts\u2029#EXT-X-ENDLIST\x0C", Media{3.0}},
        {"no-break spaces trimmed", "\u00A0#EXTM3U\u3000\n#EXTINF:1,\na.ts\n#EXT-X-ENDLIST", Media{1.0}},
        {"#EXTM3U8 is not the header", "#EXTM3U8\n#EXTINF:1,\na.ts\n#EXT-X-ENDLIST", std::nullopt},
        {"byte-order mark before the header", "\xEF\xBB\xBF#EXTM3U\n#EXT-X-ENDLIST", std::nullopt},
        {"header not first", "#EXTINF:1,\n#EXTM3U\n#EXT-X-ENDLIST", std::nullopt},
        {"empty", "", std::nullopt},
        {"only line breaks", "\n\r\n  \n", std::nullopt},
    };
    for (const auto& test : cases)
        EXPECT_EQ(HLSPlaylist::parse(test.text, base), test.expected) << test.name;
}

TEST(HLSPlaylistTest, SoundSourceIsTheFirstOfTheLowestBandwidths) {
    // Two variants share 800,000, and the earlier one wins.
    EXPECT_EQ(HLSPlaylist::findSoundSource(threeVariants, base), "https://cdn.example.com/show/low/a.m3u8");

    // The first 8 characters are the header line with its line break. They are cut off because the
    // new text brings its own header.
    const std::string separateAudio =
        "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",URI=\"audio.m3u8\"\n" + std::string(threeVariants.substr(8));
    // When the sound has a rendition of its own, a low variant is not offered as its source.
    EXPECT_EQ(HLSPlaylist::findSoundSource(separateAudio, base), std::nullopt);

    // Variants without a usable bandwidth or URL are no candidates.
    EXPECT_EQ(HLSPlaylist::findSoundSource("#EXTM3U\n#EXT-X-STREAM-INF:RESOLUTION=1x1\nfast.m3u8\n"
                                           "#EXT-X-STREAM-INF:BANDWIDTH=300\nhttp://[bad\n"
                                           "#EXT-X-STREAM-INF:BANDWIDTH=700\nslow.m3u8\n",
                                           base),
              "https://cdn.example.com/show/slow.m3u8");
    // With no candidate left there is no answer; the lookup does not fall back to the first
    // variant.
    EXPECT_EQ(HLSPlaylist::findSoundSource("#EXTM3U\n#EXT-X-STREAM-INF:RESOLUTION=1x1\nv.m3u8\n", base), std::nullopt);
}

TEST(HLSPlaylistTest, EstimatedSizeIsWholePacketsOfTheBitRate) {
    // Without a bandwidth a built-in rate applies: 210,921 packets × 188 bytes = 39,653,148.
    EXPECT_EQ((HLSPlaylist{24.5, std::nullopt, std::nullopt, std::nullopt}.estimatedSize()), 39'653'148);
    // 5,000,000 × 24.5 × 1.1 / 8 = 16,843,750 → 89,594 packets.
    EXPECT_EQ((HLSPlaylist{24.5, 5'000'000, std::nullopt, std::nullopt}.estimatedSize()), 16'843'672);
    // The plain product is far beyond what 64 bits hold, so the calculation has to bound it before
    // turning it into an integer. Only the whole-packet rule is checked, not a particular size.
    EXPECT_EQ((HLSPlaylist{1e300, std::int64_t{1} << 62, std::nullopt, std::nullopt}.estimatedSize() % 188), 0);
}

}  // namespace
}  // namespace vistagon
