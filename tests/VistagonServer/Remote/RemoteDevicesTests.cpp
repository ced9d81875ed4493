/*
 * Drives a device store through a file in a temporary folder and compares both what it answers and
 * what it leaves on disk. Pairing hands out a token, the file keeps its hash, and a lookup by
 * token finds the device and may refresh its last-seen time. Several tests change the file behind
 * the store's back, and the clock moves only when told, which pins down when the store writes and
 * how it copes with a file it cannot read or save.
 */
#include "VistagonServer/Remote/RemoteDevices.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "Platform/JsonCoding.h"
#include "RemoteProtocol/RemoteError.h"
#include "tests/fakes/ManualClock.h"
#include "tests/support/TestSupport.h"

namespace vistagon::remote {
namespace {

using vistagon::test::TemporaryFolder;

struct RemoteDevicesTests : ::testing::Test {
    TemporaryFolder folder;
    // This start reads 22:13:20 in UTC, the time in the expected texts, and its seconds also
    // appear in the name of a damaged file set aside.
    vistagon::test::ManualClock clock{WallTime(std::chrono::seconds(1'700'000'000))};
    std::filesystem::path file() const { return folder / "Remote" / "devices.json"; }
};

TEST_F(RemoteDevicesTests, APairingStoresOnlyTheTokensHashAndTheTokenFindsItsDevice) {
    RemoteDevices devices(file(), clock);
    const auto token = devices.pair("phone-1", "Anna's iPhone");
    EXPECT_EQ(token.size(), 43u);
    EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    const auto stored = vistagon::test::readFile(file());
    EXPECT_EQ(stored.find(token), std::string::npos);
    // The whole text is compared, so key order and the absence of spaces count too. A new device
    // has lastSeen equal to pairedAt and no entry for a custom name.
    EXPECT_EQ(
        stored,
        R"([{"id":"phone-1","lastSeen":"2023-11-14T22:13:20Z","name":"Anna's iPhone","pairedAt":"2023-11-14T22:13:20Z","tokenHash":")"
            + RemoteDevices::tokenHash(token) + R"("}])");
    struct stat status {};
    ASSERT_EQ(::stat(file().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    ASSERT_TRUE(devices.device(token));
    EXPECT_EQ(devices.device(token)->id, "phone-1");
    EXPECT_FALSE(devices.device(token.substr(1)));
    EXPECT_FALSE(devices.device(""));
    // A second store on the same file knows the phone.
    RemoteDevices reopened(file(), clock);
    EXPECT_EQ(reopened.device(token)->name, "Anna's iPhone");
}

TEST_F(RemoteDevicesTests, PairingAgainReplacesTheTokenAndKeepsTheNameGivenOnTheComputer) {
    RemoteDevices devices(file(), clock);
    const auto old = devices.pair("phone-1", "iPhone");
    devices.pair("phone-2", "iPad");
    // The no-break and ideographic spaces show that trimming covers more than ASCII blanks.
    devices.rename("phone-1", "\u00A0 Kitchen phone\u3000\n");
    const auto renewed = devices.pair("phone-1", "iPhone 15");
    EXPECT_FALSE(devices.device(old));
    const auto device = devices.device(renewed);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->customName, "Kitchen phone");
    EXPECT_EQ(device->displayName(), "Kitchen phone");
    const auto list = devices.devices();
    ASSERT_EQ(list.size(), 2u);
    // Pairing again moves the device to the end of the list.
    EXPECT_EQ(list[0].id, "phone-2");
    EXPECT_EQ(list[1].id, "phone-1");
}

TEST_F(RemoteDevicesTests, RenamingToItsOwnNameOrToBlanksClearsTheCustomName) {
    RemoteDevices devices(file(), clock);
    devices.pair("phone-1", "iPhone");
    // The last name trims to "iPhone", the device's own name, so it also clears the custom one.
    for (const auto& name : {"iPhone", "   ", "", "\u00A0", "\u3000", "\u3000iPhone\u2028"}) {
        devices.rename("phone-1", "Kitchen");
        ASSERT_EQ(devices.devices()[0].customName, "Kitchen");
        devices.rename("phone-1", name);
        EXPECT_FALSE(devices.devices()[0].customName) << "'" << name << "'";
    }
    const auto before = vistagon::test::readFile(file());
    devices.rename("nobody", "Name");
    EXPECT_EQ(vistagon::test::readFile(file()), before);
}

TEST_F(RemoteDevicesTests, LastSeenIsWrittenAtMostOnceAMinute) {
    RemoteDevices devices(file(), clock);
    const auto token = devices.pair("phone-1", "iPhone");
    const auto written = [&] { return std::filesystem::last_write_time(file()); };
    // Backdating the file makes a write visible even where file times are coarse.
    std::filesystem::last_write_time(file(), std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    const auto before = written();
    clock.advance(std::chrono::seconds(59));
    devices.device(token);
    devices.device(token);
    EXPECT_EQ(written(), before);
    // Now 61 seconds have passed since pairing. The lookups at 59 seconds did not restart the
    // minute, or only 2 seconds would count here and nothing would be written.
    clock.advance(std::chrono::seconds(2));
    EXPECT_EQ(JsonCoding::encodeIso8601(*devices.device(token)->lastSeen), "2023-11-14T22:14:21Z");
    EXPECT_NE(written(), before);
}

TEST_F(RemoteDevicesTests, RemovingSavesAlsoWhenNothingWasRemoved) {
    RemoteDevices devices(file(), clock);
    const auto token = devices.pair("phone-1", "iPhone");
    const auto before = vistagon::test::readFile(file());
    // With the file gone, finding the same text again proves that a save took place though no
    // device matched.
    std::filesystem::remove(file());
    devices.remove("nobody");
    EXPECT_EQ(vistagon::test::readFile(file()), before);
    devices.remove("phone-1");
    EXPECT_EQ(vistagon::test::readFile(file()), "[]");
    EXPECT_FALSE(devices.device(token));
}

TEST_F(RemoteDevicesTests, ADamagedFileIsKeptAsideAndTheStoreStartsEmpty) {
    // Text that is no JSON, an object where a list is expected, and an entry that lacks fields
    // such as the token's hash.
    for (const std::string damaged : {"not json", R"({"id":"x"})", R"([{"id":"x","name":"n"}])"}) {
        SCOPED_TRACE(damaged);
        vistagon::test::writeFile(file(), damaged);
        RemoteDevices devices(file(), clock);
        EXPECT_TRUE(devices.devices().empty());
        EXPECT_EQ(vistagon::test::readFile(folder / "Remote" / "devices-damaged-1700000000.json"), damaged);
        // The clock stands still, so the next pass would use the same name.
        std::filesystem::remove(folder / "Remote" / "devices-damaged-1700000000.json");
    }
}

TEST_F(RemoteDevicesTests, AFileThatCannotBeReadNowIsNeitherWipedNorOverwritten) {
    const auto token = RemoteDevices(file(), clock).pair("phone-1", "iPhone");
    const auto saved = vistagon::test::readFile(file());
    // A folder in the file's place reads with EISDIR, standing in for a passing I/O or permission failure.
    std::filesystem::rename(file(), folder / "kept.json");
    std::filesystem::create_directory(file());
    RemoteDevices devices(file(), clock);
    EXPECT_FALSE(devices.device(token));
    // Changes are refused while the stored list is unknown, since saving then would lose phone-1.
    EXPECT_THROW(devices.pair("phone-2", "iPad"), RemoteError);
    EXPECT_THROW(devices.remove("phone-1"), RemoteError);
    EXPECT_TRUE(std::filesystem::is_directory(file()));
    // Readable again: the same store finds the phone, and saves again.
    std::filesystem::remove(file());
    std::filesystem::rename(folder / "kept.json", file());
    // This lookup reads the file again, without a new store being made.
    EXPECT_EQ(devices.device(token)->id, "phone-1");
    devices.pair("phone-2", "iPad");
    EXPECT_EQ(devices.devices().size(), 2u);
}

TEST_F(RemoteDevicesTests, AFailedSaveKeepsTheChangeInMemoryAndReportsIt) {
    RemoteDevices devices(file(), clock);
    devices.pair("phone-1", "iPhone");
    ::chmod((folder / "Remote").c_str(), 0500);
    if (::access((folder / "Remote").c_str(), W_OK) == 0) {
        // Root writes anywhere: a file in the folder's place makes the save fail instead.
        ::chmod((folder / "Remote").c_str(), 0700);
        std::filesystem::rename(folder / "Remote", folder / "Elsewhere");
        vistagon::test::writeFile(folder / "Remote", "not a folder");
    }
    // The two ways to make the save fail may throw different types, so any exception will do.
    EXPECT_ANY_THROW(devices.remove("phone-1"));
    EXPECT_TRUE(devices.devices().empty());
    ::chmod((folder / "Remote").c_str(), 0700);
}

}  // namespace
}  // namespace vistagon::remote
