/*
 * Tests the JSON file that remembers a queue and a last video for each television. The tests
 * change sessions through a TelevisionSessions on a temporary path, then read the file directly or
 * through a second instance to see what reached the disk. Sessions are found by the television's
 * key, so the helper renderer mostly varies the UDN. The last test runs its own body in further
 * processes to check that saves to one file do not overwrite each other.
 */
#include "VistagonServer/Television/TelevisionSessions.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "Platform/JsonCoding.h"
#include "VistagonServer/Television/Television.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WriterProcesses.h"

namespace vistagon {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Without a UDN the key falls back to the name, as in name:Hall TV; with one, the name plays no
// part in the key.
Television renderer(std::optional<std::string> udn, std::string name = "TV") {
    Television television;
    television.deviceName = std::move(name);
    television.controlURL = "http://192.0.2.10:7676/smp_17_";
    television.service = std::string(Television::avTransportService);
    television.udn = std::move(udn);
    return television;
}

// Binary mode keeps the bytes as they are, which the exact comparisons need. A file that cannot be
// opened gives an empty string.
std::string contents(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), {}};
}

// Renaming a new file into place gives the path another inode even when the bytes are equal, so
// this can show a rewrite that comparing contents would miss. A failed stat gives 0.
ino_t inode(const fs::path& file) {
    struct stat status {};
    return ::stat(file.c_str(), &status) == 0 ? status.st_ino : 0;
}

class TelevisionSessionsTest : public testing::Test {
protected:
    // Creates a real file, because answers leave out file URLs whose file is gone. The path goes
    // into the URL unescaped, so names should be plain.
    std::string video(const std::string& name) {
        const auto path = folder.path() / name;
        std::ofstream(path) << "v";
        return "file://" + path.string();
    }

    test::TemporaryFolder folder;
    // The folder "Vistagon" is not created here, so the first save has to create it.
    fs::path file = folder.path() / "Vistagon" / "TelevisionSessions.json";
};

TEST_F(TelevisionSessionsTest, WritesCompactJsonOnlyWhenSomethingChanged) {
    TelevisionSessions sessions(file);
    const auto tv = renderer("uuid:1");
    sessions.setQueue({}, tv);
    // A title without a video does not count as content, so the session is still empty.
    sessions.setLastVideo(std::nullopt, "A title alone", tv);
    EXPECT_FALSE(fs::exists(file)) << "nothing to store, nothing written";

    const auto first = video("first.mkv");
    sessions.setLastVideo(first, "First", tv);
    // A web address has no file on disk to look for, and with no title the stored entry has no
    // "lastTitle" at all.
    sessions.setLastVideo("https://example.invalid/live.m3u8", std::nullopt, renderer(std::nullopt, "Hall TV"));
    EXPECT_EQ(Json::parse(contents(file)),
              Json::parse(R"({"udn:uuid:1":{"lastVideo":")" + first + R"(","lastTitle":"First","queue":[]},
                              "name:Hall TV":{"lastVideo":"https://example.invalid/live.m3u8","queue":[]}})"));
    // Encoding the parsed file again must give the same bytes, which leaves no room for
    // indentation or added blanks.
    EXPECT_EQ(contents(file), JsonCoding::encode(Json::parse(contents(file)))) << "compact";

    const auto written = inode(file);
    sessions.setLastVideo(first, "First", tv);
    sessions.setQueue({}, tv);
    EXPECT_EQ(inode(file), written) << "the same values again write nothing";

    // Clearing the last video with a title and an empty queue removes the entry.
    sessions.setLastVideo(std::nullopt, "First", tv);
    EXPECT_FALSE(Json::parse(contents(file)).contains("udn:uuid:1"));
    // A new instance has nothing in memory, so this answer comes from the file and shows that
    // removing one entry kept the other.
    EXPECT_EQ(TelevisionSessions(file).session(renderer(std::nullopt, "Hall TV")).lastVideo,
              "https://example.invalid/live.m3u8");
}

