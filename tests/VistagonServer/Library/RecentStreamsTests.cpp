/*
 * Checks the list of recent streams and the file it is kept in. The tests change a list through
 * record, rename and remove, then often open a second RecentStreams on the same path to see what
 * reached the disk. Inode numbers show whether a call wrote at all. Others start from damaged,
 * overlong or unwritable files, or let two stores and several threads change one file. The file is
 * the shared state: a change by one store has to build on what another has written.
 */
#include "VistagonServer/Library/RecentStreams.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

#include "Platform/JsonCoding.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;
using Date = RecentStreams::Date;
using test::readFile;
using test::writeFile;

// In the file this becomes 1,800,000,000 − 978,307,200 = 821,692,800, as times there count from
// 2001.
const Date monday = Date(std::chrono::seconds(1'800'000'000));

// "index" is noise to the default title, so link(2) without a title is called "channel2".
std::string link(int number) { return "https://example.com/channel" + std::to_string(number) + "/index.m3u8"; }

std::vector<std::string> linksOf(const std::vector<RecentStream>& entries) {
    std::vector<std::string> links;
    for (const auto& entry : entries)
        links.push_back(entry.link);
    return links;
}

// An atomic write always puts a new inode in place.
ino_t inodeOf(const std::filesystem::path& file) {
    struct stat status {};
    // A file that cannot be examined gives 0.
    return ::stat(file.c_str(), &status) == 0 ? status.st_ino : 0;
}

class RecentStreamsTest : public testing::Test {
protected:
    test::TemporaryFolder folder;
    // The Vistagon folder does not exist yet, so the first write has to create it.
    std::filesystem::path file = folder / "Vistagon" / "RecentStreams.json";
};

TEST_F(RecentStreamsTest, writesTheStoredFormatNewestFirst) {
    RecentStreams store(file);
    EXPECT_TRUE(store.entries().empty());
    store.record("https://example.com/hls/news_channel/index.m3u8", std::nullopt, monday);
    store.record("https://example.com/b.m3u8", "B", monday + 90s + 250ms);
    EXPECT_EQ(
        readFile(file),
        R"([{"link":"https:\/\/example.com\/b.m3u8","played":821692890.25,"title":"B"},)"
        R"({"link":"https:\/\/example.com\/hls\/news_channel\/index.m3u8","played":821692800.0,"title":"news channel"}])");
    EXPECT_EQ(RecentStreams(file).entries(), store.entries());
    // The environment must set XDG_DATA_HOME: getenv returns null otherwise, and no path can be
    // made from that.
    EXPECT_EQ(RecentStreams::standardFile(),
              std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "Vistagon" / "RecentStreams.json");
}

TEST_F(RecentStreamsTest, recordMovesALinkToTheFrontKeepingItsTitle) {
    RecentStreams store(file);
    store.record(link(1), "Morning News", monday);
    store.record(link(2), std::nullopt, monday + 1min);
    // Without a title, a known link keeps the one it has: "Morning News" stays instead of becoming
    // "channel1". The time is the new one.
    store.record(link(1), std::nullopt, monday + 2min);
    EXPECT_EQ(store.entries(), (std::vector<RecentStream>{{link(1), "Morning News", monday + 2min},
                                                          {link(2), "channel2", monday + 1min}}));
    // A given title is stored as given, even an empty one.
    store.record(link(2), "", monday + 3min);
    EXPECT_EQ(store.entries().front(), RecentStream(link(2), "", monday + 3min));
}

TEST_F(RecentStreamsTest, keepsTheNewestFifty) {
    RecentStreams store(file);
    for (int number = 1; number <= 51; ++number)
        store.record(link(number), std::nullopt, monday + std::chrono::minutes(number));
    const auto entries = store.entries();
    // The list holds 50 at most, so the 51st record pushes out link(1) and link(2) becomes the
    // last.
    ASSERT_EQ(entries.size(), 50u);
    EXPECT_EQ(entries.front().link, link(51));
    EXPECT_EQ(entries.back().link, link(2));
    EXPECT_EQ(RecentStreams(file).entries(), entries);
}

TEST_F(RecentStreamsTest, aLongerFileIsLoadedWholeAndCutByTheNextRecord) {
    auto json = nlohmann::json::array();
    for (int number = 1; number <= 60; ++number)
        json.push_back(RecentStream(link(number), "t", monday));
    writeFile(file, JsonCoding::encode(json));
    RecentStreams store(file);
    // Loading does not apply the limit. The record below makes 61 entries, and the file then keeps
    // 50.
    EXPECT_EQ(store.entries().size(), 60u);
    store.record(link(61), std::nullopt, monday);
    EXPECT_EQ(RecentStreams(file).entries().size(), 50u);
}

TEST_F(RecentStreamsTest, changesThatChangeNothingWriteNothing) {
    RecentStreams store(file);
    store.record(link(1), "One", monday);
    store.record(link(2), "Two", monday);
    const auto inode = inodeOf(file);

    store.record(link(2), "Two", monday);  // same link, title and time at the front
    // From here on come an unknown link to rename, unknown links to remove, a text that is no
    // address and an empty new link. Each must leave the list and the file as they are.
    store.rename(link(9), link(10), "Ten");
    const std::vector<std::string> absent{link(7), link(8)};
    store.remove(absent);
    store.record("not a link", std::nullopt, monday);
    store.rename(link(1), "", "Empty");
    EXPECT_EQ(inodeOf(file), inode);
    EXPECT_EQ(linksOf(store.entries()), (std::vector<std::string>{link(2), link(1)}));

    // One known link among unknown ones is enough for a change and thus a new file.
    const std::vector<std::string> removed{link(1), link(7)};
    store.remove(removed);
    EXPECT_NE(inodeOf(file), inode);
    EXPECT_EQ(linksOf(RecentStreams(file).entries()), std::vector<std::string>{link(2)});
}

TEST_F(RecentStreamsTest, renameKeepsPositionAndTimeAndDropsOtherEntriesOfTheNewLink) {
    RecentStreams store(file);
    store.record(link(3), "Three", monday);
    store.record(link(2), "Two", monday + 1min);
    store.record(link(1), "One", monday + 2min);
    // The renamed entry stays second with its own time, and the older entry for link(3) goes,
    // which leaves two.
    store.rename(link(2), link(3), "Renamed");
    EXPECT_EQ(store.entries(),
              (std::vector<RecentStream>{{link(1), "One", monday + 2min}, {link(3), "Renamed", monday + 1min}}));

    // An older entry equal to the edited one still goes: a link names one entry.
    store.record(link(4), "Same", monday + 2min);
    store.record(link(5), "Five", monday + 2min);
    // Before this the order is 5, 4, 1, 3. Entry 5 becomes link(4) with the title "Same" and the
    // same time, equal in every field to the entry after it. Dropping duplicates by link must
    // remove that one and keep the edited one.
    store.rename(link(5), link(4), "Same");
    EXPECT_EQ(linksOf(store.entries()), (std::vector<std::string>{link(4), link(1), link(3)}));
}

TEST_F(RecentStreamsTest, unreadableFilesAreAnEmptyListAndStayUntilTheNextChange) {
    const std::vector<std::string> files{
        "", " \n", "not json", "{\"link\":\"x\"}", "[1,", "null", std::string(5 << 20, 'x')};  // past the read limit
    for (const auto& contents : files) {
        // Cut short so that a failure does not print the last text, which is 5 MiB long.
        SCOPED_TRACE(contents.substr(0, 20));
        writeFile(file, contents);
        // The copy set aside in the previous round has to go, or the check for its existence below
        // would find the old one. Removing a file that is absent is no error.
        std::filesystem::remove(RecentStreams(file).damagedFile());
        RecentStreams store(file);
        EXPECT_TRUE(store.entries().empty());
        // Opening and reading the list must not write: the old content stays until a change is
        // made.
        EXPECT_EQ(readFile(file), contents);

        store.record(link(1), "One", monday);
        EXPECT_EQ(linksOf(RecentStreams(file).entries()), std::vector<std::string>{link(1)});
        // What held nothing is not worth keeping; anything else is kept aside.
        const bool blank = contents.find_first_not_of(" \n") == std::string::npos;
        EXPECT_EQ(std::filesystem::exists(store.damagedFile()), !blank);
        if (!blank) {
            EXPECT_EQ(readFile(store.damagedFile()), contents);
        }
    }
}

TEST_F(RecentStreamsTest, oneBadEntryCostsThatEntryAlone) {
    // The second entry has no title and cannot be decoded; the third has an unknown key, which
    // does no harm.
    const std::string contents = R"([{"link":"https:\/\/example.com\/a.m3u8","title":"A","played":10},)"
                                 R"({"link":"https:\/\/example.com\/b.m3u8","played":20},)"
                                 R"({"link":"https:\/\/example.com\/c.m3u8","title":"C","played":30.5,"extra":true}])";
    writeFile(file, contents);
    RecentStreams store(file);
    const auto reference = Date(std::chrono::seconds(JsonCoding::referenceDateOffset));
    // Stored times count from the reference date, so 10 and 30.5 are added to it as 10 s and
    // 30,500 ms.
    EXPECT_EQ(store.entries(), (std::vector<RecentStream>{{"https://example.com/a.m3u8", "A", reference + 10s},
                                                          {"https://example.com/c.m3u8", "C", reference + 30500ms}}));
    EXPECT_EQ(readFile(file), contents);

    store.record(link(1), "One", monday);
    // The record rewrites the file with the two good entries and the new one, three in all. The
    // bad entry would be lost with that, so the old content is set aside whole first.
    EXPECT_EQ(readFile(store.damagedFile()), contents);
    EXPECT_EQ(RecentStreams(file).entries().size(), 3u);

    // Once written clean, the next write keeps nothing aside.
    std::filesystem::remove(store.damagedFile());
    store.record(link(2), "Two", monday);
    EXPECT_FALSE(std::filesystem::exists(store.damagedFile()));
}

TEST_F(RecentStreamsTest, aFailedWriteIsMadeGoodByTheNextOne) {
    // A file where the folder should be: nothing can be written until it goes.
    writeFile(folder / "Vistagon", "in the way");
    RecentStreams store(file);
    // The write fails without an exception, and the entry stays in memory.
    store.record(link(1), "One", monday);
    EXPECT_EQ(linksOf(store.entries()), std::vector<std::string>{link(1)});

    std::filesystem::remove(folder / "Vistagon");
    store.record(link(2), "Two", monday + 1min);
    // The second record writes the whole list, so the entry whose write failed arrives with it.
    EXPECT_EQ(linksOf(RecentStreams(file).entries()), (std::vector<std::string>{link(2), link(1)}));
}

TEST_F(RecentStreamsTest, twoStoresOnOneFileMergeTheirChanges) {
    // The application and an MCP session each keep a store on the same file.
    RecentStreams application(file);
    RecentStreams session(file);
    application.record(link(1), "One", monday);
    session.record(link(2), "Two", monday + 1min);
    // The application's store shows an entry it did not record, so it must take up what the
    // session wrote.
    EXPECT_EQ(linksOf(application.entries()), (std::vector<std::string>{link(2), link(1)}));
    // The file goes from 2, 1 to 3, 1 here and to 3 alone after the removal. Each step changes an
    // entry that the other store has written, which would fail if a store worked from its own old
    // list.
    application.rename(link(2), link(3), "Three");
    const std::vector<std::string> removed{link(1)};
    session.remove(removed);
    EXPECT_EQ(session.entries(), (std::vector<RecentStream>{{link(3), "Three", monday + 1min}}));
    EXPECT_EQ(RecentStreams(file).entries(), session.entries());
}

TEST_F(RecentStreamsTest, concurrentRecordsFromTwoStoresAllArrive) {
    RecentStreams first(file);
    RecentStreams second(file);
    // Four threads with 12 records each make 48, below the limit of 50, so a missing link means a
    // lost write and not a trimmed list.
    constexpr int perThread = 12;
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 4; ++thread)
        threads.emplace_back([&, thread] {
            // Two threads share each store, so this covers both threads within one store and
            // stores competing for one file.
            auto& store = thread % 2 == 0 ? first : second;
            for (int index = 0; index < perThread; ++index)
                store.record(link(thread * perThread + index), std::nullopt, monday);
        });
    for (auto& thread : threads)
        thread.join();
    auto links = linksOf(RecentStreams(file).entries());
    // std::unique compares neighbours alone, so the links must be sorted for the check on
    // duplicates to hold.
    std::sort(links.begin(), links.end());
    EXPECT_EQ(links.size(), 4u * perThread);
    EXPECT_EQ(std::unique(links.begin(), links.end()), links.end());
    // Both stores must end with the same entries in the same order, whichever of them wrote last.
    EXPECT_EQ(first.entries(), second.entries());
}

}  // namespace
}  // namespace vistagon
