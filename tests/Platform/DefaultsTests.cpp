/*
 * Exercises a key-value store kept in a JSON file, working on real files in a temporary folder:
 * typed setters write, getters read back, and the file's contents, mode and neighbours are
 * inspected directly. Many cases open a second store on the same path, because a store has to
 * notice what another one wrote and pass it on to its observers. Command-line arguments are static
 * state laid over the stores, so the cases that set them pass a count of 1 before they end, which
 * leaves no pairs behind. The last case plays two roles, starting writer processes in one and
 * being such a writer in the other.
 */
#include "Platform/Defaults.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include "Platform/JsonCoding.h"
#include "Platform/UserError.h"
#include "tests/support/FileChecks.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WriterProcesses.h"

namespace {

using vistagon::Defaults;
using vistagon::test::namesIn;
using vistagon::test::readFile;
using vistagon::test::TemporaryFolder;
using vistagon::test::writeFile;
using Json = nlohmann::json;
using Changes = std::vector<std::pair<std::string, std::optional<Json>>>;

class DefaultsTest : public testing::Test {
protected:
    TemporaryFolder folder;
    // Built from the folder, so it must stay declared after it. The fixture does not create the
    // Vistagon subfolder; a store's first write has to cope with that.
    std::filesystem::path file = folder / "Vistagon/Test.Suite.json";
};

TEST_F(DefaultsTest, TypedValuesRoundTripAndWrongTypesReadAsAbsent) {
    Defaults defaults(file);
    defaults.setBool("playNextEpisode", false);
    defaults.setInt("port", 8200);
    defaults.setDouble("volume", 0.5);
    // The value is a string that happens to hold JSON text. It must come back character for
    // character, with its escaped slash, and not be parsed or normalised on the way.
    defaults.setString("mediaFolders", R"(["\/Movies"])");
    defaults.setStringList("names", {"a", "b"});
    defaults.setValue("raw", Json{{"nested", {1, 2}}});

    EXPECT_EQ(defaults.boolValue("playNextEpisode"), false);
    EXPECT_EQ(defaults.intValue("port"), 8200);
    // An integer may be read as a double, since 8200 becomes 8200.0 without loss. The reverse is
    // refused below, where 0.5 read as an integer is absent.
    EXPECT_EQ(defaults.doubleValue("port"), 8200.0);
    EXPECT_EQ(defaults.doubleValue("volume"), 0.5);
    EXPECT_EQ(defaults.stringValue("mediaFolders"), R"(["\/Movies"])");
    EXPECT_EQ(defaults.stringListValue("names"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(defaults.value("raw"), (Json{{"nested", {1, 2}}}));

    // "Missing or not a Boolean counts as true": a wrong type is absent, never converted.
    EXPECT_EQ(defaults.boolValue("port"), std::nullopt);
    EXPECT_EQ(defaults.intValue("playNextEpisode"), std::nullopt);
    EXPECT_EQ(defaults.intValue("volume"), std::nullopt);
    EXPECT_EQ(defaults.stringValue("port"), std::nullopt);
    // A stored string is not parsed into a list, even though its text is a JSON array. Only values
    // from the command line are read that way.
    EXPECT_EQ(defaults.stringListValue("mediaFolders"), std::nullopt);
    // Bytes are stored as an object with a "$data" member, so an object without one is not data.
    EXPECT_EQ(defaults.dataValue("raw"), std::nullopt);
    EXPECT_EQ(defaults.value("missing"), std::nullopt);

    // Another store on the same file reads what was written; the file is private.
    Defaults reader(file);
    EXPECT_EQ(reader.intValue("port"), 8200);
    EXPECT_EQ(reader.stringValue("mediaFolders"), R"(["\/Movies"])");
    EXPECT_EQ(vistagon::test::modeOf(file), 0600u);

    // The reader has already loaded the file with both keys in it, so the absent results below
    // show that a getter picks up later writes by another store. Setting null counts as removing:
    // the key then reads as absent, not as a null value.
    defaults.remove("port");
    defaults.setValue("volume", nullptr);
    EXPECT_EQ(reader.value("port"), std::nullopt);
    EXPECT_EQ(reader.value("volume"), std::nullopt);
}

TEST_F(DefaultsTest, BytesAreStoredAsBase64) {
    Defaults defaults(file);
    // Lengths 0 to 3 go through each base64 padding: "f" needs two "=", "fo" needs one and "foo"
    // none. The last string is given its length of 10 because it begins with a zero byte, at which
    // a plain C string would end.
    for (std::string bytes : {std::string(), std::string("f"), std::string("fo"), std::string("foo"),
                              std::string("\0\xFF\x10 binary", 10)}) {
        defaults.setData("bytes", bytes);
        // A new store each time, so the bytes come from the file and not from what the writing
        // store remembers.
        EXPECT_EQ(Defaults(file).dataValue("bytes"), bytes);
    }
    defaults.setData("bytes", "hello");
    // Fixes the stored form, which existing files depend on: five bytes become eight characters,
    // the last of them padding, inside an object with the single member "$data".
    EXPECT_EQ(vistagon::JsonCoding::decode(readFile(file))["bytes"], (Json{{"$data", "aGVsbG8="}}));
    // In turn: seven characters with the padding left off, a character outside the alphabet, a
    // lone character that carries too few bits for a byte, and padding in front of more data. They
    // are written with setValue because setData would encode them properly.
    for (const char* bad : {"aGVsbG8", "aGVs*G8=", "a===", "aG=v"}) {
        defaults.setValue("bytes", Json{{"$data", bad}});
        EXPECT_EQ(defaults.dataValue("bytes"), std::nullopt) << bad;
    }
}

TEST_F(DefaultsTest, NonFiniteDoublesAreRefusedAndNothingChanges) {
    Defaults defaults(file);
    defaults.setDouble("volume", 0.25);
    // The whole file is compared afterwards, so a refused value must be turned away before
    // anything is written. JSON has no way to write NaN or infinity.
    const auto before = readFile(file);
    EXPECT_THROW(defaults.setDouble("volume", std::nan("")), vistagon::UserError);
    // A key that did not exist yet must not appear either, not even as null.
    EXPECT_THROW(defaults.setDouble("other", INFINITY), vistagon::UserError);
    EXPECT_EQ(defaults.doubleValue("volume"), 0.25);
    EXPECT_EQ(defaults.value("other"), std::nullopt);
    EXPECT_EQ(readFile(file), before);
}

TEST_F(DefaultsTest, DamagedFilesReadAsEmptyAndAreMovedAsideBeforeTheNextWrite) {
    // Two kinds of damage: text that does not parse, including an object cut short, and valid JSON
    // whose top level is an array or a string where an object is needed.
    for (std::string damaged :
         {std::string("not json"), std::string("[1,2]"), std::string("{\"a\":"), std::string("\"text\"")}) {
        TemporaryFolder scratch;
        const auto suite = scratch / "Vistagon.Server.json";
        writeFile(suite, damaged);
        Defaults defaults(suite);
        EXPECT_EQ(defaults.value("a"), std::nullopt) << damaged;
        // Reading alone must leave the damaged file where it is; only a write may move it.
        EXPECT_EQ(readFile(suite), damaged) << "untouched until the next write";

        defaults.setString("deviceID", "0f8fad5b-d9cb-469f-a165-70867728950e");
        const auto names = namesIn(scratch.path());
        // The damaged copy, the new file and the lock file. This has to be an ASSERT, as the lines
        // below index into the list.
        ASSERT_EQ(names.size(), 3u) << damaged;
        // The prefix "Vistagon.Server.damaged-" is 24 characters long, and the 16 after it vary
        // from run to run. They are taken from the name itself, so the check fixes the prefix, the
        // length and the extension but not the varying part. It comes first because "damaged"
        // sorts before "json".
        EXPECT_EQ(names[0], "Vistagon.Server.damaged-" + names[0].substr(24, 16) + ".json");
        EXPECT_EQ(readFile(scratch / names[0]), damaged);
        EXPECT_EQ(names[1], "Vistagon.Server.json");
        EXPECT_EQ(names[2], "Vistagon.Server.json.lock");
        EXPECT_EQ(Defaults(suite).stringValue("deviceID"), "0f8fad5b-d9cb-469f-a165-70867728950e");
    }

    // An empty file holds nothing worth keeping.
    writeFile(file, "");
    Defaults defaults(file);
    defaults.setBool("flag", true);
    // No third name: an empty file is overwritten in place and leaves no damaged copy.
    EXPECT_EQ(namesIn(file.parent_path()), (std::vector<std::string>{"Test.Suite.json", "Test.Suite.json.lock"}));
}

TEST_F(DefaultsTest, ObserversHearOwnChangesAndChangesFoundOnReRead) {
    Defaults defaults(file);
    Changes heard;
    auto connection = defaults.observe(
        [&](const std::string& key, const std::optional<Json>& value) { heard.emplace_back(key, value); });
    defaults.setInt("a", 1);
    defaults.setInt("a", 1);  // unchanged: nothing to tell
    defaults.setString("b", "x");
    defaults.remove("b");
    defaults.remove("never there");
    // Six calls would be too many to report: the second setting of "a" and the removal of an
    // absent key are silent, which leaves three entries. A removal is told as a key without a
    // value.
    EXPECT_EQ(heard, (Changes{{"a", Json(1)}, {"b", Json("x")}, {"b", std::nullopt}}));

    heard.clear();
    Defaults other(file);
    other.setInt("a", 2);
    other.setBool("c", true);
    // The other store's writes are not heard until this one looks at the file. Asking for "a"
    // makes it re-read and compare with what it knew, and it then reports "c" as well, though
    // nobody asked for that key.
    EXPECT_EQ(defaults.intValue("a"), 2);
    EXPECT_EQ(heard, (Changes{{"a", Json(2)}, {"c", Json(true)}}));

    heard.clear();
    std::filesystem::remove(file);
    // Checks the file without reading a key. A file that has gone counts as an empty store, so
    // each key known until now is reported as removed.
    defaults.reloadIfChanged();
    EXPECT_EQ(heard, (Changes{{"a", std::nullopt}, {"c", std::nullopt}}));
    connection.disconnect();
}

TEST_F(DefaultsTest, ChangeIsFoundByInodeWhenSizeAndTimeMatch) {
    Defaults defaults(file);
    defaults.setString("k", "aaaa");
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);

    // Same size, same modification time, new file: only the inode tells.
    const auto replacement = folder / "Vistagon/replacement";
    auto contents = readFile(file);
    // Four characters for four, so the size stays the same.
    contents.replace(contents.find("aaaa"), 4, "bbbb");
    writeFile(replacement, contents);
    // Copied with their nanoseconds; a freshly written file would otherwise give itself away by
    // its time.
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, replacement.c_str(), times, 0), 0);
    // Renaming over the old file brings in the new inode. Writing into the old file would have
    // kept the inode and tested nothing.
    std::filesystem::rename(replacement, file);

