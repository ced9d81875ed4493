/*
 * Tests DVDVideo by parsing discs assembled in memory and comparing the titles, chapters, cells,
 * file pieces and audio tracks that come out. MemoryDisc pairs a file listing with IFO bytes and
 * hands both to the parser through a callback. The helpers chainOfCells, oneChainSet and
 * simpleDisc stack up a small valid disc, which a test then alters in one respect. Reading IFO
 * files is tested on real temporary files, and the last two tests fill in DVDVideo objects by
 * hand.
 */
#include "VistagonServer/Media/DVDVideo.h"

#include <gtest/gtest.h>

#include <map>

#include "tests/VistagonServer/Media/DVDTestBuilders.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

using test::Bytes;
using test::CellSpec;
using test::playbackTime;
using test::ProgramChainSpec;
using test::TitleSetSpec;

/// A disc held in memory: IFO files by name, and VOB files that only have a size.
struct MemoryDisc {
    // The parser's callback consults the listing first, so erasing a name there hides the file
    // even while its bytes remain here.
    std::map<std::string, Bytes> ifos;
    DiscListing listing;

    void addIFO(const std::string& name, Bytes bytes) {
        // The size must be taken before the next line moves the bytes away.
        listing[name] = {name, 0, static_cast<std::int64_t>(bytes.size())};
        ifos[name] = std::move(bytes);
    }
    void addVOB(const std::string& name, std::int64_t size) { listing[name] = {name, 0, size}; }

    std::optional<DVDVideo> parse() const {
        return DVDVideo::parse(
            listing,
            [this](const DiscListing& files, const std::string& name) -> std::optional<std::vector<std::uint8_t>> {
                // Applies the same size limits that the readIFO test below expects, so an empty or
                // oversized file counts as absent.
                const auto entry = files.find(name);
                if (entry == files.end() || entry->second.size < 1 || entry->second.size > DVDVideo::maximumIFOSize)
                    return std::nullopt;
                // An IFO that is listed but has no bytes stored would throw here; addIFO keeps the
                // two maps in step.
                return ifos.at(name);
            },
            [] { return std::string("Commentary"); });
    }
};

// Makes one cell per inclusive sector pair, all with the same playing time. The program map keeps
// its default, a single program starting at cell 1.
ProgramChainSpec chainOfCells(std::vector<std::pair<std::uint32_t, std::uint32_t>> sectors, int seconds = 1) {
    ProgramChainSpec chain;
    for (const auto& [first, last] : sectors)
        chain.cells.push_back({0, playbackTime(0, 0, seconds), first, last});
    return chain;
}

/// One title set with one title of one chain; VOB 1 big enough for 100 sectors.
MemoryDisc simpleDisc(TitleSetSpec set, std::vector<std::pair<int, int>> titles = {{1, 1}}) {
    // The title entries refer to title set 1, the one set this disc has. Tests add or replace
    // files afterwards by name.
    MemoryDisc disc;
    disc.addIFO("VIDEO_TS.IFO", test::videoManagerIFO(titles));
    disc.addIFO("VTS_01_0.IFO", test::titleSetIFO(set));
    disc.addVOB("VTS_01_1.VOB", 100 * 2048);
    return disc;
}

TitleSetSpec oneChainSet(ProgramChainSpec chain) {
    TitleSetSpec set;
    set.chains = {std::move(chain)};
    // The nesting reads: one title, whose one part is program 1 of chain 1.
    set.titles = {{{1, 1}}};
    return set;
}

TEST(DVDVideoParserTests, TitleTableEntriesKeepTheirPositionWhenOthersAreSkipped) {
    TitleSetSpec set = oneChainSet(chainOfCells({{0, 9}}));
    // Title set 0, title set 100 and title 0 inside a set are skipped. The last entry must still
    // come back as number 5, its place in the table, not as 2.
    auto disc = simpleDisc(set, {{1, 1}, {0, 1}, {100, 1}, {1, 0}, {1, 1}});
    const auto video = disc.parse();
    ASSERT_TRUE(video);
    ASSERT_EQ(video->titles.size(), 2u);
    EXPECT_EQ(video->titles[0].number, 1);
    EXPECT_EQ(video->titles[1].number, 5);

    // All 150 entries are valid, yet the result stops at 99 titles.
    std::vector<std::pair<int, int>> many(150, {1, 1});
    disc.addIFO("VIDEO_TS.IFO", test::videoManagerIFO(many));
    EXPECT_EQ(disc.parse()->titles.size(), 99u);
}

