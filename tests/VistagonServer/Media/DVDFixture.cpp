/*
 * Builds a small DVD with the real authoring tools: ffmpeg makes two clips, dvdauthor turns them
 * into a disc folder, and xorriso packs that folder into an image. A second folder gets the same
 * disc with its video file cut into uneven parts. The steps run in this order because each reads
 * what the one before wrote. The result is kept for the whole process, since making it is slow and
 * the tests only read it.
 */
#include "tests/VistagonServer/Media/DVDFixture.h"

#include <gtest/gtest.h>

#include <mutex>

#include "tests/support/ExternalTools.h"
#include "tests/support/TestSupport.h"

namespace vistagon::test {

namespace fs = std::filesystem;

// Names just the first missing tool in this order, so installing one may bring up the next.
std::string dvdFixtureMissingTools() {
    for (const char* tool : {"ffmpeg", "ffprobe", "dvdauthor", "xorriso", "lsdvd"}) {
        if (!haveProgram(tool))
            return std::string(tool) + " is not installed";
    }
    return {};
}

namespace {

DVDFixture makeFixture() {
    DVDFixture fixture;
    const auto clip = [](const std::string& name, const std::string& pattern) {
        // The two tones become separate audio streams, in the order of the `-map` options. The
        // packet size of 2048 matches a DVD sector, and the 48 kHz audio is what the DVD format
        // asks for.
        return ffmpegFixture(name, {"-f",          "lavfi",      "-i",       pattern + "=size=352x288:rate=25",
                                    "-f",          "lavfi",      "-i",       "sine=frequency=440:sample_rate=48000",
                                    "-f",          "lavfi",      "-i",       "sine=frequency=880:sample_rate=48000",
                                    "-t",          "2",          "-map",     "0:v",
                                    "-map",        "1:a",        "-map",     "2:a",
                                    "-c:v",        "mpeg2video", "-b:v",     "1500k",
                                    "-g",          "12",         "-c:a",     "ac3",
                                    "-b:a",        "128k",       "-ar",      "48000",
                                    "-f",          "dvd",        "-muxrate", "10080000",
                                    "-packetsize", "2048"});
    };
    const auto first = clip("dvd-first.mpg", "testsrc");
    const auto second = clip("dvd-second.mpg", "testsrc2");
    const auto root = fixtureFolder() / "dvd";
    fixture.folder = root / "Movie";
    fixture.image = root / "Movie.iso";
    fixture.split = root / "Split";
    const auto xml = root / "dvdauthor.xml";
    // Each `pgc` becomes one title. The second clip is listed in both, so title 2 repeats the end
    // of title 1. Only the first clip carries chapter marks, at 0 and 1 second.
    writeFile(xml, "<dvdauthor><vmgm/><titleset><titles><video format=\"pal\"/>"
                   "<audio lang=\"en\"/><audio lang=\"de\"/>"
                   "<pgc><vob file=\""
                       + first.string() + "\" chapters=\"0,1\"/><vob file=\"" + second.string()
                       + "\"/></pgc>"
                         "<pgc><vob file=\""
                       + second.string()
                       + "\"/></pgc>"
                         "</titles></titleset></dvdauthor>");
    {
        // Tells dvdauthor the video standard where the XML leaves it out, as in the empty `vmgm`.
        // The block keeps the setting away from the xorriso call.
        ScopedEnvironment format("VIDEO_FORMAT", std::string("PAL"));
        const auto authored = runCommand({"dvdauthor", "-o", fixture.folder.string(), "-x", xml.string()});
        EXPECT_EQ(authored.exitStatus, 0) << authored.standardError;
    }
    // Debian's xorriso has no -dvd-video; plain ISO 9660 names ("VIDEO_TS.IFO;1") are what the reader needs.
    const auto imaged = runCommand(
        {"xorriso", "-as", "mkisofs", "-quiet", "-V", "MOVIE", "-o", fixture.image.string(), fixture.folder.string()});
    EXPECT_EQ(imaged.exitStatus, 0) << imaged.standardError;

    fixture.vobBytes = readFile(fixture.folder / "VIDEO_TS/VTS_01_1.VOB");
    fs::create_directories(fixture.split / "VIDEO_TS");
    for (const char* name : {"VIDEO_TS.IFO", "VTS_01_0.IFO"})
        fs::copy_file(fixture.folder / "VIDEO_TS" / name, fixture.split / "VIDEO_TS" / name);
    // 37 sectors and 100 bytes put the first cut at 75,876. The second lies 50,001 bytes on at
    // 125,877, which is 949 bytes into a sector, so both cuts split a sector.
    const std::size_t cut1 = 37 * 2048 + 100;
    const std::size_t cut2 = cut1 + 50001;
    // The last part needs more than a sector of data, and `substr` would throw if a cut lay beyond
    // the end.
    EXPECT_GT(fixture.vobBytes.size(), cut2 + 2048);
    writeFile(fixture.split / "VIDEO_TS/VTS_01_1.VOB", std::string_view(fixture.vobBytes).substr(0, cut1));
    writeFile(fixture.split / "VIDEO_TS/VTS_01_2.VOB", std::string_view(fixture.vobBytes).substr(cut1, cut2 - cut1));
    // The number 3 is left out on purpose, so that a reader has to cope with a gap in the
    // numbering.
    writeFile(fixture.split / "VIDEO_TS/VTS_01_4.VOB", std::string_view(fixture.vobBytes).substr(cut2));
    return fixture;
}

}  // namespace

const DVDFixture& dvdFixture() {
    // The disc is made by the first caller, even if several threads ask at once. If making it
    // throws, the flag stays unset and the next call tries again.
    static std::once_flag once;
    static DVDFixture fixture;
    std::call_once(once, [] { fixture = makeFixture(); });
    return fixture;
}

}  // namespace vistagon::test