    EXPECT_EQ(defaults.stringValue("k"), "bbbb");
}

TEST_F(DefaultsTest, ArgumentsOverlayEveryStoreAndAreNeverWritten) {
    // A word with one dash is a key and the next word its value. "loose" has no dash and follows a
    // finished pair, so it is skipped; "-dangling" comes last and has no value to take, so it sets
    // nothing.
    const char* argv[] = {"Vistagon",       "-playNextEpisode", "true",     "-port", "8300",
                          "-serverAddress", "10.0.0.2",         "-name",    "123",   "loose",
                          "-list",          R"(["a","b"])",     "-dangling"};
    Defaults::setArguments(static_cast<int>(std::size(argv)), argv);
    Defaults defaults(file);
    EXPECT_EQ(defaults.boolValue("playNextEpisode"), true);
    EXPECT_EQ(defaults.intValue("port"), 8300);
    EXPECT_EQ(defaults.stringValue("serverAddress"), "10.0.0.2");
    // An argument is text until it is asked for: the same "123" reads as a string here and as a
    // number below, and the list is parsed from its JSON text. Stored values are stricter and keep
    // the type they were written with.
    EXPECT_EQ(defaults.stringValue("name"), "123");
    EXPECT_EQ(defaults.intValue("name"), 123);
    EXPECT_EQ(defaults.stringListValue("list"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(defaults.value("dangling"), std::nullopt);
    EXPECT_EQ(defaults.value("loose"), std::nullopt);

    Changes heard;
    auto connection = defaults.observe(
        [&](const std::string& key, const std::optional<Json>& value) { heard.emplace_back(key, value); });
    // The write reaches the file but the argument still wins. The visible value stays true, so
    // observers have nothing to hear.
    defaults.setBool("playNextEpisode", false);
    EXPECT_EQ(defaults.boolValue("playNextEpisode"), true);
    EXPECT_TRUE(heard.empty());
    // The file holds just the key that was set; none of the arguments leak into it.
    EXPECT_EQ(vistagon::JsonCoding::decode(readFile(file)), (Json{{"playNextEpisode", false}}));

    // A count of 1 covers the program name alone and so clears the arguments. The stored false
    // then shows through in a store that was already open.
    Defaults::setArguments(1, argv);
    EXPECT_EQ(defaults.boolValue("playNextEpisode"), false);
}

TEST_F(DefaultsTest, AFlagBeginningWithTwoDashesIsNoKeyAndTakesNoValue) {
    // If "--ui-testing" counted as a key, it would swallow "-uiTestScene" as its value and put the
    // pairs out of step. "--verbose" stands before "-port" for the same reason.
    const char* argv[] = {"Vistagon", "--ui-testing", "-uiTestScene", "playing", "--verbose", "-port", "8300"};
    Defaults::setArguments(static_cast<int>(std::size(argv)), argv);
    Defaults defaults(file);
    EXPECT_EQ(defaults.stringValue("uiTestScene"), "playing");
    EXPECT_EQ(defaults.intValue("port"), 8300);
    // The name such a flag would get if just its first dash were stripped.
    EXPECT_EQ(defaults.value("-ui-testing"), std::nullopt);
    EXPECT_EQ(defaults.value("-verbose"), std::nullopt);
    Defaults::setArguments(1, argv);
}

TEST_F(DefaultsTest, RemovingEverythingEmptiesTheDomainAndTellsOfEachKeyButKeepsTheArguments) {
    const char* argv[] = {"Vistagon", "-kept", "1"};
    Defaults::setArguments(static_cast<int>(std::size(argv)), argv);
    Defaults defaults(file);
    defaults.setString("a", "x");
    defaults.setInt("b", 2);
    // Stored underneath the argument of the same name, which reads as 1. Removing this 3 changes
    // nothing that a reader can see, so it is not reported.
    defaults.setInt("kept", 3);
    Changes heard;
    auto connection = defaults.observe(
        [&](const std::string& key, const std::optional<Json>& value) { heard.emplace_back(key, value); });
    defaults.removeAll();
    // The file stays, holding an empty object; it is not deleted.
    EXPECT_EQ(vistagon::JsonCoding::decode(readFile(file)), Json::object());
    EXPECT_EQ(heard, (Changes{{"a", std::nullopt}, {"b", std::nullopt}})) << "an argument's key hides the file's";
    EXPECT_EQ(defaults.intValue("kept"), 1);
    EXPECT_EQ(defaults.value("a"), std::nullopt);
    Defaults::setArguments(1, argv);
}

TEST_F(DefaultsTest, ThreadsShareOneStoreAndASecondViewOfItsFile) {
    Defaults first(file);
    Defaults second(file);
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 4; ++thread)
        threads.emplace_back([&, thread] {
            // Even threads share the first store and odd ones the second. That puts two threads on
            // each store and two stores on the file, so both the locking inside a store and the
            // locking of the file are put to work.
            auto& defaults = thread % 2 == 0 ? first : second;
            for (int key = 0; key < 20; ++key) {
                // The neighbour's key read after this write may not exist yet, so its result is
                // ignored. The read is there to make re-reading collide with other threads'
                // writes.
                defaults.setInt(fmt::format("t{}-{}", thread, key), key);
                (void)defaults.intValue(fmt::format("t{}-{}", (thread + 1) % 4, key));
            }
        });
    for (auto& thread : threads)
        thread.join();
    // All 80 keys have to be visible through the first store, including the 40 written through the
    // second.
    for (int thread = 0; thread < 4; ++thread)
        for (int key = 0; key < 20; ++key)
            EXPECT_EQ(first.intValue(fmt::format("t{}-{}", thread, key)), key);
}

TEST(DefaultsRegistry, OneStorePerDomainUnderTheConfigFolder) {
    TemporaryFolder folder;
    // Must be set before the first lookup of a path, since the config folder is taken from this
    // variable.
    vistagon::test::ScopedEnvironment config("XDG_CONFIG_HOME", folder.path().string());
    EXPECT_EQ(Defaults::fileForDomain("Vistagon.Server"), folder / "Vistagon/Vistagon.Server.json");
    // Addresses are compared, not contents: asking twice has to give the very same object, so that
    // observers and writers of a domain meet.
    EXPECT_EQ(&Defaults::suite("Registry.Test"), &Defaults::suite("Registry.Test"));
    EXPECT_EQ(Defaults::suite("Registry.Test").file(), folder / "Vistagon/Registry.Test.json");
    EXPECT_EQ(&Defaults::standard(), &Defaults::suite("app.norvedal.vistagon"));
    // The domain becomes a file name, so an empty one, one with a slash and one with a leading dot
    // are refused.
    for (const char* bad : {"", "../escape", "a/b", ".hidden"})
        EXPECT_THROW(Defaults::suite(bad), vistagon::UserError) << bad;
}

// Two processes writing one suite at once: the lock, re-read and merge keep every key.
TEST_F(DefaultsTest, ConcurrentWriterProcessesLoseNothing) {
    constexpr int writers = 2;
    constexpr int keysEach = 60;
    // True only in a writer process, which runs this same test body. The parent skips the block
    // and starts the writers below.
    if (const auto writer = vistagon::test::writerIndex()) {
        // Each writer has read the file before the other writes: only re-reading under the lock saves the keys.
        Defaults defaults(std::getenv("DEFAULTS_FILE"));
        defaults.value("warm-up");
        vistagon::test::waitForTheOtherWriters();
        for (int key = 0; key < keysEach; ++key)
            defaults.setInt("writer" + std::to_string(*writer) + "-" + std::to_string(key), key);
        // A writer stops here; going on would have it start writers of its own.
        return;
    }
    vistagon::test::runWriterProcesses(writers, {{"DEFAULTS_FILE", file.string()}});
    // Opened only after the writers have run. The writer's number is part of the key, so the 120
    // keys never overlap and a missing one means a lost write.
    Defaults defaults(file);
    for (int writer = 0; writer < writers; ++writer)
        for (int key = 0; key < keysEach; ++key)
            EXPECT_EQ(defaults.intValue("writer" + std::to_string(writer) + "-" + std::to_string(key)), key);
}

}  // namespace