TEST(DVDVideoParserTests, CellsMapTimeAndSectorsToPieces) {
    // The third cell ends before it begins, so it must add neither time nor data.
    ProgramChainSpec chain = chainOfCells({{0, 9}, {20, 29}, {5, 4}});
    chain.cells[1].time = playbackTime(0, 0, 2, 12);  // 25 fps: 2.48 s
    chain.programMap = {1, 2};
    auto disc = simpleDisc(oneChainSet(chain));
    // Chapters come from the part-of-title list, so the IFO is rebuilt with two parts. The second
    // names program 2, which enters at cell 2, one second in.
    auto set = oneChainSet(chain);
    set.titles = {{{1, 1}, {1, 2}}};
    disc.addIFO("VTS_01_0.IFO", test::titleSetIFO(set));

    const auto video = disc.parse();
    ASSERT_TRUE(video);
    const auto& title = video->titles.at(0);
    EXPECT_DOUBLE_EQ(title.duration, 3.48);  // the reversed cell is left out
    EXPECT_EQ(title.chapterStarts, (std::vector<double>{0, 1}));
    // Cell offsets run on without gaps inside the title: the second cell sits at 20480, right
    // behind the ten sectors of the first.
    EXPECT_EQ(title.cells, (std::vector<DVDVideo::Cell>{{0, 1, 0, 20480}, {1, 2.48, 20480, 20480}}));
    // A piece ties a range of a VOB file to its offset in the title. The second cell begins at
    // sector 20, byte 40960 of the file, but at byte 20480 of the title.
    EXPECT_EQ(title.pieces,
              (std::vector<DVDVideo::Piece>{{"VTS_01_1.VOB", 0, 20480, 0}, {"VTS_01_1.VOB", 40960, 20480, 20480}}));
    EXPECT_TRUE(title.isPAL);
    EXPECT_EQ(title.videoFormat.width, 720);
    EXPECT_EQ(title.videoFormat.height, 576);
}

TEST(DVDVideoParserTests, SectorsSpanVOBFilesLaidEndToEndAcrossGaps) {
    auto disc = simpleDisc(oneChainSet(chainOfCells({{0, 4}, {8, 11}})));
    disc.listing.erase("VTS_01_1.VOB");
    disc.addVOB("VTS_01_2.VOB", 3 * 2048);  // number 1 is missing: 2 starts at sector 0
    // Covers sectors 3 to 8, plus 100 stray bytes.
    disc.addVOB("VTS_01_4.VOB", 6 * 2048 + 100);
    const auto title = disc.parse()->titles.at(0);
    // The first cell, sectors 0 to 4, is split into three sectors from one file and two from the
    // next. The second starts at sector 8, the sixth sector of the later file, where 2148 bytes
    // remain of the 8192 it asks for.
    EXPECT_EQ(title.pieces, (std::vector<DVDVideo::Piece>{{"VTS_01_2.VOB", 0, 3 * 2048, 0},
                                                          {"VTS_01_4.VOB", 0, 2 * 2048, 3 * 2048},
                                                          {"VTS_01_4.VOB", 5 * 2048, 2048 + 100, 5 * 2048}}));
    EXPECT_EQ(title.cells.at(1).length, 2048 + 100);  // the last file ends inside the cell
    EXPECT_EQ(title.byteLength(), 6 * 2048 + 100);
}

TEST(DVDVideoParserTests, AngleBlocksKeepTheirFirstCell) {
    ProgramChainSpec chain = chainOfCells({{0, 0}, {1, 1}, {2, 2}, {3, 3}});
    // The top two bits mark the first, a middle and the last cell of an angle block. The plain
    // cell and the first angle are kept, so four one-second cells yield a duration of 2.
    chain.cells[1].category = 0x50;
    chain.cells[2].category = 0x90;
    chain.cells[3].category = 0xD0;
    const auto title = simpleDisc(oneChainSet(chain)).parse()->titles.at(0);
    EXPECT_EQ(title.cells.size(), 2u);
    EXPECT_DOUBLE_EQ(title.duration, 2);
}

