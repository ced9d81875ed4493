/*
 * Checks the parser on packets built in memory, both as a whole and stage by stage. Bytes are
 * aligned on sync bytes and split into packets, sections are assembled from one PID's packets, and
 * the association table leads to the program map, whose entries become tracks. The duration comes
 * separately from the clock values on the PID the map names. Most whole-parser tests use the two
 * helpers below, while the stage tests feed damaged bytes straight to the function concerned.
 */
#include "VistagonServer/Media/TransportStreamTracks.h"

#include <gtest/gtest.h>

#include "tests/VistagonServer/Media/TransportStreamPackets.h"

namespace vistagon {
namespace {

using namespace test::ts;
using namespace std::string_literals;
namespace TS = TransportStreamTracks;

// The language descriptor holds three letters and a type byte. That byte is zero here, so the s
// suffix is needed to keep it in the string.
const ByteString eng = descriptor(0x0A, "eng\0"s);
const ByteString ac3Descriptor = descriptor(0x6A, "\0"s);

// PAT on PID 0, PMT on 0x1000, PCR on 0x100.
ByteString programStream(const std::vector<Stream>& streams, std::uint16_t pcrPID = 0x100) {
    // Contains no clock packet, so a test that expects a duration has to append its own.
    return sectionPackets(0, associationSection({{1, 0x1000}}))
           + sectionPackets(0x1000, programMapSection(pcrPID, streams));
}

// Passes one buffer as both head and tail, as for a file short enough to be read whole.
std::optional<MediaTracks> parseOnce(const ByteString& stream) {
    const auto data = bytes(stream);
    return TS::parse(data, data);
}

TEST(TransportStreamTracksTest, NamesCodecsByStreamTypeAndDescriptors) {
    struct Case {
        std::uint8_t streamType;
        std::vector<std::uint8_t> tags;
        std::optional<std::string> registration;
        std::optional<TS::StreamCodec> codec;
    };
    using Kind = MediaTrack::Kind;
    // For type 0x06 the descriptors decide, and several cases fix the precedence: tag 0x6A beats
    // an EAC3 registration, 0x7B beats 0x59, and 0x59 beats 0x56. Registrations are matched by
    // exact case. HEVC as a registration counts for type 0x90 but not for 0x06.
    const std::vector<Case> cases = {
        {0x01, {}, {}, TS::StreamCodec{Kind::video, "V_MPEG1"}},
        {0x02, {}, {}, TS::StreamCodec{Kind::video, "V_MPEG2"}},
        {0x04, {}, {}, TS::StreamCodec{Kind::audio, "A_MPEG/L2"}},
        {0x0F, {}, {}, TS::StreamCodec{Kind::audio, "A_AAC"}},
        {0x11, {}, {}, TS::StreamCodec{Kind::audio, "A_AAC"}},
        {0x10, {}, {}, TS::StreamCodec{Kind::video, "V_MPEG4/ISO/ASP"}},
        {0x1B, {}, {}, TS::StreamCodec{Kind::video, "V_MPEG4/ISO/AVC"}},
        {0x24, {}, {}, TS::StreamCodec{Kind::video, "V_MPEGH/ISO/HEVC"}},
        {0x81, {}, {}, TS::StreamCodec{Kind::audio, "A_AC3"}},
        {0x87, {}, {}, TS::StreamCodec{Kind::audio, "A_EAC3"}},
        {0x06, {0x0A, 0x6A}, "EAC3", TS::StreamCodec{Kind::audio, "A_AC3"}},
        {0x06, {}, "AC-3", TS::StreamCodec{Kind::audio, "A_AC3"}},
        {0x06, {}, "EAC3", TS::StreamCodec{Kind::audio, "A_EAC3"}},
        {0x06, {0x7A}, {}, TS::StreamCodec{Kind::audio, "A_EAC3"}},
        {0x06, {0x59, 0x7B}, {}, TS::StreamCodec{Kind::audio, "A_DTS"}},
        {0x06, {0x7C}, {}, TS::StreamCodec{Kind::audio, "A_AAC"}},
        {0x06, {0x56, 0x59}, {}, TS::StreamCodec{Kind::subtitle, "S_DVBSUB"}},
        {0x06, {0x56}, {}, TS::StreamCodec{Kind::subtitle, "S_TELETEXT"}},
        {0x06, {}, "HEVC", std::nullopt},
        {0x06, {}, "ac-3", std::nullopt},
        {0x06, {}, {}, std::nullopt},
        {0x90, {}, "HEVC", TS::StreamCodec{Kind::video, "V_MPEGH/ISO/HEVC"}},
        {0x86, {}, {}, std::nullopt},  // SCTE-35 cues
        {0x00, {}, {}, std::nullopt},
    };
    // The cast prints the type as a number; a uint8_t would be printed as a character.
    for (const auto& [streamType, tags, registration, codec] : cases)
        EXPECT_EQ(TS::codec(streamType, tags, registration), codec) << int(streamType);
}

TEST(TransportStreamTracksTest, ReadsTracksLanguagesAndOrdinalsOfTheProgramMap) {
    // Each entry tests one rule: upper-case codes are lowered, "und" gives way to a later
    // language, a subtitle descriptor supplies its own language, and "e1g" is passed over because
    // it is not all letters.
    const auto header = parseOnce(programStream({
        {0x1B, 0x100, eng},
        {0x0F, 0x101, descriptor(0x0A, "ENG\0"s)},
        {0x86, 0x102, {}},
        {0x81, 0x103, descriptor(0x0A, "und\0"s) + descriptor(0x0A, "fre\0"s)},
        {0x06, 0x104, descriptor(0x59, "deu\x10\0\1\0\1"s)},
        {0x06, 0x105, descriptor(0x0A, "e1g\0"s) + descriptor(0x05, "AC-3") + descriptor(0x0A, "spa\0"s)},
    }));
    ASSERT_TRUE(header);
    using Kind = MediaTrack::Kind;
    // The unrecognised type 0x86 leaves no track and uses up no ordinal, so the audio tracks count
    // 0, 1, 2 across the gap.
    const std::vector<MediaTrack> expected = {
        {0x100, Kind::video, "V_MPEG4/ISO/AVC", std::nullopt, std::nullopt, 0, std::nullopt},
        {0x101, Kind::audio, "A_AAC", "eng", std::nullopt, 0, std::nullopt},
        {0x103, Kind::audio, "A_AC3", "fre", std::nullopt, 1, std::nullopt},
        {0x104, Kind::subtitle, "S_DVBSUB", "deu", std::nullopt, 0, std::nullopt},
        {0x105, Kind::audio, "A_AC3", "spa", std::nullopt, 2, std::nullopt},
    };
    EXPECT_EQ(header->tracks, expected);
    EXPECT_EQ(header->duration, std::nullopt);
    EXPECT_EQ(header->videoFormat, std::nullopt);
    EXPECT_FALSE(header->canReorderAudio());
}

TEST(TransportStreamTracksTest, SummarisesDescriptorsUpToTheFirstBrokenOne) {
    // "HEV" is too short for a registration, and of the two that are long enough the later wins,
    // cut to four bytes. The final descriptor claims 9 bytes but has 3, so reading stops there and
    // its tag is not listed. Its literal is split because \x09 would otherwise take the "e" as
    // another hex digit.
    const auto data = bytes(descriptor(0x05, "HEV") + descriptor(0x05, "HEVC") + descriptor(0x05, "EAC3xx")
                            + descriptor(0x56, "de") + descriptor(0x52, "\1")
                            + "\x0A\x09"
                              "eng");
    const auto summary = TS::descriptors(data, 0, data.size());
    EXPECT_EQ(summary.tags, (std::vector<std::uint8_t>{0x05, 0x05, 0x05, 0x56, 0x52}));
    EXPECT_EQ(summary.registration, "EAC3");
    EXPECT_EQ(summary.language, std::nullopt);
    // A start beyond the end gives an empty summary.
    EXPECT_TRUE(TS::descriptors(data, 5, 3).tags.empty());
}

TEST(TransportStreamTracksTest, GivesNoHeaderWithoutAudioOrVideo) {
    // This stream is recognised as a subtitle track elsewhere, but subtitles alone are not enough
    // for a header.
    EXPECT_FALSE(parseOnce(programStream({{0x06, 0x104, descriptor(0x59, "deu\x10\0\1\0\1"s)}})));
    EXPECT_FALSE(parseOnce(programStream({{0x86, 0x104, {}}})));
    EXPECT_FALSE(parseOnce(programStream({})));
    EXPECT_FALSE(parseOnce(""));
    EXPECT_FALSE(parseOnce(ByteString(188 * 10, '\0')));
    // A program map that is never sent.
    EXPECT_FALSE(parseOnce(sectionPackets(0, associationSection({{1, 0x1000}})) + clockPacket(0x100, 1)));
}

TEST(TransportStreamTracksTest, FollowsTheFirstProgramAfterTheNetworkPID) {
    // Program number 0 announces the network PID and is skipped. Program 7 is then chosen by its
    // place in the association table, although program 8's map arrives earlier in the stream and
    // has the lower PID.
    const ByteString stream = sectionPackets(0, associationSection({{0, 0x10}, {7, 0x1001}, {8, 0x1000}}))
                              + sectionPackets(0x1000, programMapSection(0x100, {{0x02, 0x100, {}}}))
                              + sectionPackets(0x1001, programMapSection(0x200, {{0x1B, 0x200, {}}}));
    const auto header = parseOnce(stream);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->tracks.at(0).codec, "V_MPEG4/ISO/AVC");
    // With only the network entry there is no program to follow, even though a well-formed program
    // map lies on that PID.
    EXPECT_FALSE(parseOnce(sectionPackets(0, associationSection({{0, 0x10}}))
                           + sectionPackets(0x10, programMapSection(0x100, {{0x02, 0x100, {}}}))));
}

TEST(TransportStreamTracksTest, MeasuresTheDurationFromTheProgramClock) {
    constexpr std::uint64_t wrap = std::uint64_t{1} << 33;
    const auto stream = [](std::uint16_t pcrPID) { return programStream({{0x1B, 0x100, {}}}, pcrPID); };
    // Reports a missing header as a failure, so the cases below that expect no duration cannot
    // pass merely because parsing failed. EXPECT is used because ASSERT cannot return from a
    // lambda that yields a value.
    const auto duration = [](const ByteString& head, const ByteString& tail) {
        const auto headBytes = bytes(head);
        const auto tailBytes = bytes(tail);
        const auto header = TS::parse(headBytes, tailBytes);
        EXPECT_TRUE(header);
        return header ? header->duration : std::nullopt;
    };
    // From the head's first clock, 90000 ticks before the wrap, to the tail's last on the same
    // PID, 90000 after it, are 180000 ticks or 2 s. Using the clock on 0x101 would give 11 s.
    EXPECT_EQ(duration(stream(0x100) + clockPacket(0x100, wrap - 90000) + clockPacket(0x100, 5),
                       clockPacket(0x100, 7) + clockPacket(0x100, 90000) + clockPacket(0x101, 900000)),
              2.0);
    // Equal clocks give no duration instead of zero, and so does a tail whose clocks are on
    // another PID. PID 0x1FFF as the clock PID means the program has none, so clocks found there
    // are ignored.
    EXPECT_EQ(duration(stream(0x100) + clockPacket(0x100, 900), clockPacket(0x100, 900)), std::nullopt);
    EXPECT_EQ(duration(stream(0x100) + clockPacket(0x100, 900), clockPacket(0x101, 90900)), std::nullopt);
    EXPECT_EQ(duration(stream(0x1FFF) + clockPacket(0x1FFF, 900), clockPacket(0x1FFF, 90900)), std::nullopt);
    // One buffer for both: first and last of the same packets.
    EXPECT_EQ(parseOnce(stream(0x100) + clockPacket(0x100, 90000) + clockPacket(0x100, 450000))->duration, 4.0);
}

TEST(TransportStreamTracksTest, FindsThePacketAlignmentAfterACut) {
    const ByteString stream = programStream({{0x1B, 0x100, {}}}) + clockPacket(0x100, 0) + clockPacket(0x100, 900000);
    for (const std::size_t cut : {1, 100, 187}) {
        // Cutting a packet leaves 188 - cut bytes before the first whole one: 187, 88 and 1 for
        // the three cuts.
        const auto data = bytes(clockPacket(0x100, 0).substr(cut) + stream);
        EXPECT_EQ(TS::syncOffset(data, 0), 188 - cut);
        const auto header = TS::parse(data, data);
        ASSERT_TRUE(header) << cut;
        EXPECT_EQ(header->duration, 10.0);
    }
    // A stray sync byte inside a payload is not an alignment when the next packets disagree.
    const auto noise = bytes("\x47"s + ByteString(200, '\0') + stream);
    EXPECT_EQ(TS::syncOffset(noise, 0), 201u);
    // Near the end only the packets that fit are checked.
    const auto lone = bytes(clockPacket(0x100, 0));
    EXPECT_EQ(TS::syncOffset(lone, 0), 0u);
    // Searching from 1 skips the only sync byte, so there is no alignment to report.
    EXPECT_EQ(TS::syncOffset(lone, 1), std::nullopt);
    EXPECT_EQ(TS::syncOffset(bytes(ByteString(188 * 6, '\x46')), 0), std::nullopt);
}

TEST(TransportStreamTracksTest, SplitsPacketsAndDropsDamagedOnes) {
    ByteString errored = clockPacket(0x100, 1);
    // Sets the transport error flag, which makes the reader drop the packet.
    errored[1] = static_cast<char>(errored[1] | 0x80);
    ByteString overlong = clockPacket(0x101, 1);
    // Byte 4 is the adaptation length. 184 is one more than the 183 bytes left after it, so this
    // packet is dropped too.
    overlong[4] = static_cast<char>(184);
    ByteString noPayload = packet(0x102, true, "abc");
    // Clears both the adaptation and the payload flag. The packet is still listed, but its "abc"
    // must not appear as payload.
    noPayload[3] = 0x00;
    // The first five packets agree on the alignment; after a lost sync byte it is found again.
    const auto data = bytes(errored + overlong + noPayload + clockPacket(0x103, 2) + packet(0x104, false, "xyz")
                            + "\x46" + ByteString(187, '\0') + packet(0x104, false, "") + packet(0x104, false, "")
                            + packet(0x104, false, "") + packet(0x104, false, "") + ByteString(100, '\x47'));
    const auto packets = TS::packets(data);
    // Errored, overlong and unsynced packets are gone, leaving three of the first five and the
    // four after the lost sync byte. The 100 trailing bytes are too short for a packet.
    ASSERT_EQ(packets.size(), 7u);
    EXPECT_EQ(packets[0].pid, 0x102);
    EXPECT_TRUE(packets[0].startsUnit);
    EXPECT_FALSE(packets[0].adaptation);
    EXPECT_TRUE(packets[0].payload.empty());
    EXPECT_EQ(packets[1].pid, 0x103);
    // The adaptation data includes its own length byte, so 1 + 183 gives 184.
    EXPECT_EQ(packets[1].adaptation->size(), 184u);
    EXPECT_TRUE(packets[1].payload.empty());
    EXPECT_EQ(packets[2].pid, 0x104);
    EXPECT_EQ(packets[2].payload.size(), 184u);
    EXPECT_EQ(packets[2].payload[0], 'x');
    EXPECT_EQ(TS::clockReferences(0x103, data), (std::vector<std::uint64_t>{2}));
    EXPECT_TRUE(TS::clockReferences(0x1FFF, data).empty());
}

TEST(TransportStreamTracksTest, AssemblesSectionsAcrossPackets) {
    std::vector<Stream> many;
    for (std::uint16_t index = 0; index < 60; ++index)
        many.push_back({0x0F, static_cast<std::uint16_t>(0x200 + index), eng});
    const ByteString programMap = programMapSection(0x200, many);
    // Two packets hold at most 367 section bytes, so this guarantees a section spread over three
    // or more. With 60 entries of 11 bytes it is 676 bytes long and takes four.
    ASSERT_GT(programMap.size(), 400u);
    // Other PIDs interleave; a too-short section (length 8) and a wrong table come first and are passed over.
    ByteString spread =
        sectionPackets(0x1000, "\x02\xB0\x08"s + ByteString(8, '\0')) + sectionPackets(0x1000, section(0x42, "zzzz"));
    const ByteString parts = sectionPackets(0x1000, programMap);
    // After each map packet comes one on another PID that looks like the start of a program map,
    // so mixing up PIDs would corrupt the assembled section.
    for (std::size_t at = 0; at < parts.size(); at += 188)
        spread += parts.substr(at, 188) + packet(0x1001, at == 0, "\0\x02\xB0\x20"s);
    const auto data = bytes(spread);
    const auto found = TS::section(0x1000, 0x02, data);
    ASSERT_TRUE(found);
    // An exact match shows that the pointer field and the padding after the last part were left
    // out.
    EXPECT_EQ(ByteString(found->begin(), found->end()), programMap);
    ASSERT_EQ(TS::streams(*found).tracks.size(), 60u);
    EXPECT_EQ(TS::streams(*found).tracks.back().ordinal, 59);

    // A pointer field that skips the rest of a previous section.
    ByteString pointed = packet(0x1000, true,
                                "\x03"
                                "abc"
                                    + programMap.substr(0, 180));
    // The pointer, the 3 skipped bytes and 180 section bytes filled the first payload of 184, so
    // the rest continues at 180 in full payloads.
    for (std::size_t at = 180; at < programMap.size(); at += 184)
        pointed += packet(0x1000, false, programMap.substr(at, 184));
    EXPECT_TRUE(TS::section(0x1000, 0x02, bytes(pointed)));
    // A pointer past the payload, and a section that never completes.
    EXPECT_FALSE(TS::section(0x1000, 0x02, bytes(packet(0x1000, true, "\xFF" + programMap))));
    // Even with padding counted, one packet offers 183 of the 676 bytes the section announces, so
    // it stays incomplete.
    EXPECT_FALSE(TS::section(0x1000, 0x02, bytes(packet(0x1000, true, "\0"s + programMap.substr(0, 150)))));
}

TEST(TransportStreamTracksTest, SurvivesTablesThatPointAtThemselves) {
    // The program map on PID 0, the association table's own PID: no program map is found there.
    EXPECT_FALSE(parseOnce(sectionPackets(0, associationSection({{1, 0}})) + clockPacket(0x100, 1)));
    // A program map listing a stream on its own PID and its own PID as the clock.
    const auto header = parseOnce(sectionPackets(0, associationSection({{1, 0x1000}}))
                                  + sectionPackets(0x1000, programMapSection(0x1000, {{0x1B, 0x1000, {}}})));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->tracks.at(0).number, 0x1000);
    // Entry and descriptor lengths that run past the section are cut at its end.
    const auto broken = bytes(programMapSection(0x100, {{0x0F, 0x101,
                                                         "\x0A\xFF"
                                                         "eng"}}));
    auto map = TS::streams(broken);
    ASSERT_EQ(map.tracks.size(), 1u);
    // The descriptor claims 255 bytes where 3 remain. Its language is lost but the track is kept.
    EXPECT_EQ(map.tracks[0].language, std::nullopt);
    ByteString overlong = programMapSection(0x100, {{0x0F, 0x101, eng}});
    // Raises the length from 24 to 255 while the section has only 27 bytes in all; its entry must
    // still be read.
    overlong[2] = '\xFF';  // section_length past the bytes
    EXPECT_EQ(TS::streams(bytes(overlong)).tracks.size(), 1u);
    EXPECT_TRUE(TS::streams(bytes("\x02\xB0")).tracks.empty());
    EXPECT_EQ(TS::programMapPID(bytes("\0\xB0\x01")), std::nullopt);
}

}  // namespace
}  // namespace vistagon
