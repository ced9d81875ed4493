/*
 * Checks how a DVD title, a list of byte ranges in several files, is read and sent on as one
 * continuous stream. The same title positions serve the random-access Reader, the feeds into a
 * pipe or a callback, and the range writer for clients. Other tests cover the ffmpeg arguments for
 * remuxing, the size estimate, and keepAudio, which overwrites unwanted audio packets in place so
 * that no position moves. The files hold a pattern that depends on position, so bytes from a wrong
 * place show up in the comparisons.
 */
#include "VistagonServer/Conversion/DVDTitleStream.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include <boost/asio/io_context.hpp>

#include "Platform/BrokenPipe.h"
#include "VistagonServer/Media/StreamConversion.h"
#include "tests/VistagonServer/Media/DVDTestBuilders.h"
#include "tests/fakes/RecordingBodyWriter.h"
#include "tests/support/AsyncTestSupport.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

/// Bytes that tell their own position: byte i of file n is (i * 7 + n) mod 251.
std::string patterned(std::size_t size, int seed) {
    std::string bytes(size, '\0');
    // The pattern repeats every 251 bytes, which divides neither a 2048-byte pack nor a 1 MiB
    // block. Data that is off by one pack therefore differs: 2048 mod 251 is 40.
    for (std::size_t index = 0; index < size; ++index)
        bytes[index] = static_cast<char>((index * 7 + static_cast<std::size_t>(seed)) % 251);
    return bytes;
}

/// A title of three pieces: 1000 bytes of file A from 100, 500 bytes of file B from 0, 700 bytes of file A from 3000.
struct ThreePieceTitle {
    test::TemporaryFolder folder;
    std::string a = patterned(5000, 1);
    std::string b = patterned(600, 2);
    DVDVideo::Title title;

    ThreePieceTitle() {
        test::writeFile(folder / "A.VOB", a);
        test::writeFile(folder / "B.VOB", b);
        // Each piece has its file, the offset in that file, its length and its start in the title.
        // The starts must add up without gaps: 0, 1000, 1500, for 2200 bytes in all. B.VOB has 100
        // bytes more than its piece, so reading too far would be noticed.
        title.pieces = {
            {folder / "A.VOB", 100, 1000, 0}, {folder / "B.VOB", 0, 500, 1000}, {folder / "A.VOB", 3000, 700, 1500}};
    }
    // The expected title, cut from the strings in memory and not through the code under test.
    std::string stream() const { return a.substr(100, 1000) + b.substr(0, 500) + a.substr(3000, 700); }
};

std::string text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(DVDTitleStreamTests, ReaderCrossesPiecesAndFiles) {
    ThreePieceTitle fixture;
    DVDTitleStream::Reader reader(fixture.title);
    const auto expected = fixture.stream();
    EXPECT_EQ(text(reader.read(990, 100)), expected.substr(990, 100));    // 10 of piece 1, 90 of piece 2
    EXPECT_EQ(text(reader.read(1490, 100)), expected.substr(1490, 100));  // back into file A elsewhere
    EXPECT_EQ(text(reader.read(0, 10000)), expected);
    EXPECT_EQ(text(reader.read(2150, 100)), expected.substr(2150));
    // Positions at the end, beyond it or below zero give an empty result and no exception. A read
    // that begins inside the title is cut at its end.
    EXPECT_TRUE(reader.read(2200, 100).empty());
    EXPECT_TRUE(reader.read(5000, 100).empty());
    EXPECT_TRUE(reader.read(-1, 100).empty());
    reader.close();
    EXPECT_EQ(text(reader.read(0, 5)), expected.substr(0, 5));  // reopens after close
}