TEST(DVDVideoParserTests, PartOfTitleListsGroupProgramChains) {
    TitleSetSpec set;
    set.chains = {chainOfCells({{0, 0}}), chainOfCells({{1, 1}}, 2)};
    // Both programs enter at cell 1, which lets two chapters share a start time.
    set.chains[0].programMap = {1, 1};
    // The two titles use the same parts in a different order: chain 1 is split by chain 2 in the
    // first, and stays together in the second. Chain 1 lasts one second and chain 2 two.
    set.titles = {{{1, 1}, {2, 1}, {1, 2}}, {{1, 1}, {1, 2}, {2, 1}}};
    const auto video = simpleDisc(set, {{1, 1}, {1, 2}}).parse();
    ASSERT_TRUE(video);
    // 1, 2, 1: the second entry for chain 1 is dropped.
    EXPECT_DOUBLE_EQ(video->titles[0].duration, 3);
    EXPECT_EQ(video->titles[0].chapterStarts, (std::vector<double>{0, 1}));
    // 1, 1, 2: two groups, the first with two programs whose entry cells are the same.
    EXPECT_EQ(video->titles[1].chapterStarts, (std::vector<double>{0, 0, 1}));
}

TEST(DVDVideoParserTests, AudioStreamsFromAttributesAndControlWords) {
    TitleSetSpec set = oneChainSet(chainOfCells({{0, 0}}));
    // The third stream has coding mode 5 and is left out. Stream numbers still follow the
    // attribute position, so the MPEG stream at index 3 becomes 0xC3, while the track index before
    // the channel count closes the gap and is 2. Language type 0 and the non-letter code "e1" both
    // give no language, and upper case "EN" is accepted.
    set.audio = {{0, 6, "EN", 1, 0}, {2, 2, "de", 0, 3}, {5, 2, "fr"}, {3, 2, "e1"}, {6, 6, "ja"}, {4, 2, "zz"}};
    auto tracks = simpleDisc(set).parse()->titles.at(0).audio;
    ASSERT_EQ(tracks.size(), 5u);
    EXPECT_EQ(tracks[0], (MediaTrack{0x80, MediaTrack::Kind::audio, "A_AC3", "eng", std::nullopt, 0, 6}));
    EXPECT_EQ(tracks[1], (MediaTrack{0xC1, MediaTrack::Kind::audio, "A_MPEG/L2", std::nullopt, "Commentary", 1, 2}));
    EXPECT_EQ(tracks[2], (MediaTrack{0xC3, MediaTrack::Kind::audio, "A_MPEG/L2", std::nullopt, std::nullopt, 2, 2}));
    EXPECT_EQ(tracks[3].number, 0x88 + 4);
    EXPECT_EQ(tracks[3].language, "jpn");
    EXPECT_EQ(tracks[4].codec, "A_LPCM");
    EXPECT_EQ(tracks[4].language, "zz");  // no three-letter form known

    // With control words present, the top bit says whether a stream exists and the low bits of the
    // high byte give its number: 0x8100 turns the first stream into 0x81. Streams whose word is
    // zero are dropped, including the last two, which were given none. The words left all zero
    // earlier kept every supported stream at its own position.
    set.chains[0].audioControl = {0x8100, 0x0000, 0x0000, 0x8000};
    tracks = simpleDisc(set).parse()->titles.at(0).audio;
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0].number, 0x81);
    EXPECT_EQ(tracks[1].number, 0xC0);

    // The stored count wins over the attributes: zero means no audio, even with six streams
    // described.
    set.audioCountOverride = 0;
    EXPECT_TRUE(simpleDisc(set).parse()->titles.at(0).audio.empty());
    set.audioCountOverride = 12;
    // Without clearing the control words, just two streams would survive and the limit of eight
    // would not show.
    set.chains[0].audioControl = {};
    set.audio.resize(10, {0, 2, "en"});
    EXPECT_EQ(simpleDisc(set).parse()->titles.at(0).audio.size(), 7u);  // 8 attribute entries, mode 5 skipped
}

