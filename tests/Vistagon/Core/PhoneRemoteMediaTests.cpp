// The ids phones know videos, folders and streams by, and the uploads the phone remote keeps.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "Platform/Paths.h"
#include "RemoteProtocol/RemoteError.h"
#include "tests/Vistagon/Core/PhoneRemoteFixture.h"

namespace vistagon {
namespace {

// Refuses empty text explicitly, since the search alone would find no foreign character in it and
// pass.
bool isLowerHex(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The permission bits of the path itself: lstat does not follow a link, so a link shows its own
// mode and not its target's. A path that cannot be read gives 0, which fails the comparisons with
// 0700 and 0600.
mode_t modeOf(const std::filesystem::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

using PhoneIDsTest = test::PhoneRemoteTest;

TEST_F(PhoneIDsTest, IdsHaveTheirPrefixAndLengthAndALinkGivesTheSameId) {
    const auto folder = harness.folder / "library";
    const auto film = folder / "Film.mkv";
    test::writeFile(film, "video");
    std::filesystem::create_directory_symlink(folder, harness.folder / "linked");
    const auto linked = harness.folder / "linked" / "Film.mkv";

    struct Case {
        std::string id;
        std::string prefix;
        std::size_t digits;
    };
    for (const auto& [id, prefix, digits] : std::vector<Case>{
             {PhoneRemote::videoID(Paths::canonicalPath(film)), "v-", 16},
             {PhoneRemote::fileID(folder), "f-", 12},
             {PhoneRemote::streamID("https://example.com/live/index.m3u8"), "s-", 16},
         }) {
        EXPECT_EQ(id.substr(0, 2), prefix);
        EXPECT_EQ(id.size(), 2 + digits) << id;
        EXPECT_TRUE(isLowerHex(id.substr(2))) << id;
    }
    // fileID is given the path as it stands and resolves the link itself, while videoID is handed
    // a path already made canonical.
    EXPECT_EQ(PhoneRemote::fileID(folder), PhoneRemote::fileID(harness.folder / "linked"));

    // Before the library is published nothing is known; afterwards the file by both roads, the first one kept.
    const auto id = PhoneRemote::videoID(Paths::canonicalPath(film));
    EXPECT_EQ(remote.file(id), std::nullopt);
    EXPECT_EQ(remote.mediaID(film), std::nullopt);
    const auto revision = remote.libraryRevision.get();
    // Both paths lead to one file and so to one id. Looking up the id gives the link, which came
    // first, yet either path leads back to the id.
    remote.publishLibrary({linked, film});
    EXPECT_EQ(remote.file(id), linked);
    EXPECT_EQ(remote.mediaID(film), id);
    EXPECT_EQ(remote.mediaID(linked), id);
    remote.publishStreams({"https://example.com/a.m3u8", "https://example.com/a.m3u8"});
    EXPECT_EQ(remote.stream(PhoneRemote::streamID("https://example.com/a.m3u8")), "https://example.com/a.m3u8");
    // One step for each publish call, two in all; the repeated stream address adds none.
    EXPECT_EQ(remote.libraryRevision.get(), revision + 2);
}

TEST_F(PhoneIDsTest, AFileNameThatIsNotUTF8IsHashedByItsBytes) {
    // The single byte E9 is an accented e in Latin-1 but no complete UTF-8 sequence. The same
    // letter in UTF-8 is C3 A9, so the two names must give different ids.
    const std::filesystem::path latin1 = harness.folder / std::string("Caf\xe9.mkv");
    test::writeFile(latin1, "video");
    const auto id = PhoneRemote::videoID(Paths::canonicalPath(latin1));
    remote.publishLibrary({latin1});
    EXPECT_EQ(remote.file(id), latin1);
    EXPECT_NE(id, PhoneRemote::videoID(Paths::canonicalPath(harness.folder / "Caf\xc3\xa9.mkv")));
}

class PhoneUploadTest : public test::PhoneRemoteTest {
protected:
    void SetUp() override {
        // Pairing needs a running server. A failed ASSERT inside turnOn leaves just that function,
        // so the failure has to be passed on here to end the set-up.
        ASSERT_NO_FATAL_FAILURE(turnOn());
        token = pairedToken();
    }

    std::filesystem::path upload(const std::string& name, const std::string& bytes) {
        const auto file = harness.folder / "phone" / name;
        test::writeFile(file, bytes);
        return file;
    }

    std::string token;
};

TEST_F(PhoneUploadTest, AnUploadedVideoIsKeptPrivatelyInAFolderOfItsOwnAndForgottenByTheNextRun) {
    const auto sent = onPhone(client(token).upload(upload("clip.mov", "a phone's video"), "video/quicktime", {}));
    EXPECT_EQ(sent.kind, remote::RemoteMediaUpload::Kind::video);
    EXPECT_EQ(sent.mediaID.substr(0, 2), "m-");
    EXPECT_TRUE(isLowerHex(sent.mediaID.substr(2)));
    EXPECT_LE(sent.mediaID.size(), 18u);

    const auto kept = remote.media(sent.mediaID);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->kind, remote::RemoteMediaUpload::Kind::video);
    // The name the phone sent, clip.mov, is not kept; the ending is.
    EXPECT_EQ(kept->file.filename(), "Phone Video.mov");
    const auto folder = kept->file.parent_path();
    EXPECT_EQ(folder.parent_path(), Paths::cachesFolder() / "Phone Media");
    EXPECT_EQ(folder.filename().string().size(), 36u);
    EXPECT_EQ(test::readFile(kept->file), "a phone's video");
    EXPECT_EQ(modeOf(Paths::cachesFolder() / "Phone Media"), 0700u);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(kept->file), 0600u);

    // A second remote over the same defaults and folders stands for the next run: it knows nothing
    // of the id that the first one gave out.
    const auto next = std::make_shared<PhoneRemote>(PhoneRemote::Services{
        harness.mainExecutor(), harness.io.get_executor(), harness.defaults, &harness.clock, nullptr, {}});
    EXPECT_FALSE(next->media(sent.mediaID).has_value());
}

TEST_F(PhoneUploadTest, ALinkedOrForeignPhoneMediaFolderIsNeverWrittenThroughAndTheUploadGoes) {
    const auto elsewhere = harness.folder / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    // Made after the remote was turned on. This call throws if the name is taken, so the remote
    // must not create the folder before the first upload.
    std::filesystem::create_directory_symlink(elsewhere, Paths::cachesFolder() / "Phone Media");
    try {
        onPhone(client(token).upload(upload("photo.jpg", "\xff\xd8\xff jpeg"), "image/jpeg", {}));
        ADD_FAILURE() << "kept";
    } catch (const remote::RemoteError& error) {
        EXPECT_EQ(error.reason(), remote::RemoteError::Reason::failed);
        // Searching backwards from position 0 tests the beginning alone, so the cause after the
        // colon may vary.
        EXPECT_EQ(error.message().rfind("Vistagon could not keep the file: ", 0), 0u) << error.message();
    }
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    // The server removed what it had received.
    const auto receiving = Paths::cachesFolder() / "Vistagon Remote Media";
    EXPECT_TRUE(!std::filesystem::exists(receiving) || std::filesystem::is_empty(receiving));
}

}  // namespace
}  // namespace vistagon