TEST(DVDTitleStreamTests, ReaderErrorsAndShrunkenFiles) {
    ThreePieceTitle fixture;
    DVDVideo::Title missing = fixture.title;
    // The missing piece covers title positions 1000 to 1499. The reads below go around it, into it
    // and across its start.
    missing.pieces[1].url = fixture.folder / "GONE.VOB";
    DVDTitleStream::Reader reader(missing);
    EXPECT_TRUE(reader.read(1200, 0).empty());  // count 0 opens nothing
    // Ends exactly before the missing piece, so its file must not be opened yet.
    EXPECT_EQ(reader.read(0, 1000).size(), 1000u);
    // The first 100 bytes could be read, but the call throws and does not return a part.
    EXPECT_THROW(reader.read(900, 200), DVDFileError);
    // Written out by hand because EXPECT_THROW would not let the message be checked for the file
    // name.
    try {
        reader.read(1000, 1);
        ADD_FAILURE() << "reading the missing piece threw nothing";
    } catch (const DVDFileError& error) {
        EXPECT_NE(std::string(error.what()).find("GONE.VOB"), std::string::npos);
    }

    fs::resize_file(fixture.folder / "B.VOB", 200);
    DVDTitleStream::Reader shrunk(fixture.title);
    // 100 bytes of A and the 200 left in B make 300. Going on with the third piece would put its
    // bytes at the wrong title positions.
    EXPECT_EQ(text(shrunk.read(900, 1000)), fixture.stream().substr(900, 300));  // the read ends at the short file
}

