// What the simulated TV asks a media server for and what it records of the answer.
#include <gtest/gtest.h>

#include <cstring>

#include "Platform/XmlText.h"
#include "VistagonServer/Simulator/SimulatedTelevisionXml.h"
#include "VistagonServer/Television/TelevisionError.h"
#include "tests/VistagonServer/Simulator/SimulatedTelevisionFixture.h"
#include "tests/support/ExternalTools.h"
#include "tests/support/TestSupport.h"

namespace vistagon::simulator::test {
namespace {

using namespace std::chrono_literals;

// Mostly calls the TV's fetch directly, without a Play before it, so position, size and duration
// can be set freely for each case.
class SimulatedTelevisionFetch : public SimulatedTelevisionTest {
protected:
    // A position asks for a range, and nullopt asks for the whole file without a Range header. The
    // count makes sure that one fetch leaves exactly one record, so the last record is the one
    // meant.
    SimulatedTelevision::MediaRequest fetch(const std::string& url, std::optional<double> position) {
        const auto before = television->mediaRequests().size();
        loop.await(television->fetch(url, position));
        const auto requests = television->mediaRequests();
        EXPECT_EQ(requests.size(), before + 1);
        return requests.back();
    }
    void setURI(const std::string& url, const std::string& upnpClass = "object.item.videoItem") {
        ASSERT_EQ(
            soap(*television, "SetAVTransportURI", uriArguments(url, videoMetadata(url, "0:01:40", {}, upnpClass)))
                .status,
            200);
    }
};

// A Matroska file whose Segment says it lasts `seconds` (made short by ffmpeg, its Duration rewritten).
std::string matroskaLasting(double seconds) {
    const auto file = vistagon::test::ffmpegFixture(
        "tone.mkv", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=1", "-c:a", "pcm_s16le"});
    auto bytes = vistagon::test::readFile(file);
    // Duration (0x4489), an 8-byte float of milliseconds at the default timestamp scale.
    const auto at = bytes.find(std::string("\x44\x89\x88", 3));
    EXPECT_NE(at, std::string::npos);
    if (at == std::string::npos)
        return bytes;
    const double milliseconds = seconds * 1000;
    std::uint64_t bits = 0;
    // Copies the bits of the double unchanged into an integer, where they can be shifted.
    std::memcpy(&bits, &milliseconds, sizeof bits);
    // Matroska stores numbers with the highest byte first: index 0 takes the top eight bits by a
    // shift of 56, index 7 the lowest by a shift of 0. Overwriting in place keeps the file's
    // length and every offset in it.
    for (int index = 0; index < 8; ++index)
        bytes[at + 3 + index] = static_cast<char>((bits >> (56 - 8 * index)) & 0xFF);
    return bytes;
}

TEST_F(SimulatedTelevisionFetch, AsksForTheShareOfTheFileThatMatchesThePosition) {
    startTelevision();
    media.serve("movie.mkv", {std::string(1000000, 'm')});
    const auto url = media.url("movie.mkv");
    struct Case {
        std::optional<std::int64_t> size;
        std::optional<std::int64_t> duration;
        double position;
        std::string range;
    };
    // The offset is size * position / duration, so 1000000 * 25 / 100 is 250000. A duration of 0
    // counts as 1, which keeps the division sound and gives 500000 for half a second. Without a
    // size or a duration no share can be worked out and the fetch starts at 0, as it does for a
    // negative position.
    for (const auto& [size, duration, position, range] : std::vector<Case>{
             {1000000, 100, 25, "bytes=250000-"},
             {1000000, 1, 0.5, "bytes=500000-"},
             {1000000, 0, 0.5, "bytes=500000-"},
             {std::nullopt, 100, 25, "bytes=0-"},
             {1000000, std::nullopt, 25, "bytes=0-"},
             {1000000, 100, -3, "bytes=0-"},
         }) {
        // Set anew for each case, because a fetch learns the size from its answer and would
        // otherwise carry it into the rows that need it unknown.
        television->setMedia(duration, false, size);
        EXPECT_EQ(fetch(url, position).range, range);
        EXPECT_EQ(media.received().back().range, range);
    }
    const auto sent = media.received().back();
    EXPECT_EQ(sent.userAgent, "DLNADOC/1.50 SEC_HHP_[TV] Living Room/1.0 UPnP/1.0");
    EXPECT_EQ(sent.contentFeatures, "1");
    EXPECT_EQ(fetch(url, std::nullopt).range, std::nullopt);
    EXPECT_EQ(media.received().back().range, std::nullopt);
}

TEST_F(SimulatedTelevisionFetch, RecordsTheAnswerAndReadsAtMostItsLimit) {
    startTelevision([](auto& settings) { settings.keepsMedia = 10; });
    std::string bytes(2000000, '\0');
    // A pattern of 251 bytes does not line up with blocks whose length is a power of two, so a
    // lost or repeated block would show in the comparison.
    for (std::size_t index = 0; index < bytes.size(); ++index)
        bytes[index] = static_cast<char>(index % 251);
    media.serve("movie.mkv", {bytes});
    const auto url = media.url("movie.mkv");
    const auto positioned = fetch(url, 0);
    EXPECT_EQ(positioned.url, url);
    EXPECT_EQ(positioned.status, 206);
    EXPECT_EQ(positioned.contentType, "video/x-matroska");
    EXPECT_EQ(positioned.contentRange, "bytes 0-1999999/2000000");
    EXPECT_EQ(positioned.acceptRanges, "bytes");
    EXPECT_EQ(positioned.contentFeatures, "DLNA.ORG_OP=01;DLNA.ORG_FLAGS=01700000000000000000000000000000");
    // bytes counts what was read and data holds what was kept: 262144 read, 10 kept. The size
    // comes from the Content-Range, so it is the full 2000000 although most of the file was not
    // read.
    EXPECT_EQ(positioned.bytes, 262144);
    EXPECT_EQ(positioned.data, bytes.substr(0, 10));
    EXPECT_EQ(television->mediaSize(), 2000000);
    // The limit holds for positioned fetches only; without a position the file is read to its end.
    EXPECT_EQ(fetch(url, std::nullopt).bytes, 2000000);

    // Asking to keep more than 262144 raises the limit to that number, so a million bytes are both
    // read and kept.
    startTelevision([](auto& settings) { settings.keepsMedia = 1000000; });
    const auto kept = fetch(url, 0);
    EXPECT_EQ(kept.bytes, 1000000);
    EXPECT_EQ(kept.data, bytes.substr(0, 1000000));
    // Zero keeps an empty string, while leaving the setting out keeps no data at all. The two must
    // stay distinct.
    startTelevision([](auto& settings) { settings.keepsMedia = 0; });
    EXPECT_EQ(fetch(url, 0).data, "");
    startTelevision();
    EXPECT_EQ(fetch(url, 0).data, std::nullopt);
}

TEST_F(SimulatedTelevisionFetch, LearnsTheSizeFromContentRangeOrFromTheLengthOfAWholeAnswer) {
    startTelevision();
    media.serve("ranged.mkv", {std::string(5000, 'r')});
    // The 200 makes the server answer with the whole file even when a range was asked for.
    media.serve("whole.mkv", {std::string(4000, 'w'), "video/x-matroska", 200u});
    media.serve("no-range.mkv", {std::string(3000, 'n'), "video/x-matroska", std::nullopt, false});

    // The size is forgotten before each server is tried, or a value learned from the one before
    // could pass for a new one.
    television->setMedia(100, false, std::nullopt);
    fetch(media.url("ranged.mkv"), 50);
    EXPECT_EQ(television->mediaSize(), 5000);
    // Known now: the next positioned fetch asks for the matching offset.
    EXPECT_EQ(fetch(media.url("ranged.mkv"), 50).range, "bytes=2500-");

    television->setMedia(100, false, std::nullopt);
    const auto whole = fetch(media.url("whole.mkv"), 50);
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.bytes, 4000);
    EXPECT_EQ(television->mediaSize(), 4000);

    television->setMedia(100, false, std::nullopt);
    fetch(media.url("no-range.mkv"), 0);
    EXPECT_EQ(television->mediaSize(), 3000);  // the Content-Length of the 206
    television->setMedia(100, false, std::nullopt);
    // A fetch without a position teaches nothing about the size, though its answer arrives
    // complete.
    fetch(media.url("ranged.mkv"), std::nullopt);
    EXPECT_EQ(television->mediaSize(), std::nullopt);
}

TEST_F(SimulatedTelevisionFetch, RecordsErrorsAndRefusedConnections) {
    startTelevision();
    const auto missing = fetch(media.url("missing.mkv"), 0);
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.bytes, static_cast<std::int64_t>(std::string("no such file").size()));
    EXPECT_EQ(logLines().back(), "GET /media/missing.mkv bytes=0- \u2192 404  12 bytes");

