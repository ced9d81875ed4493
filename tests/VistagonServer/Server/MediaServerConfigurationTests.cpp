/*
 * Checks what is settled before the media server starts, and how a failed start is reported: the
 * address, a device identifier per port, the catalogue of films, and the error for a taken port.
 * Identifier tests use a `Defaults` store in a temporary folder and read its JSON file separately,
 * so they see what reached the disk. Catalogue tests build real folder trees with links and
 * compare paths. The port tests open a real listener, because the report depends on whether
 * something answers on that port.
 */
#include "VistagonServer/Server/MediaServerConfiguration.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "Platform/Defaults.h"
#include "Platform/Http/HttpError.h"
#include "VistagonServer/Library/LibraryFolders.h"
#include "VistagonServer/Library/MovieCatalog.h"
#include "tests/VistagonServer/Media/DVDFixture.h"
#include "tests/support/TestSupport.h"

namespace {

namespace Configuration = vistagon::server::MediaServerConfiguration;
using vistagon::Defaults;
using vistagon::FolderNotFoundError;
using vistagon::server::InvalidLocalAddress;
using vistagon::server::PortInUse;
using vistagon::test::TemporaryFolder;
using vistagon::test::writeFile;
using Strings = std::vector<std::string>;

TEST(MediaServerAddressTest, OnlyUsableIPv4AddressesInDottedDecimal) {
    for (const char* address : {"10.0.0.5", "192.168.1.20", "127.0.0.1", "255.255.255.255"})
        EXPECT_NO_THROW(Configuration::checkAddress(address)) << address;
    for (const char* address : {"0.0.0.0", "::1", "192.168.1.256", "", "10.0.0", "10.0.0.5 ", " 10.0.0.5",
                                "10.0.0.5:8200", "localhost", "0x0a.0.0.5", "10.0.0.5.6"})
        EXPECT_THROW(Configuration::checkAddress(address), InvalidLocalAddress) << address;
    EXPECT_STREQ(InvalidLocalAddress().what(), "Enter a valid IPv4 address for this Mac.");
    EXPECT_EQ(Configuration::baseURL("10.0.0.5", 8200), "http://10.0.0.5:8200");
}

class DeviceIdentifierTest : public testing::Test {
protected:
    // Reads the file afresh on each call, past anything `suite` may hold in memory. A file that
    // doesn't exist yet counts as an empty object.
    nlohmann::json stored() {
        std::ifstream file(folder / "Vistagon.Server.json");
        return file ? nlohmann::json::parse(file) : nlohmann::json::object();
    }