TEST(DVDVideoParserTests, PlaybackTimeFrameRates) {
    // In 0x52 the top bits select 25 frames per second and 0x12 means 12 frames, or 0.48 s. In
    // 0xD5 they select 29.97 with 15 frames. The third case adds 3600 + 120 + 3.
    const std::vector<std::pair<std::array<std::uint8_t, 4>, double>> cases = {
        {{0x00, 0x00, 0x01, 0x52}, 1.48},
        {{0x00, 0x00, 0x01, 0xD5}, 1 + 15 / 29.97},
        {{0x01, 0x02, 0x03, 0x00}, 3723},
        {{0x00, 0x00, 0x0A, 0x40}, 10},  // a digit above 9 is taken as it is
    };
    for (const auto& [time, seconds] : cases) {
        // The longest case lasts 3723 seconds, more than the 2048 bytes of one sector but fewer
        // than the 4096 of two.
        ProgramChainSpec chain = chainOfCells({{0, 1}});  // two sectors carry the hour
        chain.cells[0].time = time;
        EXPECT_NEAR(simpleDisc(oneChainSet(chain)).parse()->titles.at(0).duration, seconds, 1e-9);
    }
}

TEST(DVDVideoParserTests, VideoFormatFromAttributes) {
    // Bits 4 and 5 of the first byte choose the standard: 1 is PAL, and both 0 and 3 give 480
    // lines. Bits 2 and 3 of the second choose the size: 720, 704 or 352 wide, with the last value
    // also halving the height, so 0x0C gives 352 by 240.
    const std::vector<std::tuple<std::uint8_t, std::uint8_t, std::int64_t, std::int64_t, bool>> cases = {
        {0x00, 0x00, 720, 480, false},
        {0x10, 0x04, 704, 576, true},
        {0x10, 0x08, 352, 576, true},
        {0x00, 0x0C, 352, 240, false},
        {0x30, 0x00, 720, 480, false}};
    for (const auto& [byte0, byte1, width, height, pal] : cases) {
        TitleSetSpec set = oneChainSet(chainOfCells({{0, 0}}));
        set.videoByte0 = byte0;
        set.videoByte1 = byte1;
        const auto title = simpleDisc(set).parse()->titles.at(0);
        EXPECT_EQ(title.videoFormat, (VideoFormat{width, height, 8, std::nullopt, 0}))
            << int(byte0) << " " << int(byte1);
        EXPECT_EQ(title.isPAL, pal);
    }
}

TEST(DVDVideoParserTests, BrokenDiscsGiveNothingOrFewerTitles) {
    const auto good = simpleDisc(oneChainSet(chainOfCells({{0, 9}})));
    ASSERT_TRUE(good.parse());

    // Every variant starts from a copy of the good disc, so a failure comes from its one change.
    auto wrongManager = good;
    wrongManager.ifos["VIDEO_TS.IFO"][0] = 'X';
    auto noManager = good;
    noManager.listing.erase("VIDEO_TS.IFO");
    auto hugeManager = good;
    // The bytes stay intact; the listed size alone makes the callback refuse the file.
    hugeManager.listing["VIDEO_TS.IFO"].size = DVDVideo::maximumIFOSize + 1;
    auto wrongSet = good;
    // Index 11 is the last letter of the identifier, so this shows that all twelve characters are
    // compared.
    wrongSet.ifos["VTS_01_0.IFO"][11] = 'X';
    auto noVOB = good;
    noVOB.listing.erase("VTS_01_1.VOB");
    // Sectors 200 to 300 lie wholly past the 100 sectors of the VOB file.
    auto cellsBeyondVOBs = simpleDisc(oneChainSet(chainOfCells({{200, 300}})));
    auto zeroTime = simpleDisc(oneChainSet(chainOfCells({{0, 9}}, 0)));
    // More seconds than bytes: an hour in one 2048-byte sector is no title (two hours in 100 sectors are).
    ProgramChainSpec hourInASector = chainOfCells({{0, 0}});
    hourInASector.cells[0].time = playbackTime(1, 0, 0);
    auto overlong = simpleDisc(oneChainSet(hourInASector));
    ProgramChainSpec twoHours = chainOfCells({{0, 99}});
    twoHours.cells[0].time = playbackTime(2, 0, 0);
    EXPECT_DOUBLE_EQ(simpleDisc(oneChainSet(twoHours)).parse()->titles.at(0).duration, 7200);
    auto noTitles = good;
    noTitles.addIFO("VIDEO_TS.IFO", test::videoManagerIFO({}));
    // In all these cases no title is left, and parse returns nothing rather than a disc with an
    // empty title list.
    for (const auto* disc : {&wrongManager, &noManager, &hugeManager, &wrongSet, &noVOB, &cellsBeyondVOBs, &zeroTime,
                             &overlong, &noTitles})
        EXPECT_FALSE(disc->parse());
}