    const auto port = freePort("127.0.0.1");  // nothing listens there
    const auto refused = fetch("http://127.0.0.1:" + std::to_string(port) + "/media/x.mkv", 0);
    // A refused connection is still recorded, with status 0, no headers and no bytes, and the call
    // does not throw. It adds no log line, so the 404 above remains the only one.
    EXPECT_EQ(refused, (SimulatedTelevision::MediaRequest{"http://127.0.0.1:" + std::to_string(port) + "/media/x.mkv",
                                                          "bytes=0-", 0, std::nullopt, std::nullopt, std::nullopt,
                                                          std::nullopt, 0, std::nullopt}));
    EXPECT_EQ(logLines().size(), 1u);
}

TEST_F(SimulatedTelevisionFetch, RecognisesProgramStreamsOnlyWhenOpeningTheCurrentVideo) {
    startTelevision();
    // 00 00 01 BA is the pack start code that opens an MPEG program stream. The length is given
    // because the text starts with zero bytes and would otherwise end at the first.
    const std::string programStream = std::string("\x00\x00\x01\xBA", 4) + "rest";
    media.serve("one.mpg", {programStream, "video/mpeg"});
    media.serve("other.mpg", {programStream, "video/mpeg"});
    media.serve("tiny.mpg", {std::string("\x00\x00", 2), "video/mpeg"});
    const auto url = media.url("one.mpg");
    setURI(url);
    // The right file but no position, then a position but another file: neither counts as opening
    // the current video. Only the third fetch meets both conditions.
    fetch(url, std::nullopt);
    EXPECT_FALSE(television->opensProgramStream());
    fetch(media.url("other.mpg"), 0);
    EXPECT_FALSE(television->opensProgramStream());
    fetch(url, 0);
    EXPECT_TRUE(television->opensProgramStream());

    // Two bytes are too few to hold the four-byte start code, and the short file must simply not
    // be recognised.
    setURI(media.url("tiny.mpg"));
    fetch(media.url("tiny.mpg"), 0);
    EXPECT_FALSE(television->opensProgramStream());

    // The same bytes set as a photo. A photo is fetched without a range even when a position is
    // given, and is not looked at as a program stream.
    setURI(url, "object.item.imageItem.photo");
    fetch(url, 0);
    EXPECT_EQ(television->mediaRequests().back().range, std::nullopt);
    EXPECT_FALSE(television->opensProgramStream());
}

TEST_F(SimulatedTelevisionFetch, MeasuresAGuessedDurationFromAMatroskaHead) {
    startTelevision();
    media.serve("long.mkv", {matroskaLasting(5399.5)});
    const auto mp4 = vistagon::test::ffmpegFixture(
        "tone.mp4", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=1", "-c:a", "aac"});
    media.serve("tone.mp4", {vistagon::test::readFile(mp4), "video/mp4"});

    // Starts from a guessed hour. The MP4 leaves the guess alone; the Matroska file then replaces
    // it, 5399.5 seconds rounded to 5400, and the duration no longer counts as guessed.
    television->setMedia(3600, true, std::nullopt);
    fetch(media.url("tone.mp4"), 0);
    EXPECT_EQ(television->duration(), 3600);
    EXPECT_TRUE(television->durationGuessed());
    fetch(media.url("long.mkv"), 0);
    EXPECT_EQ(television->duration(), 5400);
    EXPECT_FALSE(television->durationGuessed());

    // Not while the duration is known.
    television->setMedia(100, false, std::nullopt);
    fetch(media.url("long.mkv"), 0);
    EXPECT_EQ(television->duration(), 100);
}

TEST_F(SimulatedTelevisionFetch, BrowsesAContentDirectoryAndPlaysFromTheMenu) {
    startTelevision();
    // Each entry tests a reading rule. Item 2 has spaces around its address, among them U+00A0 and
    // U+3000, which must be trimmed, and a second res that must be ignored. Item 3 has no title
    // and no usable address, so it stays with an empty title and no media. The entry without an id
    // is dropped.
    const std::string didl = "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
                             "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
                             "<container id=\"1\" parentID=\"0\"><dc:title>Shows</dc:title></container>"
                             "<item id=\"2\" parentID=\"0\"><dc:title>A &amp; B</dc:title><res>\n\u00A0 "
                             + media.url("menu.mkv")
                             + "\u3000\n</res><res>http://other/</res></item>"
                               "<item id=\"3\" parentID=\"0\"><res>not a url at all</res></item>"
                               "<item parentID=\"0\"><dc:title>no id</dc:title></item></DIDL-Lite>";
    const auto answer = [](const std::string& result) {
        return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
               "<u:BrowseResponse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\"><Result>"
               + result + "</Result><NumberReturned>3</NumberReturned></u:BrowseResponse></s:Body></s:Envelope>";
    };
    // media.url("") ends in /media/, and taking that off leaves the server's root, which browse
    // expects.
    const auto base = media.url("").substr(0, media.url("").size() - std::string("/media/").size());
    // The listing travels as text inside Result and so is escaped once more. The title is
    // unescaped twice on its way back to "A & B".
    media.answerBrowse(200, answer(xmlEscaped(didl)));
    // The ampersand in the id has to be escaped in the request body, while the recorded action
    // shows it as given.
    const auto entries = loop.await(television->browse(base, "0&1"));
    EXPECT_EQ(entries,
              (std::vector<SimulatedTelevision::LibraryEntry>{
                  {"1", "Shows", std::nullopt}, {"2", "A & B", media.url("menu.mkv")}, {"3", "", std::nullopt}}));
    EXPECT_NE(media.lastBrowseBody().find("<ObjectID>0&amp;1</ObjectID>"), std::string::npos);
    EXPECT_EQ(television->actions(), (std::vector<std::string>{"Browse 0&1"}));

    // A good body with status 500, an unreadable envelope, an empty Result and a Result that is
    // not XML all end in the same error.
    for (const auto& [status, body] : std::vector<std::pair<unsigned, std::string>>{
             {500, answer(xmlEscaped(didl))}, {200, "not xml"}, {200, answer("")}, {200, answer("not xml")}}) {
        media.answerBrowse(status, body);
        try {
            loop.await(television->browse(base + "/", "0"));
            ADD_FAILURE() << body;
        } catch (const TelevisionError& error) {
            EXPECT_EQ(error, TelevisionError::rejected("Browse"));
        }
    }
    // Still only the first browse: one that fails is not recorded.
    EXPECT_EQ(television->actions().size(), 1u);

    media.serve("movie.mkv", {std::string(5000, 'm')});
    media.serve("menu.mkv", {std::string(5000, 'n')});
    // A photo is current so that its rule of fetching without a range would show if it leaked into
    // the menu. The menu's video is asked for with bytes=0- all the same.
    setURI(media.url("movie.mkv"), "object.item.imageItem.photo");
    loop.await(television->menuPlay(*entries[1].media));
    const auto request = television->mediaRequests().back();
    EXPECT_EQ(request.url, media.url("menu.mkv"));
    EXPECT_EQ(request.range, "bytes=0-");
    // Playing from the menu leaves the address set by the control point and the STOPPED state as
    // they were, but clears the duration and the size, which belonged to the other media.
    EXPECT_EQ(television->currentURI(), media.url("movie.mkv"));
    EXPECT_EQ(television->duration(), std::nullopt);
    EXPECT_EQ(television->mediaSize(), std::nullopt);
    EXPECT_EQ(television->actions().back(), "Menu play");
    EXPECT_EQ(television->transportState(), "STOPPED");
}

}  // namespace
}  // namespace vistagon::simulator::test
