/*
 * Checks a JSON file that several processes may share: when it is read again, how damage is
 * handled, how its lock is held and what is cleaned up. A refresh passes the file's bytes to a
 * decode function when they may have changed, and that function's answer tells whether the
 * contents were sound. Unsound contents mark the file as damaged, and the next write sets them
 * aside before replacing them. The tests play the other process by writing around the
 * JsonStoreFile object.
 */
#include "Platform/JsonStoreFile.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>

#include "Platform/AtomicFile.h"
#include "Platform/FileDescriptor.h"
#include "tests/support/FileChecks.h"
#include "tests/support/TestSupport.h"

namespace {

using vistagon::FileDescriptor;
using vistagon::FileLock;
using vistagon::JsonStoreFile;
using vistagon::AtomicFile::write;
using vistagon::test::readFile;
using vistagon::test::TemporaryFolder;
using vistagon::test::writeFile;

// Records what each refresh handed over; `whole` is what the store says of it.
struct Reads {
    std::vector<std::string> seen;
    bool whole = true;
    // The returned function refers to this object, which must therefore outlive it. It looks at
    // `whole` when it is called, and `seen` grows by one for each actual read, so its length tells
    // reads apart from refreshes that did nothing.
    JsonStoreFile::Decode decode() {
        return [this](std::string_view bytes) {
            seen.emplace_back(bytes);
            return whole;
        };
    }
};

TEST(JsonStoreFileTest, ReadsAgainOnlyWhenAnotherWriterReplacedTheFile) {
    TemporaryFolder folder;
    const auto path = folder / "Vistagon" / "Store.json";
    JsonStoreFile file(path);
    Reads reads;

    EXPECT_TRUE(file.refresh(reads.decode()));  // a missing file reads as nothing
    EXPECT_FALSE(file.refresh(reads.decode()));
    {
        // The lock covers the write and ends with this scope.
        const auto held = file.lock();  // makes the folder
        file.write(R"({"a":1})");
    }
    EXPECT_FALSE(file.refresh(reads.decode())) << "our own write is what we hold";

    // This is AtomicFile::write, which goes past `file` and so stands for another process.
    write(path, R"({"a":2})");
    EXPECT_TRUE(file.refresh(reads.decode()));
    EXPECT_FALSE(file.refresh(reads.decode()));
    // The second argument forces a read although nothing changed, which is why {"a":2} appears
    // twice below. Six refreshes thus give three reads.
    EXPECT_TRUE(file.refresh(reads.decode(), true));
    EXPECT_EQ(reads.seen, (std::vector<std::string>{"", R"({"a":2})", R"({"a":2})"}));
}

// Another process may make the store's folder, write the file in place, or remove it: each is read at the next
// refresh, and nothing else makes a refresh read.
TEST(JsonStoreFileTest, AnotherProcesssChangesAreReadAtOnceWhereverTheyHappen) {
    TemporaryFolder folder;
    const auto path = folder / "config" / "Vistagon" / "Store.json";
    JsonStoreFile file(path);
    Reads reads;
    // Two levels of folders are missing at this point; that counts as an empty file, not as an
    // error.
    EXPECT_TRUE(file.refresh(reads.decode()));

    std::filesystem::create_directories(path.parent_path());
    EXPECT_FALSE(file.refresh(reads.decode())) << "a folder with no file in it holds the same nothing";
    write(path, R"({"a":1})");
    EXPECT_TRUE(file.refresh(reads.decode()));
    writeFile(path.parent_path() / "Other.json", "{}");
    EXPECT_FALSE(file.refresh(reads.decode())) << "another file of the folder";
    // The new text is also a byte longer, so the change shows in the file's size and not just in
    // its time.
    writeFile(path, R"({"a":22})");  // in place, not atomically
    EXPECT_TRUE(file.refresh(reads.decode()));
    std::filesystem::remove(path);
    // A removal is a change as well: it is read once, as empty bytes, and the refresh after it
    // does nothing.
    EXPECT_TRUE(file.refresh(reads.decode()));
    EXPECT_FALSE(file.refresh(reads.decode()));
    EXPECT_EQ(reads.seen, (std::vector<std::string>{"", R"({"a":1})", R"({"a":22})", ""}));
}

TEST(JsonStoreFileTest, ADamagedFileIsKeptAsideOnceBeforeItIsReplaced) {
    // `decodes` is what the decode function would answer. It is true in the last case, so there
    // the damage comes from the size alone: 100 bytes against a limit of 10.
    struct Case {
        const char* name;
        std::string contents;
        bool decodes;
        std::size_t readLimit;
    };
    for (const auto& each :
         {Case{"undecodable", "{\"a\":", false, 1024}, Case{"partly decodable", "[1,{}]", false, 1024},
          Case{"too large to read", std::string(100, ' '), true, 10}}) {
        TemporaryFolder folder;
        const auto path = folder / "Store.json";
        writeFile(path, each.contents);
        // The name for the damaged copy is fixed here, so the test knows where to look for it.
        JsonStoreFile file(path, {.readLimit = each.readLimit,
                                  .damagedName = [](const auto& file) { return file.parent_path() / "kept.json"; }});
        Reads reads;
        reads.whole = each.decodes;
        // Reading just notes the damage. Moving the file at this point would change the disk on
        // behalf of a caller that may never write.
        file.refresh(reads.decode());
        EXPECT_TRUE(file.damaged()) << each.name;
        EXPECT_EQ(readFile(path), each.contents) << each.name << ": untouched until the next write";

        // One write does both steps: the old contents end up in kept.json, the new ones in their
        // place, and the damage mark is cleared.
        file.write("{}");
        EXPECT_FALSE(file.damaged()) << each.name;
        EXPECT_EQ(readFile(folder / "kept.json"), each.contents) << each.name;
        EXPECT_EQ(readFile(path), "{}") << each.name;

        // What replaced it is ours and sound: the next write keeps nothing aside.
        std::filesystem::remove(folder / "kept.json");
        file.write("[]");
        EXPECT_FALSE(std::filesystem::exists(folder / "kept.json")) << each.name;
    }
}

// Entries that decode are kept beside those that do not; only the whole file's shape refuses all of them.
TEST(JsonStoreFileTest, EntriesDecodeOneByOne) {
    struct Case {
        const char* bytes;
        bool whole;
        std::vector<std::string> taken;
    };
    // Numbers are taken, strings refused and objects throw.
    const auto take = [](std::vector<std::string>& taken, const std::string& name, const nlohmann::json& value) {
        if (value.is_object())
            throw std::runtime_error("no objects here");
        if (value.is_number())
            taken.push_back(name);
        return value.is_number();
    };
    // Blank text is sound and empty. In the third case "b" is refused and "c" throws, yet "d" is
    // still taken and the answer is false. The last one is cut short: nothing is taken from it,
    // although its first entry looks complete.
    const std::vector<Case> objects = {{" \n", true, {}},
                                       {R"({"a":1,"b":2})", true, {"a", "b"}},
                                       {R"({"a":1,"b":"x","c":{},"d":4})", false, {"a", "d"}},
                                       {"[1,2]", false, {}},
                                       {R"({"a":1)", false, {}}};
    for (const auto& c : objects) {
        SCOPED_TRACE(c.bytes);
        std::vector<std::string> taken;
        EXPECT_EQ(
            JsonStoreFile::decodeEntries(
                c.bytes, [&](const std::string& key, const nlohmann::json& value) { return take(taken, key, value); }),
            c.whole);
        EXPECT_EQ(taken, c.taken);
    }
    const std::vector<Case> arrays = {
        {"", true, {}}, {R"([1,"x",{},4])", false, {"1", "4"}}, {R"({"a":1})", false, {}}};
    for (const auto& c : arrays) {
        SCOPED_TRACE(c.bytes);
        std::vector<std::string> taken;
        // Array elements have no key, so their JSON text serves as the name.
        EXPECT_EQ(JsonStoreFile::decodeElements(
                      c.bytes, [&](const nlohmann::json& value) { return take(taken, value.dump(), value); }),
                  c.whole);
        EXPECT_EQ(taken, c.taken);
    }
}

TEST(JsonStoreFileTest, TheLockHoldsUntilItsLastOwnerGoes) {
    TemporaryFolder folder;
    const auto path = folder / "Store.json";
    JsonStoreFile file(path);
    // A flock belongs to the open file description, so opening the lock file again conflicts with
    // the held lock even within one process. LOCK_NB makes the attempt fail at once instead of
    // waiting. The file is opened without O_CREAT, so lock() must have made it first.
    const auto othersCanLock = [&] {
        FileDescriptor other(::open(FileLock::lockFileFor(path).c_str(), O_RDWR | O_CLOEXEC));
        return ::flock(other.get(), LOCK_EX | LOCK_NB) == 0;
    };
    std::optional<FileLock> moved;
    {
        // `held` is destroyed at the end of this scope after being moved from; that must not
        // release the lock, which `moved` now owns.
        auto held = file.lock();
        moved.emplace(std::move(held));
    }
    EXPECT_FALSE(othersCanLock());
    moved.reset();
    EXPECT_TRUE(othersCanLock());
}

// The next start of a store clears what its killed saves left; a store beside it in the same folder keeps its own.
TEST(JsonStoreFileTest, AStoreRemovesItsOwnLeftoversWhenItIsMade) {
    TemporaryFolder folder;
    // Both files are made old, so age cannot explain why one stays; the store's name inside the
    // file name decides.
    for (const char* name : {".Store.json.0123456789abcdef.tmp", ".Other.json.0123456789abcdef.tmp"}) {
        writeFile(folder / name, "{\"half\":");
        vistagon::test::makeOld(folder / name);
    }
    // Constructing the store does the clean-up; no refresh or write is needed.
    const JsonStoreFile file(folder / "Store.json");
    EXPECT_EQ(vistagon::test::namesIn(folder.path()), std::vector<std::string>{".Other.json.0123456789abcdef.tmp"});
}

}  // namespace