TEST(DVDVideoParserTests, EveryTruncationOfTheIFOsIsSafe) {
    TitleSetSpec set = oneChainSet(chainOfCells({{0, 3}, {4, 9}}));
    set.audio = {{0, 2, "en"}, {0, 6, "de"}};
    const auto good = simpleDisc(set);
    // Cuts one file at a time while the other stays whole.
    for (const std::string name : {"VIDEO_TS.IFO", "VTS_01_0.IFO"}) {
        const auto& whole = good.ifos.at(name);
        // Steps byte by byte through the first 700 lengths, which cover the identifier, the table
        // pointers and the audio attributes, then by 97 to keep the run short. Length 0 is left
        // out because the callback already refuses empty files.
        for (std::size_t size = 1; size < whole.size(); size += (size < 700 ? 1 : 97)) {
            auto disc = good;
            disc.addIFO(name, Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size)));
            const auto video = disc.parse();
            // Some cuts still leave a usable disc. A title that survives must have both playing
            // time and data.
            if (video) {
                for (const auto& title : video->titles) {
                    EXPECT_GT(title.duration, 0);
                    EXPECT_GT(title.byteLength(), 0);
                }
            }
        }
    }
}

TEST(DVDVideoParserTests, IFOFilesAreReadWholeUpToFourMebibytes) {
    test::TemporaryFolder folder;
    test::writeFile(folder / "small.ifo", "0123456789");
    test::writeFile(folder / "large.ifo", std::string(DVDVideo::maximumIFOSize + 1, 'x'));
    test::writeFile(folder / "limit.ifo", std::string(DVDVideo::maximumIFOSize, 'y'));
    // Each entry gives a path, an offset and a size. INSIDE takes three bytes from offset 4,
    // "456"; SHORTER asks for 100 from offset 6 and gets the four that exist.
    const DiscListing listing = {
        {"WHOLE", {folder / "small.ifo", 0, 10}},
        {"INSIDE", {folder / "small.ifo", 4, 3}},
        {"SHORTER", {folder / "small.ifo", 6, 100}},  // the file ends first: what arrived is kept
        {"EMPTY", {folder / "small.ifo", 0, 0}},
        {"LARGE", {folder / "large.ifo", 0, DVDVideo::maximumIFOSize + 1}},
        {"LIMIT", {folder / "limit.ifo", 0, DVDVideo::maximumIFOSize}},
        {"MISSING", {folder / "missing.ifo", 0, 10}},
    };
    // Turns the bytes into text so results compare with literals, and passes a missing result
    // through.
    const auto read = [&](const std::string& name) {
        const auto bytes = DVDVideo::readIFO(listing, name);
        return bytes ? std::optional(std::string(bytes->begin(), bytes->end())) : std::nullopt;
    };
    EXPECT_EQ(read("WHOLE"), "0123456789");
    EXPECT_EQ(read("INSIDE"), "456");
    EXPECT_EQ(read("SHORTER"), "6789");
    EXPECT_EQ(read("EMPTY"), std::nullopt);
    EXPECT_EQ(read("LARGE"), std::nullopt);
    // The limit itself is still accepted; one byte more, as in LARGE, is refused.
    EXPECT_EQ(read("LIMIT")->size(), static_cast<std::size_t>(DVDVideo::maximumIFOSize));
    EXPECT_EQ(read("MISSING"), std::nullopt);
    EXPECT_EQ(read("UNLISTED"), std::nullopt);
}