    // Must stay above `suite`, whose initializer uses it; members are built in the order of
    // declaration.
    TemporaryFolder folder;
    Defaults suite{folder / "Vistagon.Server.json"};
};

bool isLowerCaseUUID(const std::string& text) {
    static const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    // `regex_match` covers the whole text, so anything before or after the UUID makes it fail.
    return std::regex_match(text, form);
}

TEST_F(DeviceIdentifierTest, KeptPerPortForTheApplicationAndMCPPorts) {
    const auto first = Configuration::deviceIdentifier(8200, suite);
    EXPECT_TRUE(isLowerCaseUUID(first)) << first;
    // Port 8200 uses the plain key "deviceID"; 8201 and 8202 add the port number to it. Comparing
    // the whole object also shows that nothing else was written.
    EXPECT_EQ(stored(), (nlohmann::json{{"deviceID", first}}));
    EXPECT_EQ(Configuration::deviceIdentifier(8200, suite), first);
    // A second store on the same file stands for the next launch.
    Defaults relaunched(folder / "Vistagon.Server.json");
    EXPECT_EQ(Configuration::deviceIdentifier(8200, relaunched), first);

    const auto mcp = Configuration::deviceIdentifier(8201, suite);
    EXPECT_NE(mcp, first);
    const auto other = Configuration::deviceIdentifier(8202, suite);
    EXPECT_EQ(suite.stringValue("deviceID-8202"), other);
    EXPECT_EQ(stored()["deviceID-8201"], mcp);
    // Three ports leave three keys, so the repeated calls for 8200 added none.
    EXPECT_EQ(stored().size(), 3U);
}

TEST_F(DeviceIdentifierTest, OtherPortsGetANewIdentityEachTime) {
    const auto first = Configuration::deviceIdentifier(9000, suite);
    EXPECT_TRUE(isLowerCaseUUID(first));
    EXPECT_NE(Configuration::deviceIdentifier(9000, suite), first);
    // 8199 lies just below the kept ports and 8203, further down, just above them.
    EXPECT_NE(Configuration::deviceIdentifier(8199, suite), Configuration::deviceIdentifier(8199, suite));
    // These identifiers leave no trace: not even an empty file is created.
    EXPECT_FALSE(std::filesystem::exists(folder / "Vistagon.Server.json"));
    EXPECT_EQ(Configuration::deviceIDKey(8203), std::nullopt);
    EXPECT_EQ(Configuration::deviceIDKey(8200), "deviceID");
}

TEST_F(DeviceIdentifierTest, AStoredValueIsKeptAsItIsUnlessItIsNoUUID) {
    suite.setString("deviceID", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    // The upper-case letters stay as they are. UPnP clients recognise a device by this text, so
    // rewriting it could make a known server look new.
    EXPECT_EQ(Configuration::deviceIdentifier(8200, suite), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    // It ends up in description XML and SSDP headers, so a damaged value is not served.
    suite.setString("deviceID-8201", "x\r\nLOCATION: http://elsewhere/");
    const auto replaced = Configuration::deviceIdentifier(8201, suite);
    EXPECT_TRUE(isLowerCaseUUID(replaced));
    // The replacement is stored too, so the next start finds a valid value.
    EXPECT_EQ(suite.stringValue("deviceID-8201"), replaced);
}

TEST(DeviceIdentifierSuiteTest, TheServerSuiteInTheConfigFolder) {
    // Called without a store, the function must choose one itself. A `Defaults` opened separately
    // on the Vistagon.Server domain then has to find the same value.
    const auto identifier = Configuration::deviceIdentifier(8202);
    EXPECT_EQ(Configuration::deviceIdentifier(8202), identifier);
    EXPECT_EQ(Defaults(Defaults::fileForDomain("Vistagon.Server")).stringValue("deviceID-8202"), identifier);
}

class CatalogueTest : public testing::Test {
protected:
    TemporaryFolder folder;
    // Canonical from the start, since the catalogue gives real paths. If the temporary folder were
    // reached through a link, the comparisons below would fail otherwise.
    std::filesystem::path base = vistagon::LibraryFolders::canonicalPath(folder.path());
};

TEST_F(CatalogueTest, OneFolderInFinderOrderOfRelativePaths) {
    for (const char* name :
         {"b.mkv", "a/c.mp4", "Show/Episode 10.mkv", "Show/Episode 9.mkv", "Show/episode 2.mkv", "Notes.txt"})
        writeFile(base / "Movies" / name, "video");
    const auto catalogue = Configuration::buildCatalogue({base / "Movies"});
    // Letter case is ignored and digits compare as numbers: 2, 9, 10, where plain text order would
    // put 10 first. Folders are not grouped: "a/c.mp4" comes before "b.mkv" by its path. The text
    // file is left out.
    EXPECT_EQ(catalogue.catalogPaths,
              (Strings{"a/c.mp4", "b.mkv", "Show/episode 2.mkv", "Show/Episode 9.mkv", "Show/Episode 10.mkv"}));
    ASSERT_EQ(catalogue.movies.size(), 5U);
    // Both lists share their order, so an index into one fits the other.
    EXPECT_EQ(catalogue.movies[0].file, base / "Movies/a/c.mp4");
    EXPECT_EQ(catalogue.movies[4].file, base / "Movies/Show/Episode 10.mkv");
}

TEST_F(CatalogueTest, SeveralFoldersPrefixTheirDisplayNames) {
    writeFile(base / "Movies/b.mkv", "video");
    writeFile(base / "Movies/a/c.mp4", "video");
    writeFile(base / "Other/Movies/z.mkv", "video");
    writeFile(base / "Shows/Episode 1.mkv", "video");
    std::filesystem::create_directories(base / "Empty");
    // A folder given through a link is served under its real path.
    std::filesystem::create_directory_symlink(base / "Shows", base / "Linked Shows");
    const auto catalogue =
        Configuration::buildCatalogue({base / "Movies", base / "Empty", base / "Linked Shows/", base / "Other/Movies"});
    // With several folders each path starts with its folder's name. Two are called Movies, so both
    // get their parent's name in brackets; Shows is unique and stays plain. Folders keep the order
    // in which they were given, which is why Shows precedes "Movies (Other)", and the empty one
    // adds nothing.
    EXPECT_EQ(catalogue.catalogPaths, (Strings{"Movies (" + base.filename().string() + ")/a/c.mp4",
                                               "Movies (" + base.filename().string() + ")/b.mkv", "Shows/Episode 1.mkv",
                                               "Movies (Other)/z.mkv"}));
    ASSERT_EQ(catalogue.movies.size(), 4U);
    EXPECT_EQ(catalogue.movies[2].file, base / "Shows/Episode 1.mkv");

    EXPECT_EQ(Configuration::buildCatalogue({}), Configuration::Catalogue{});
    // One missing folder fails the whole call; no partial catalogue is returned for the one that
    // exists.
    EXPECT_THROW(Configuration::buildCatalogue({base / "Movies", base / "Missing"}), FolderNotFoundError);
}

TEST_F(CatalogueTest, CopiedDiscsAreListedByTheirFolderOrImage) {
    // Missing tools fail the test instead of skipping it, so the disc cases can't drop out
    // unnoticed.
    if (const auto missing = vistagon::test::dvdFixtureMissingTools(); !missing.empty())
        FAIL() << missing;
    const auto& fixture = vistagon::test::dvdFixture();
    std::filesystem::create_directories(base / "Library/Discs/Movie");
    std::filesystem::copy(fixture.folder, base / "Library/Discs/Movie", std::filesystem::copy_options::recursive);
    std::filesystem::copy(fixture.image, base / "Library/Disc.iso");
    writeFile(base / "Library/Clip.mkv", "video");
    // A disc counts as one film: neither its VIDEO_TS folder nor the files in it get entries of
    // their own.
    EXPECT_EQ(Configuration::buildCatalogue({base / "Library"}).catalogPaths,
              (Strings{"Clip.mkv", "Disc.iso", "Discs/Movie"}));
    // A library folder that is a disc itself, or its VIDEO_TS folder, lists the disc under its own name.
    EXPECT_EQ(Configuration::buildCatalogue({base / "Library/Discs/Movie"}).catalogPaths, Strings{"Movie"});
    // Given the VIDEO_TS folder, the catalogue steps up to its parent, for the name as well as for
    // the film's path.
    const auto fromVideoTS = Configuration::buildCatalogue({base / "Library/Discs/Movie/VIDEO_TS"});
    EXPECT_EQ(fromVideoTS.catalogPaths, Strings{"Movie"});
    ASSERT_EQ(fromVideoTS.movies.size(), 1U);
    EXPECT_EQ(fromVideoTS.movies[0].file, base / "Library/Discs/Movie");
}

TEST_F(CatalogueTest, RelativePathsResolveLinksAndFallBackToTheFileName) {
    writeFile(base / "Library/Show/Episode.mkv", "video");
    writeFile(base / "Elsewhere/Film.mkv", "video");
    std::filesystem::create_directory_symlink(base / "Library", base / "Link");
    std::filesystem::create_symlink(base / "Elsewhere/Film.mkv", base / "Library/Film.mkv");
    const auto library = base / "Library";
    EXPECT_EQ(Configuration::relativePath(library / "Show/Episode.mkv", library), "Show/Episode.mkv");
    // Both sides are resolved before they are compared, so a folder named through a link, even
    // with a trailing slash, still contains the file.
    EXPECT_EQ(Configuration::relativePath(library / "Show/Episode.mkv", base / "Link/"), "Show/Episode.mkv");
    EXPECT_EQ(Configuration::relativePath(base / "Link/Show/../Show/Episode.mkv", library), "Show/Episode.mkv");
    // The link's target lies outside the folder: only its own name is left.
    EXPECT_EQ(Configuration::relativePath(library / "Film.mkv", library), "Film.mkv");
    EXPECT_EQ(Configuration::relativePath(base / "Elsewhere/Film.mkv", library), "Film.mkv");
    // A sibling that only shares the folder's name as a prefix is outside too.
    writeFile(base / "Library2/Clip.mkv", "video");
    // Comparing plain text would find ".../Library" at the start of ".../Library2/Clip.mkv"; the
    // comparison has to go by whole path components.
    EXPECT_EQ(Configuration::relativePath(base / "Library2/Clip.mkv", library), "Clip.mkv");
}

/// A TCP listener on 127.0.0.1 with an ephemeral port, closed with the object.
class TestListener {
public:
    TestListener() {
        descriptor_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // `getsockname` takes the buffer size through this variable and writes the actual size
        // back, so it can't be constant.
        socklen_t length = sizeof address;
        // The port was left at zero, so `bind` lets the system choose a free one and `getsockname`
        // reads it back. The chain stops at the first failing call.
        if (descriptor_ < 0 || ::bind(descriptor_, reinterpret_cast<sockaddr*>(&address), length) != 0
            || ::listen(descriptor_, 4) != 0
            || ::getsockname(descriptor_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("no test listener");
        port_ = ntohs(address.sin_port);
    }
    ~TestListener() { close(); }
    void close() {
        if (descriptor_ >= 0)
            ::close(descriptor_);
        // Resetting the descriptor lets a test close the listener early without the destructor
        // closing that number again. `port_` keeps its value.
        descriptor_ = -1;
    }
    int port() const { return port_; }

private:
    int descriptor_ = -1;
    int port_ = 0;
};

// Turns the exception thrown for a failed start into text. The prefix shows the type, since
// messages alone would not tell `PortInUse` from another exception with the same wording. If
// nothing is thrown the result is empty and matches none of the expected texts.
std::string failureText(std::exception_ptr failure, int port) {
    try {
        // `PortInUse` is caught ahead of the general handler; in the other order that one would
        // take it and the prefix would be lost.
        Configuration::rethrowStartFailure(failure, "127.0.0.1", port);
    } catch (const PortInUse& error) {
        EXPECT_EQ(error.port(), port);
        return std::string("PortInUse: ") + error.what();
    } catch (const std::exception& error) {
        return error.what();
    }
    return {};
}

TEST(PortInUseTest, ATakenPortIsReportedWithItsNumber) {
    TestListener listener;
    const int port = listener.port();
    EXPECT_TRUE(Configuration::acceptsConnections("127.0.0.1", port));
    const auto sentence = "PortInUse: Another app is using port " + std::to_string(port)
                          + ". Quit it, or another copy of Vistagon, and try again.";
    // The listener's own address-in-use error, and any other failure when a probe finds the port served.
    EXPECT_EQ(failureText(std::make_exception_ptr(vistagon::HttpAddressInUseError("127.0.0.1", port)), port), sentence);
    // This error says nothing about ports, so the probe of the live listener is what turns it into
    // `PortInUse`.
    EXPECT_EQ(failureText(std::make_exception_ptr(std::runtime_error("start failed")), port), sentence);

    // With the port free again the two errors part: the general one keeps its own text, while the
    // address-in-use error is still reported as `PortInUse` although a probe finds nobody there.
    listener.close();
    EXPECT_FALSE(Configuration::acceptsConnections("127.0.0.1", port));
    EXPECT_EQ(failureText(std::make_exception_ptr(std::runtime_error("start failed")), port), "start failed");
    EXPECT_EQ(failureText(std::make_exception_ptr(vistagon::HttpAddressInUseError("127.0.0.1", port)), port), sentence);
    // Text that is no address gives false, not an exception.
    EXPECT_FALSE(Configuration::acceptsConnections("not an address", port));
    EXPECT_FALSE(Configuration::acceptsConnections("127.0.0.1", -5));  // clamped to port 0, where nothing listens
    EXPECT_STREQ(PortInUse(8200).what(),
                 "Another app is using port 8200. Quit it, or another copy of Vistagon, and try again.");
}

}  // namespace