TEST_F(TelevisionSessionsTest, AnswersLeaveOutFilesThatNoLongerExist) {
    TelevisionSessions sessions(file);
    const auto tv = renderer("uuid:1");
    const auto queue = std::vector<std::string>{video("1.mkv"), video("2.mkv"), video("3.mkv")};
    const auto last = video("last.mkv");
    sessions.setQueue(queue, tv);
    sessions.setLastVideo(last, "Last", tv);
    fs::remove(folder.path() / "2.mkv");
    fs::remove(folder.path() / "last.mkv");

    const auto session = sessions.session(tv);
    // Of the three queued videos the second was deleted, so the first and third remain in their
    // old order.
    EXPECT_EQ(session.queue, (std::vector<std::string>{queue[0], queue[2]}));
    EXPECT_EQ(session.lastVideo, std::nullopt);
    // The title goes with its video: "Last" is still stored, but it is not given out without the
    // file it names.
    EXPECT_EQ(session.lastTitle, std::nullopt);
    // The file keeps them until the session changes; the same TV seen by name is another session.
    EXPECT_EQ(Json::parse(contents(file))["udn:uuid:1"]["lastTitle"], "Last");
    EXPECT_TRUE(sessions.session(renderer(std::nullopt)).isEmpty());
}

// One session that cannot be read costs only itself; the damaged file is kept aside before it is replaced.
TEST_F(TelevisionSessionsTest, OneUnreadableSessionCostsNoOther) {
    const auto kept = video("kept.mkv");
    // "bad" has a valid video but no queue, and "worse" has a queue that is text. Both are
    // unreadable, while "good" shows that the video may be absent and the queue may not.
    const auto damaged = R"({"udn:good":{"queue":[")" + kept + R"("]},"udn:bad":{"lastVideo":")" + kept + R"("},)"
                         + R"("udn:worse":{"queue":"not a list"}})";
    // The damaged file is written by hand before any save, so its folder has to be made here.
    fs::create_directories(file.parent_path());
    std::ofstream(file) << damaged;

    TelevisionSessions sessions(file);
    EXPECT_EQ(sessions.session(renderer("good")).queue, std::vector<std::string>{kept});
    EXPECT_TRUE(sessions.session(renderer("bad")).isEmpty());
    // Saving a new session rewrites the file from the readable ones, so "bad" and "worse"
    // disappear from it.
    sessions.setQueue({kept}, renderer("new"));
    EXPECT_EQ(Json::parse(contents(file)),
              Json::parse(R"({"udn:good":{"queue":[")" + kept + R"("]},"udn:new":{"queue":[")" + kept + R"("]}})"));
    EXPECT_EQ(contents(sessions.damagedFile()), damaged);
}

// Two processes change sessions of different TVs at the same time; the file ends with every change.
TEST_F(TelevisionSessionsTest, TwoProcessesSavingAtOnceLoseNothing) {
    constexpr int changes = 40;
    // The writer processes run this same test body. One that has a writer index saves its 40
    // sessions and returns; the process without an index starts the writers and checks the result.
    if (const auto writer = test::writerIndex()) {
        TelevisionSessions sessions(std::getenv("SESSIONS_FILE"));
        const std::string movie = std::getenv("SESSIONS_MOVIE");
        // Lines the writers up so that their loops overlap; otherwise one could finish before the
        // other starts and the test would prove nothing.
        test::waitForTheOtherWriters();
        // The keys run from 0-0 to 0-39 and from 1-0 to 1-39. As no key is used twice, a save that
        // overwrites the other process's change shows up as a missing entry.
        for (int index = 0; index < changes; ++index)
            sessions.setQueue({movie}, renderer(std::to_string(*writer) + "-" + std::to_string(index)));
        return;
    }
    const auto movie = video("movie.mkv");
    test::runWriterProcesses(2, {{"SESSIONS_FILE", file.string()}, {"SESSIONS_MOVIE", movie}});

    TelevisionSessions reread(file);
    const auto stored = Json::parse(contents(file));
    // Two writers with 40 changes each must leave 80 entries.
    EXPECT_EQ(stored.size(), 2u * changes);
    for (int writer = 0; writer < 2; ++writer)
        for (int index = 0; index < changes; ++index)
            EXPECT_EQ(reread.session(renderer(std::to_string(writer) + "-" + std::to_string(index))).queue,
                      std::vector<std::string>{movie})
                << writer << "-" << index;
}

}  // namespace
}  // namespace vistagon