TEST(DVDVideoParserTests, HostileTablesAreBounded) {
    // One title whose part-of-title list names 1,200 program chains that all share one chain of 255 cells.
    const auto ifo = [](std::size_t chains, int cellsPerChain) {
        Bytes bytes(2048);
        test::putText(bytes, 0, "DVDVIDEO-VTS");
        test::putBE(bytes, 0xC8, 1, 4);
        test::putBE(bytes, 0xCC, 4, 4);
        test::putBE(bytes, 2048, 1, 2);
        test::putBE(bytes, 2048 + 8, 12, 4);
        // The comma joins both writes into one loop body: the chain number, then program 1.
        for (std::size_t index = 0; index < chains; ++index)
            test::putBE(bytes, 2048 + 12 + 4 * index, index + 1, 2), test::putBE(bytes, 2048 + 14 + 4 * index, 1, 2);
        test::putBE(bytes, 2048 + 4, 12 + 4 * chains - 1, 4);
        const std::size_t pgci = 4 * 2048, chain = 12 * 2048;
        test::putBE(bytes, pgci, chains, 2);
        // All entries point at the same chain, so a small file describes chains times cells in
        // total.
        for (std::size_t index = 0; index < chains; ++index)
            test::putBE(bytes, pgci + 8 + 8 * index + 4, chain - pgci, 4);
        test::putBE(bytes, chain + 3, static_cast<std::uint64_t>(cellsPerChain), 1);
        // The cell table directly follows the chain header, and the program count and program map
        // offset stay zero.
        test::putBE(bytes, chain + 0xE8, 0xEC, 2);
        for (int cell = 0; cell < cellsPerChain; ++cell) {
            const std::size_t entry = chain + 0xEC + 24 * static_cast<std::size_t>(cell);
            test::putBE(bytes, entry + 6, 1, 1);  // one second
            test::putBE(bytes, entry + 8, static_cast<std::uint64_t>(cell), 4);
            test::putBE(bytes, entry + 20, static_cast<std::uint64_t>(cell), 4);
        }
        return bytes;
    };
    auto disc = simpleDisc(oneChainSet(chainOfCells({{0, 0}})));
    // The part list names 1,200 chains of two cells, and parsing keeps the first 999 parts instead
    // of failing.
    disc.addIFO("VTS_01_0.IFO", ifo(1200, 2));
    const auto video = disc.parse();
    ASSERT_TRUE(video);
    EXPECT_EQ(video->titles.at(0).cells.size(), 999u * 2);  // no more parts than a DVD may have

    disc.addIFO("VTS_01_0.IFO", ifo(999, 255));  // 254,745 cells: more than any disc holds
    EXPECT_FALSE(disc.parse());
}

TEST(DVDVideoParserTests, OffsetAndCellStartFollowTheCells) {
    DVDVideo::Title title;
    // A title without cells answers zero for any time.
    EXPECT_EQ(title.offset(5), 0);
    EXPECT_EQ(title.cellStart(5), (DVDVideo::Title::CellStart{0, 0}));
    // The fields are start time, duration, byte offset and length. The last cell has no duration,
    // which would otherwise mean dividing by zero.
    title.cells = {{10, 4, 0, 10000}, {14, 2, 10000, 4096}, {16, 0, 14096, 2048}};
    EXPECT_EQ(title.offset(0), 0);      // before the first cell
    EXPECT_EQ(title.offset(12), 4096);  // half of 10,000 rounded down to a pack
    // Time 15 is halfway through the second cell: 10000 + 2048 = 12048, rounded down to 10240. The
    // whole offset is rounded, not the part inside the cell.
    EXPECT_EQ(title.offset(15), 10000 + 2048 - (10000 + 2048) % 2048);
    // A time past the end uses the last cell. Rounding gives 12288, which is before that cell's
    // own start at 14096.
    EXPECT_EQ(title.offset(100), 14096 - 14096 % 2048);  // zero duration: fraction 0
    // Comparisons with NaN are false, so this input needs a defined answer of its own.
    EXPECT_EQ(title.offset(std::nan("")), 0);
    // Returns the cell's exact start, without rounding to a pack. Times before the first cell give
    // the first cell.
    EXPECT_EQ(title.cellStart(15.5), (DVDVideo::Title::CellStart{14, 10000}));
    EXPECT_EQ(title.cellStart(1), (DVDVideo::Title::CellStart{10, 0}));
}

TEST(DVDVideoParserTests, MainTitleIsTheFirstLongest) {
    DVDVideo video;
    EXPECT_FALSE(video.mainTitle());
    EXPECT_FALSE(video.title(1));
    video.titles.resize(3);
    video.titles[0].number = 1, video.titles[0].duration = 5;
    video.titles[1].number = 3, video.titles[1].duration = 9;
    // Ties with number 3, and the earlier title must win.
    video.titles[2].number = 4, video.titles[2].duration = 9;
    EXPECT_EQ(video.mainTitle()->number, 3);
    EXPECT_EQ(video.title(1)->number, 1);
    // No title has number 2, so the lookup falls back to the main title, as it does when no number
    // is given.
    EXPECT_EQ(video.title(2)->number, 3);
    EXPECT_EQ(video.title(std::nullopt)->number, 3);
}

}  // namespace
}  // namespace vistagon