TEST(DVDTitleStreamTests, FeedWritesTheRestOfTheTitleAndStopsWhenTheReaderGoes) {
    // Without this, the write into the closed pipe further down would end the whole test process
    // with SIGPIPE.
    ignoreBrokenPipeSignal();
    test::TemporaryFolder folder;
    const auto contents = patterned(5 * (1 << 19), 3);  // 2.5 MiB
    test::writeFile(folder / "V.VOB", contents);
    DVDVideo::Title title;
    title.pieces = {{folder / "V.VOB", 0, static_cast<std::int64_t>(contents.size()), 0}};

    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    std::string received;
    // A pipe holds far less than 2.5 MiB, so someone has to read while feed writes, or feed would
    // block for good.
    std::thread reader([&] {
        char buffer[65536];
        for (ssize_t count; (count = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
            received.append(buffer, static_cast<std::size_t>(count));
    });
    // feed leaves the descriptor open. Closing it afterwards is what makes the thread's read
    // return 0, so the close must come before the join.
    DVDTitleStream::feed(title, 12345, pipe[1]);
    ::close(pipe[1]);
    // Only after the join may received be read here without a data race.
    reader.join();
    ::close(pipe[0]);
    EXPECT_TRUE(received == contents.substr(12345));

    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    ::close(pipe[0]);
    DVDTitleStream::feed(title, 0, pipe[1]);  // returns after the first failed write
    ::close(pipe[1]);
    // With no pieces there is nothing to write, so the call must return even with an invalid
    // descriptor.
    DVDTitleStream::feed(DVDVideo::Title{}, 0, -1);
}

TEST(DVDTitleStreamTests, AsyncFeedAwaitsEachBlockAndStopsWhenRefused) {
    test::TemporaryFolder folder;
    const auto contents = patterned(5 * (1 << 19), 6);  // 2.5 MiB
    test::writeFile(folder / "V.VOB", contents);
    DVDVideo::Title title;
    title.pieces = {{folder / "V.VOB", 0, static_cast<std::int64_t>(contents.size()), 0}};

    // 99 is more than the number of blocks, so that round runs to the end. 0 refuses the first
    // block.
    for (const std::size_t refuseAt : {std::size_t{99}, std::size_t{0}}) {
        boost::asio::io_context context;
        std::vector<std::string> blocks;
        test::runAwaitable(context,
                           DVDTitleStream::feed(title, 0, [&](std::string_view block) -> boost::asio::awaitable<bool> {
                               // Copies the block, since it is compared only after the feed has
                               // finished.
                               blocks.emplace_back(block);
                               // The block is already counted: with refuseAt 0 the first call
                               // compares 1 <= 0 and refuses.
                               co_return blocks.size() <= refuseAt;
                           }));
        if (refuseAt == 0) {
            EXPECT_EQ(blocks.size(), 1u);
        } else {
            // 2.5 MiB arrives as two blocks of 1 MiB and one of half that size.
            ASSERT_EQ(blocks.size(), 3u);
            EXPECT_EQ(blocks[0].size(), 1u << 20);
            EXPECT_EQ(blocks[2].size(), 1u << 19);
            EXPECT_TRUE(blocks[0] + blocks[1] + blocks[2] == contents);
        }
    }
}

TEST(DVDTitleStreamTests, RemuxArguments) {
    const std::vector<std::string> head = {"-v",      "error", "-fflags", "+genpts", "-protocol_whitelist",
                                           "pipe",    "-f",    "mpeg",    "-i",      "pipe:0",
                                           "-copyts", "-map",  "0:v:0"};
    const auto with = [&](std::vector<std::string> tail) {
        auto all = head;
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    MediaTrack ac3{0x81, MediaTrack::Kind::audio, "A_AC3", "eng", std::nullopt, 1, 6};
    // The flag chooses between encoding to AC-3, with a bit rate, and copying the audio as it is.
    EXPECT_EQ(DVDTitleStream::arguments(ac3, true),
              with({"-map", "0:i:0x81", "-c:v", "copy", "-c:a", "ac3", "-b:a", "448k", "-f", "mpegts", "pipe:1"}));
    EXPECT_EQ(DVDTitleStream::arguments(ac3, false),
              with({"-map", "0:i:0x81", "-c:v", "copy", "-c:a", "copy", "-f", "mpegts", "pipe:1"}));
    ac3.channels = 2;
    // Entry 7 of the tail is the value after -b:a. Stereo gets 224k, and so does a track with an
    // unknown channel count.
    EXPECT_EQ(DVDTitleStream::arguments(ac3, true).at(head.size() + 7), "224k");
    ac3.channels.reset();
    EXPECT_EQ(DVDTitleStream::arguments(ac3, true).at(head.size() + 7), "224k");
    const MediaTrack mpeg{0xC1, MediaTrack::Kind::audio, "A_MPEG/L2", std::nullopt, std::nullopt, 0, 2};
    // ffmpeg names MPEG audio in a program stream by its whole start code, so 0xC1 becomes 0x1c1.
    // Tracks in the private stream go by their substream number alone, as 0x81 does above.
    EXPECT_EQ(DVDTitleStream::arguments(mpeg, false).at(head.size() + 1), "0:i:0x1c1");
    // Eight-channel LPCM is mixed down to the 5.1 that AC-3 carries.
    const MediaTrack lpcm{0xA0, MediaTrack::Kind::audio, "A_PCM/INT/BIG", std::nullopt, std::nullopt, 0, 8};
    EXPECT_EQ(DVDTitleStream::arguments(lpcm, true), with({"-map", "0:i:0xa0", "-c:v", "copy", "-c:a", "ac3", "-b:a",
                                                           "448k", "-ac", "6", "-f", "mpegts", "pipe:1"}));
    // With no track there is no -map for audio, yet the encoder options stay, with the stereo
    // rate.
    EXPECT_EQ(DVDTitleStream::arguments(std::nullopt, true),
              with({"-c:v", "copy", "-c:a", "ac3", "-b:a", "224k", "-f", "mpegts", "pipe:1"}));
}

TEST(DVDTitleStreamTests, EstimatedSizeIsWholeTransportPackets) {
    DVDVideo::Title title;
    const auto estimate = [&] {
        // The conversion is built anew on each call, so it sees the pieces that are set between
        // the two checks.
        return StreamConversion(StreamConversion::Disc{title, std::nullopt, false}).estimatedSize(0);
    };
    EXPECT_EQ(estimate(), 0);
    title.pieces = {{"A", 0, 1'000'000, 0}};
    // 1'099'988 is 5851 packets of 188 bytes, the largest whole number of packets within
    // 1'100'000, which is the title plus ten per cent. No file "A" is made here: the lengths are
    // enough.
    EXPECT_EQ(estimate(), 1'099'988);
}

// MARK: Keeping one audio track

/// A 2048-byte MPEG-2 pack holding the given packets (stream identifier, substream or -1, payload length) and
/// a padding packet for the rest.
Bytes pack(const std::vector<std::tuple<std::uint8_t, int, std::size_t>>& packets) {
    // The low three bits of byte 13 give the stuffing length, here 2, so the first packet starts
    // at 14 + 2 = 16.
    Bytes bytes = {0x00, 0x00, 0x01, 0xBA, 0x44, 0, 0, 0, 0, 0, 0, 0, 0, 0xF8 | 2, 0xFF, 0xFF};
    for (const auto& [stream, substream, length] : packets) {
        const std::size_t header = stream == 0xBD ? 3 + 5 : 0;  // flags, header length, a 5-byte timestamp
        Bytes packet = {0x00, 0x00, 0x01, stream};
        // The length field counts what follows it: for substream 0x80 with 200 bytes that is 8 + 1
        // + 200 = 209, and the whole packet takes 215.
        test::putBE(packet, 4, header + (substream >= 0 ? 1 : 0) + length, 2);
        if (stream == 0xBD) {
            // The third byte says that 5 bytes of header data follow, so the substream number
            // comes at offset 6 + 3 + 5 = 14 of the packet.
            packet.insert(packet.end(), {0x81, 0x80, 5, 0x21, 0, 1, 0, 1});
            if (substream >= 0)
                packet.push_back(static_cast<std::uint8_t>(substream));
        }
        for (std::size_t index = 0; index < length; ++index)
            packet.push_back(static_cast<std::uint8_t>(index));
        bytes.insert(bytes.end(), packet.begin(), packet.end());
    }
    // The 6 is the padding packet's own header. The given packets must leave at least that much
    // room, or this unsigned subtraction wraps around.
    const std::size_t rest = 2048 - bytes.size() - 6;
    Bytes padding = {0x00, 0x00, 0x01, 0xBE};
    test::putBE(padding, 4, rest, 2);
    padding.resize(6 + rest, 0xFF);
    bytes.insert(bytes.end(), padding.begin(), padding.end());
    return bytes;
}

/// The packets of a pack as (stream identifier, first payload byte after the header data).
bool isPadded(const Bytes& bytes, std::size_t start, std::size_t end) {
    // True if the packet at start has the padding identifier and each byte from its seventh up to
    // end, which is not included, is 0xFF.
    if (bytes[start + 3] != 0xBE)
        return false;
    for (std::size_t index = start + 6; index < end; ++index) {
        if (bytes[index] != 0xFF)
            return false;
    }
    return true;
}

TEST(DVDTitleStreamTests, OtherAudioPacketsBecomePaddingOfTheSameLength) {
    // Video, AC-3 0x80, AC-3 0x81, subpicture 0x20, MPEG audio 0xC1.
    const auto original =
        pack({{0xE0, -1, 100}, {0xBD, 0x80, 200}, {0xBD, 0x81, 200}, {0xBD, 0x20, 50}, {0xC1, -1, 80}});
    // The offsets come to 16, 122, 337, 552, 617 and 703. Each packet adds its 6 header bytes, and
    // those in the private stream 9 more for header data and substream number.
    const std::size_t video = 16, first = video + 106, second = first + 6 + 8 + 1 + 200, subpicture = second + 215,
                      mpeg = subpicture + 6 + 8 + 1 + 50, end = mpeg + 86;

    auto kept81 = original;
    DVDTitleStream::keepAudio(kept81, 0x81);
    EXPECT_TRUE(isPadded(kept81, first, second));
    EXPECT_TRUE(isPadded(kept81, mpeg, end));
    // These three comparisons cover the pack around the two padded packets: header and video, the
    // kept AC-3 with the subpicture, and the padding at the end.
    EXPECT_TRUE(std::equal(kept81.begin(), kept81.begin() + first, original.begin()));
    EXPECT_TRUE(std::equal(kept81.begin() + second, kept81.begin() + mpeg, original.begin() + second));
    EXPECT_TRUE(std::equal(kept81.begin() + end, kept81.end(), original.begin() + end));

    auto keptC0 = original;
    DVDTitleStream::keepAudio(keptC0, 0xC0);
    EXPECT_TRUE(isPadded(keptC0, first, second));
    EXPECT_TRUE(isPadded(keptC0, second, subpicture));
    EXPECT_TRUE(isPadded(keptC0, mpeg, end));
    // The subpicture shares stream 0xBD with AC-3, so the choice has to look at the substream
    // number and not only at the stream.
    EXPECT_FALSE(isPadded(keptC0, subpicture, mpeg));
}

TEST(DVDTitleStreamTests, MalformedPacksAreLeftAloneAndLaterPacksStillFiltered) {
    const auto good = pack({{0xBD, 0x80, 300}});
    Bytes chunk;
    auto notAPack = good;
    notAPack[3] = 0xBB;
    auto badPacket = good;
    badPacket[16 + 2] = 0x02;  // no start code prefix
    auto overlong = good;
    test::putBE(overlong, 16 + 4, 3000, 2);  // ends beyond the pack
    // The good pack comes last, which shows that filtering picks up again at the next multiple of
    // 2048 after each bad one.
    for (const Bytes* part : std::initializer_list<const Bytes*>{&notAPack, &badPacket, &overlong, &good})
        chunk.insert(chunk.end(), part->begin(), part->end());
    chunk.insert(chunk.end(), good.begin(), good.begin() + 1000);  // a trailing part of a pack
    const auto before = chunk;
    DVDTitleStream::keepAudio(chunk, 0x81);
    EXPECT_TRUE(std::equal(chunk.begin(), chunk.begin() + 3 * 2048, before.begin()));
    // The packet is 6 + 9 + 300 = 315 bytes long and starts at 16 in the fourth pack.
    EXPECT_TRUE(isPadded(chunk, 3 * 2048 + 16, 3 * 2048 + 16 + 6 + 9 + 300));
    // The audio packet in this tail is complete, ending at byte 331, but it stays as it was
    // because the pack around it is cut.
    EXPECT_TRUE(std::equal(chunk.begin() + 4 * 2048, chunk.end(), before.begin() + 4 * 2048));

    // An MPEG-1 pack header puts the first packet at 12.
    Bytes mpeg1 = {0x00, 0x00, 0x01, 0xBA, 0x21, 0, 1, 0, 1, 0x80, 0, 1, 0x00, 0x00, 0x01, 0xC1};
    // The length field ends at 18, so 2048 - 18 makes the packet reach exactly to the end of the
    // pack. The 0x11 filling shows whether it was overwritten.
    test::putBE(mpeg1, 16, 2048 - 18, 2);
    mpeg1.resize(2048, 0x11);
    DVDTitleStream::keepAudio(mpeg1, 0xC0);
    EXPECT_TRUE(isPadded(mpeg1, 12, 2048));
}

// MARK: Direct range stream

struct RangeResult {
    std::vector<std::string> chunks;
    int completions = 0;
    std::exception_ptr error;
};

RangeResult streamRange(const DVDVideo::Title& title, std::int64_t lower, std::int64_t upper,
                        std::optional<std::size_t> failAtWrite = std::nullopt) {
    boost::asio::io_context context;
    test::RecordingBodyWriter body;
    body.failAtWrite = failAtWrite;
    RangeResult result;
    // The exception is kept and not passed on, so a test can look at the error, the chunks sent
    // before it and the number of completions together.
    try {
        test::runAwaitable(
            context, DVDTitleStream::write(title, lower, upper, std::nullopt, body, [&] { ++result.completions; }));
    } catch (...) {
        result.error = std::current_exception();
    }
    result.chunks = body.chunks;
    return result;
}

TEST(DVDTitleStreamTests, RangesStartAtTheirPackAndSendExactlyTheirBytes) {
    test::TemporaryFolder folder;
    const auto contents = patterned(5 << 20, 4);
    test::writeFile(folder / "V.VOB", contents);
    DVDVideo::Title title;
    title.pieces = {{folder / "V.VOB", 0, 5 << 20, 0}};

    // The upper end is included, so this asks for 1000 bytes. Position 3000 lies in the pack that
    // starts at 2048, and the 952 bytes before it must not be sent.
    auto result = streamRange(title, 3000, 3999);
    EXPECT_FALSE(result.error);
    ASSERT_EQ(result.chunks.size(), 1u);
    EXPECT_EQ(result.chunks[0], contents.substr(3000, 1000));
    EXPECT_EQ(result.completions, 1);

    result = streamRange(title, 0, (5 << 20) - 1);
    EXPECT_FALSE(result.error);
    ASSERT_EQ(result.chunks.size(), 5u);
    std::string whole;
    for (const auto& chunk : result.chunks) {
        EXPECT_EQ(chunk.size(), 1u << 20);
        whole += chunk;
    }
    EXPECT_TRUE(whole == contents);  // not EXPECT_EQ: a failure would print 5 MiB
    EXPECT_EQ(result.completions, 1);

    result = streamRange(title, 1 << 20, (1 << 20) + 2048);  // two packs' worth plus one byte
    EXPECT_FALSE(result.error);
    ASSERT_EQ(result.chunks.size(), 1u);
    EXPECT_TRUE(result.chunks[0] == contents.substr(1 << 20, 2049));

    result = streamRange(title, 5000, 4000);  // upper below the pack start: nothing
    EXPECT_FALSE(result.error);
    EXPECT_TRUE(result.chunks.empty());
    EXPECT_EQ(result.completions, 1);
}

TEST(DVDTitleStreamTests, FailuresStillCompleteOnce) {
    test::TemporaryFolder folder;
    test::writeFile(folder / "V.VOB", patterned(3 << 20, 5));
    DVDVideo::Title title;
    title.pieces = {{folder / "V.VOB", 0, 3 << 20, 0}};

    // Writes count from 0, so failing at 1 lets one chunk through. The error must reach the
    // caller, and the completion must still run exactly once.
    auto result = streamRange(title, 0, (3 << 20) - 1, 1);  // the client hangs up at the second chunk
    EXPECT_EQ(result.chunks.size(), 1u);
    EXPECT_EQ(result.completions, 1);
    ASSERT_TRUE(result.error);
    EXPECT_THROW(std::rethrow_exception(result.error), std::system_error);

    title.pieces[0].url = folder / "GONE.VOB";
    result = streamRange(title, 0, 100);
    EXPECT_EQ(result.completions, 1);
    ASSERT_TRUE(result.error);
    EXPECT_THROW(std::rethrow_exception(result.error), DVDFileError);

    title.pieces[0].url = folder / "V.VOB";
    // The title still promises 3 MiB. The 1000 bytes that are left go out as one short chunk,
    // without an error.
    fs::resize_file(folder / "V.VOB", 1000);  // shrank after parsing: ends quietly
    result = streamRange(title, 0, (3 << 20) - 1);
    EXPECT_FALSE(result.error);
    EXPECT_EQ(result.completions, 1);
    ASSERT_EQ(result.chunks.size(), 1u);
    EXPECT_EQ(result.chunks[0].size(), 1000u);
    result = streamRange(title, 5000, 6000);  // nothing of the range is left
    EXPECT_FALSE(result.error);
    EXPECT_TRUE(result.chunks.empty());
}

}  // namespace
}  // namespace vistagon
