// How each video reaches each TV: the joined plans, what the answer announces, subtitles and their delay.
#include "VistagonServer/Media/ServingPlan.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "tests/VistagonServer/Media/EBMLWriter.h"

using namespace vistagon;
namespace ids = vistagon::EBML::ids;

namespace {

// The fields go in by position: number, kind, codec, language, name, ordinal, channels. The number
// is what the file calls the track, while the ordinal counts from zero among the audio tracks.
// Whole tracks are compared below, so a changed default for channels or language shows up in the
// expected plans too.
MediaTrack audioTrack(std::int64_t number, std::string codec, std::int64_t ordinal, std::int64_t channels = 6,
                      std::optional<std::string> language = "eng") {
    return {number, MediaTrack::Kind::audio, std::move(codec), std::move(language), std::nullopt, ordinal, channels};
}

const MediaTrack dts = audioTrack(2, "A_DTS", 0);
const MediaTrack ac3 = audioTrack(3, "A_AC3", 1);
// It takes number 2 and ordinal 0 just as dts does, so it replaces dts in a header and must not
// stand beside it.
const MediaTrack stereoAC3 = audioTrack(2, "A_AC3", 0, 2);

MediaTracks header(std::string videoCodec, VideoFormat format, std::vector<MediaTrack> audio, bool matroska,
                   std::optional<double> duration = 100.0) {
    MediaTracks tracks;
    tracks.tracks.push_back({1, MediaTrack::Kind::video, std::move(videoCodec), {}, {}, 0, {}});
    tracks.tracks.insert(tracks.tracks.end(), audio.begin(), audio.end());
    tracks.duration = duration;
    tracks.videoFormat = format;
    // An engaged track order, even an empty one, marks the head as Matroska's. Heads built without
    // it stand for MP4 and transport streams, where a later audio track cannot be moved to the
    // front by a patch.
    if (matroska)
        tracks.reorder = MatroskaTrackOrder{};
    return tracks;
}

// The fourth number comes back as the last one of a video conversion, 16 for this format and 1 for
// full HD, so the tests can see that it is passed on. The fifth is the rotation in degrees.
const VideoFormat uhdHDR{3840, 2160, 10, 16, 0};
const VideoFormat fullHD{1920, 1080, 8, 1, 0};

/// A Matroska file's head with H.264 video and two AC-3 tracks, so its header can be patched.
MediaTracks matroskaHeader(std::optional<double> duration) {
    using namespace vistagon::test::ebml;
    // The two audio tracks differ in their numbers alone, so a plan that picks by codec instead of
    // by number would be caught.
    const Bytes file = matroskaFile({master(ids::tracks, {trackEntry(1, 1, "V_MPEG4/ISO/AVC"),
                                                          trackEntry(2, 2, "A_AC3"), trackEntry(3, 2, "A_AC3")}),
                                     master(ids::cluster, {Bytes{0xA3, 0x80}})});
    auto parsed = MediaTracks::fromMatroska(file);
    // ASSERT_TRUE cannot be used in a function that returns a value. After a failed parse value_or
    // gives an empty head, and the at(1) in the test then throws instead of reading an empty
    // optional.
    EXPECT_TRUE(parsed && parsed->reorder);
    auto result = parsed.value_or(MediaTracks{});
    result.duration = duration;
    result.videoFormat = fullHD;
    return result;
}

DVDVideo::Title discTitle(bool isPAL) {
    DVDVideo::Title title;
    title.number = 1;
    title.duration = 1800;
    title.audio = {audioTrack(0x80, "A_AC3", 0), audioTrack(0x81, "A_DTS", 1)};
    title.videoFormat = {720, 576, 8, std::nullopt, 0};
    title.isPAL = isPAL;
    // The pieces join without a gap: the second starts at 1,000,000, which is the length of the
    // first, and the whole is 1,048,000 bytes long.
    title.pieces = {{"/disc/VTS_01_1.VOB", 0, 1'000'000, 0}, {"/disc/VTS_01_2.VOB", 0, 48'000, 1'000'000}};
    return title;
}

MediaTracks discHeader(const DVDVideo::Title& title) {
    MediaTracks tracks;
    tracks.tracks.push_back({0xE0, MediaTrack::Kind::video, "V_MPEG2", {}, {}, 0, {}});
    tracks.tracks.insert(tracks.tracks.end(), title.audio.begin(), title.audio.end());
    tracks.duration = title.duration;
    tracks.videoFormat = title.videoFormat;
    // A plan hands this title back whole inside its disc or conversion part, so the tests can
    // compare it with the one they started from.
    tracks.dvdTitle = title;
    return tracks;
}

TrackSelection selecting(std::optional<MediaTrack> audio) {
    TrackSelection selection;
    selection.audio = std::move(audio);
    return selection;
}

// The order is playsDTS, then playsUHD, so this TV plays neither.
constexpr TelevisionCapabilities fullHDTV{false, false};
const std::string untouched = "DLNA.ORG_OP=01;DLNA.ORG_CI=0";
// It differs from the untouched form in the CI digit alone, which tells the TV that the content
// was converted; seeking by bytes is announced for both.
const std::string converted = "DLNA.ORG_OP=01;DLNA.ORG_CI=1";

}  // namespace

TEST(ServingPlan, UHDMatroskaWithDTSIsConvertedWithTheSubstitute) {
    const auto file = header("V_MPEGH/ISO/HEVC", uhdHDR, {dts, ac3}, true);
    const auto plan =
        ServingPlan::make(file, selecting(std::nullopt), fullHDTV, true, "video/x-matroska", 5'000'000, false);
    EXPECT_EQ(plan.video, VideoPlan::convertedTo(1920, 1080));
    // With no track selected the plan starts from the first one, which is DTS and does not play on
    // this TV. The AC-3 track takes its place, and the plan still records which track it replaced.
    EXPECT_EQ(plan.audio, AudioPlan::substituted(ac3, dts));
    const StreamConversion expected = StreamConversion::Video{1920, 1080, 0, ac3, 100.0, 16};
    EXPECT_EQ(plan.conversion, expected);
    // The head could be patched, but the conversion already picks the audio track, so the patch
    // stays empty.
    EXPECT_FALSE(plan.patch);
    EXPECT_FALSE(plan.disc);
    EXPECT_EQ(plan.served, (ServingPlan::Served{"video/mpeg", expected.estimatedSize(5'000'000), converted, 100.0}));
    // The check above takes its size from estimatedSize itself, so only this literal notices a
    // change in the estimate. It is 860,904 transport stream packets of 188 bytes.
    EXPECT_EQ(plan.served.size, 161'849'952);

    // With the TV playing DTS, the first track goes along; a rotated picture keeps its turn.
    auto rotated = file;
    rotated.videoFormat = VideoFormat{1920, 1080, 8, 1, 90};
    const auto turned = ServingPlan::make(rotated, {}, {true, false}, true, "video/x-matroska", 1, false);
    // Turned by 90 degrees, 1920x1080 becomes 1080 wide and 1920 high. Fitting the height into
    // 1080 gives a width of 1080 * 1080 / 1920 = 607.5, which goes down to the even 606.
    EXPECT_EQ(turned.conversion, StreamConversion(StreamConversion::Video{606, 1080, 90, dts, 100.0, 1}));
}

TEST(ServingPlan, SecondAudioTrackOfMatroskaIsPatchedFirst) {
    // A patch does not depend on the duration, unlike a conversion, so both a known and an absent
    // one must give the same plan.
    for (const auto duration : {std::optional<double>(100.0), std::optional<double>()}) {
        const auto file = matroskaHeader(duration);
        const auto chosen = file.audioTracks().at(1);
        const auto plan = ServingPlan::make(file, selecting(chosen), fullHDTV, true, "video/x-matroska", 1234, false);
        EXPECT_EQ(plan.video, VideoPlan::original());
        EXPECT_EQ(plan.audio, AudioPlan::reordered(chosen));
        EXPECT_FALSE(plan.conversion);
        EXPECT_FALSE(plan.disc);
        // Two empty optionals compare equal, so the comparison below means something only once the
        // patch is known to exist.
        ASSERT_TRUE(plan.patch);
        // The 3 is the track's number in the file, not its ordinal, which is 1.
        EXPECT_EQ(plan.patch, file.headerPatch(3));
        // The announced size is still that of the file, so a patch must not change the length of
        // the head.
        EXPECT_EQ(plan.served, (ServingPlan::Served{"video/x-matroska", 1234, untouched, std::nullopt}));
    }
}

TEST(ServingPlan, Matrix) {
    const auto mp4DTS = header("V_MPEG4/ISO/AVC", fullHD, {dts}, false);
    // Without a duration the DTS track ends up unplayable even though conversion is allowed, just
    // as it does without ffmpeg.
    auto noDuration = mp4DTS;
    noDuration.duration.reset();
    // The picture is larger than this TV takes, yet VP9 is served as it is, while HEVC of the same
    // format is converted.
    const auto vp9 = header("V_VP9", uhdHDR, {ac3}, false);
    // An empty header stands for a file whose head could not be used, and an empty selection
    // leaves the audio track to the plan. The video plan is not compared here; a wrong one shows
    // only through the conversion.
    struct Case {
        const char* name;
        std::optional<MediaTracks> header;
        std::optional<MediaTrack> selected;
        bool canConvert;
        AudioPlan audio;
        std::optional<StreamConversion> conversion;
        ServingPlan::Served served;
    };
    // For sound conversions the announced size follows the source: 1.1 * 1,000,000 = 1,100,000,
    // taken down to 5,851 packets of 188 bytes, is 1,099,988. For picture conversions it does not:
    // 161,849,952 is the size expected above for a 5,000,000 byte source as well.
    const std::vector<Case> cases = {
        {"no header",
         std::nullopt,
         dts,
         true,
         AudioPlan::original(),
         std::nullopt,
         {"video/mp4", 1'000'000, untouched, std::nullopt}},
        {"DTS-only MP4",
         mp4DTS,
         std::nullopt,
         true,
         AudioPlan::converted(dts),
         StreamConversion::Audio{dts, 100.0},
         {"video/mpeg", 1'099'988, converted, 100.0}},
        {"DTS-only MP4 without ffmpeg",
         mp4DTS,
         std::nullopt,
         false,
         AudioPlan::unplayableTrack(dts),
         std::nullopt,
         {"video/mp4", 1'000'000, untouched, std::nullopt}},
        {"DTS-only MP4 without duration",
         noDuration,
         std::nullopt,
         true,
         AudioPlan::unplayableTrack(dts),
         std::nullopt,
         {"video/mp4", 1'000'000, untouched, std::nullopt}},
        // The TV plays the second track, but only a conversion can put it first in a transport stream.
        {"second track of a transport stream",
         header("V_MPEG4/ISO/AVC", fullHD, {stereoAC3, ac3}, false),
         ac3,
         true,
         AudioPlan::converted(ac3),
         StreamConversion::Audio{ac3, 100.0},
         {"video/mpeg", 1'099'988, converted, 100.0}},
        {"4K VP9",
         vp9,
         std::nullopt,
         true,
         AudioPlan::original(),
         std::nullopt,
         {"video/mp4", 1'000'000, untouched, std::nullopt}},
        // The converted picture takes the file's first audio track when the audio plan leaves it alone.
        {"4K HEVC without audio",
         header("V_MPEGH/ISO/HEVC", uhdHDR, {}, false),
         std::nullopt,
         true,
         AudioPlan::original(),
         StreamConversion::Video{1920, 1080, 0, std::nullopt, 100.0, 16},
         {"video/mpeg", 161'849'952, converted, 100.0}},
    };
    for (const auto& c : cases) {
        // The heads in the table carry no Matroska order and no DVD title, which is why patch and
        // disc must be empty in each row.
        const auto plan =
            ServingPlan::make(c.header, selecting(c.selected), fullHDTV, c.canConvert, "video/mp4", 1'000'000, false);
        EXPECT_EQ(plan.audio, c.audio) << c.name;
        EXPECT_EQ(plan.conversion, c.conversion) << c.name;
        EXPECT_EQ(plan.served, c.served) << c.name;
        EXPECT_FALSE(plan.patch) << c.name;
        EXPECT_FALSE(plan.disc) << c.name;
    }
}

TEST(ServingPlan, DVDTitles) {
    struct Case {
        bool isPAL;
        std::string profile;
    };
    // Both titles have the same 720x576 picture, so the profile name must come from isPAL and not
    // from the height.
    for (const auto& [isPAL, profile] : std::vector<Case>{{true, "MPEG_PS_PAL"}, {false, "MPEG_PS_NTSC"}}) {
        const auto title = discTitle(isPAL);
        const auto disc = discHeader(title);
        // Without ffmpeg: the raw program stream; the first track plays, so no track number.
        const auto raw = ServingPlan::make(disc, {}, fullHDTV, false, "video/dvd", 1, false);
        // Disc holds a track number only when another track than the first has to be put in front.
        EXPECT_EQ(raw.disc, (ServingPlan::Disc{title, std::nullopt}));
        EXPECT_FALSE(raw.conversion);
        EXPECT_FALSE(raw.patch);
        // The MIME type and the size of 1 passed in are ignored for a disc; the size is the sum of
        // the pieces, 1,000,000 + 48,000.
        EXPECT_EQ(raw.served,
                  (ServingPlan::Served{"video/mpeg", 1'048'000,
                                       "DLNA.ORG_PN=" + profile + ";DLNA.ORG_OP=01;DLNA.ORG_CI=0", 1800.0}));
    }

    const auto title = discTitle(true);
    const auto disc = discHeader(title);
    // This TV plays DTS, so choosing the second track needs no conversion: the raw stream is kept
    // and 0x81 says which track goes first.
    const auto chosen = ServingPlan::make(disc, selecting(title.audio[1]), {true, false}, false, "", 1, false);
    EXPECT_EQ(chosen.audio, AudioPlan::reordered(title.audio[1]));
    EXPECT_EQ(chosen.disc, (ServingPlan::Disc{title, 0x81}));

    const auto withFFmpeg = ServingPlan::make(disc, {}, fullHDTV, true, "", 1, false);
    const StreamConversion expected = StreamConversion::Disc{title, title.audio[0], false};
    EXPECT_EQ(withFFmpeg.conversion, expected);
    EXPECT_FALSE(withFFmpeg.disc);
    // The estimate is 1.1 * 1,048,000 = 1,152,800, taken down to 6,131 packets of 188 bytes. The
    // DLNA profile of the raw stream is gone, because what is sent is no longer that program
    // stream.
    EXPECT_EQ(withFFmpeg.served, (ServingPlan::Served{"video/mpeg", 1'152'628, converted, 1800.0}));

    // A title without pieces or audio still gets a plan, announcing nothing to read.
    auto empty = discTitle(false);
    empty.pieces.clear();
    empty.audio.clear();
    auto emptyHeader = discHeader(empty);
    // The size of 1 passed in must not leak through when the pieces add up to nothing.
    EXPECT_EQ(ServingPlan::make(emptyHeader, {}, fullHDTV, false, "", 1, false).served.size, 0);
    EXPECT_EQ(ServingPlan::make(emptyHeader, {}, fullHDTV, true, "", 1, false).conversion,
              StreamConversion(StreamConversion::Disc{empty, std::nullopt, false}));
}

TEST(ServingPlan, SubtitlesAreOfferedByTheSelection) {
    const MediaTrack embedded{4, MediaTrack::Kind::subtitle, "S_TEXT/UTF8", "eng", {}, 0, {}};
    struct Case {
        TrackSelection::Subtitles subtitles;
        bool hasSubtitleFile;
        bool expected;
    };
    // Automatic follows the subtitle file and Off beats it. An embedded track counts on its own,
    // even here where there is no header to look it up in.
    const std::vector<Case> cases = {
        {TrackSelection::Automatic{}, true, true},
        {TrackSelection::Automatic{}, false, false},
        {TrackSelection::Off{}, true, false},
        {embedded, false, true},
    };
    for (const auto& c : cases) {
        TrackSelection selection;
        selection.subtitles = c.subtitles;
        // The variant has no text form, so a failure is labelled with the index of its
        // alternative.
        EXPECT_EQ(
            ServingPlan::make(std::nullopt, selection, fullHDTV, true, "video/mp4", 1, c.hasSubtitleFile).hasSubtitles,
            c.expected)
            << c.subtitles.index() << c.hasSubtitleFile;
    }
}

TEST(ServingPlan, DelayQuery) {
    const double infinity = std::numeric_limits<double>::infinity();
    // The query holds whole milliseconds, and half of one goes away from zero: 0.0625 s is exactly
    // 62.5 ms and becomes 63, its negative -63. A delay of zero, or one that no 64-bit count of
    // milliseconds can hold, gives no query instead of an error.
    const std::vector<std::pair<double, std::string>> cases = {
        {0, ""},
        {-0.0, ""},
        {1.5, "?delay=1500"},
        {-0.25, "?delay=-250"},
        {0.0625, "?delay=63"},
        {-0.0625, "?delay=-63"},
        {std::nan(""), ""},
        {infinity, ""},
        {-infinity, ""},
        {1e17, ""},  // 10^20 ms does not fit
        {-9.2e15, "?delay=-9200000000000000000"},
    };
    for (const auto& [delay, expected] : cases)
        EXPECT_EQ(ServingPlan::delayQuery(delay), expected) << delay;

    // make fills in the query from the selection's delay even when, as here, there are no
    // subtitles to offer.
    TrackSelection selection;
    selection.subtitleDelay = -0.0625;
    EXPECT_EQ(ServingPlan::make(std::nullopt, selection, fullHDTV, true, "video/mp4", 1, false).subtitleQuery,
              "?delay=-63");
}
