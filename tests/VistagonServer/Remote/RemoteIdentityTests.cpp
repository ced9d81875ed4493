#include "VistagonServer/Remote/RemoteIdentity.h"

#include <gtest/gtest.h>

#include "Platform/JsonCoding.h"
#include "Platform/UUID.h"
#include "RemoteProtocol/RemoteError.h"
#include "tests/fakes/ManualClock.h"
#include "tests/support/Commands.h"
#include "tests/support/FileChecks.h"
#include "tests/support/TestSupport.h"

namespace vistagon::remote {
namespace {

using vistagon::test::modeOf;
using vistagon::test::TemporaryFolder;

// Standard output of a fixed shell line of the test's own (pipes between openssl and sha256sum).
std::string shell(const std::string& line) {
    const auto result = vistagon::test::runCommand({"sh", "-c", line});
    EXPECT_EQ(result.exitStatus, 0) << line << ": " << result.standardError;
    return result.standardOutput;
}

// Runs `openssl` with the identity's certificate on standard input and gives what it printed.
std::string openssl(const TemporaryFolder& folder, const std::string& certificatePem, const std::string& arguments) {
    vistagon::test::writeFile(folder / "certificate.pem", certificatePem);
    return shell("openssl " + arguments + " -in " + (folder / "certificate.pem").string());
}

TEST(RemoteIdentityTests, FirstStartMakesAPrivateIdentityThatTheNextStartKeeps) {
    TemporaryFolder folder;
    const auto remote = folder / "Vistagon" / "Remote";
    const auto first = RemoteIdentity::load(remote);
    EXPECT_EQ(modeOf(remote), 0700u);
    EXPECT_EQ(modeOf(remote / "identity.json"), 0600u);
    EXPECT_TRUE(UUID::parse(first.serverID).has_value());
    EXPECT_EQ(first.serverID, UUID::parse(first.serverID)->uuidString());

    const auto second = RemoteIdentity::load(remote);
    EXPECT_EQ(second.serverID, first.serverID);
    EXPECT_EQ(second.publicKeyPin, first.publicKeyPin);
    EXPECT_EQ(second.certificatePEM, first.certificatePEM);
}

TEST(RemoteIdentityTests, TheCertificateIsTheSelfSignedP256OneThatPhonesPin) {
    TemporaryFolder folder;
    vistagon::test::ManualClock clock(WallTime(std::chrono::seconds(1'800'000'000)));
    const auto identity = RemoteIdentity::generate(clock);
    const auto text = openssl(folder, identity.certificatePEM, "x509 -noout -text");
    EXPECT_NE(text.find("Version: 3"), std::string::npos) << text;
    EXPECT_NE(text.find("Subject: CN = Vistagon"), std::string::npos) << text;
    EXPECT_NE(text.find("Issuer: CN = Vistagon"), std::string::npos) << text;
    EXPECT_NE(text.find("NIST CURVE: P-256"), std::string::npos) << text;
    EXPECT_NE(text.find("ecdsa-with-SHA256"), std::string::npos) << text;
    EXPECT_NE(text.find("CA:FALSE"), std::string::npos) << text;
    EXPECT_EQ(text.find("critical"), std::string::npos) << text;
    // 1,800,000,000 is 2027-01-15 08:00:00 UTC: one day before, and 7,300 days after.
    EXPECT_NE(text.find("Not Before: Jan 14 08:00:00 2027 GMT"), std::string::npos) << text;
    EXPECT_NE(text.find("Not After : Jan 10 08:00:00 2047 GMT"), std::string::npos) << text;

    // The serial: at most 20 octets, positive (DER keeps it 20 octets only with the top bit clear).
    const auto serial = openssl(folder, identity.certificatePEM, "x509 -noout -serial");
    const auto hex = serial.substr(serial.find('=') + 1, serial.find_last_not_of("\n") - serial.find('='));
    EXPECT_LE(hex.size(), 40u) << serial;

    // The pin is SHA-256 over the key's SubjectPublicKeyInfo, whether taken from the certificate or the key.
    const auto spkiFromCertificate = shell("openssl x509 -in " + (folder / "certificate.pem").string()
                                           + " -pubkey -noout | openssl pkey -pubin -outform DER | sha256sum");
    vistagon::test::writeFile(folder / "key.pem", identity.privateKeyPEM);
    const auto spkiFromKey =
        shell("openssl pkey -in " + (folder / "key.pem").string() + " -pubout -outform DER | sha256sum");
    EXPECT_EQ(spkiFromCertificate.substr(0, 64), identity.publicKeyPin);
    EXPECT_EQ(spkiFromKey.substr(0, 64), identity.publicKeyPin);
    EXPECT_NE(identity.privateKeyPEM.find("-----BEGIN PRIVATE KEY-----"), std::string::npos);
}

TEST(RemoteIdentityTests, ADamagedIdentityIsKeptAsideAndReplaced) {
    const auto other = RemoteIdentity::generate();
    const auto mine = RemoteIdentity::generate();
    const std::vector<std::pair<std::string, std::string>> damages = {
        {"not JSON", "{"},
        {"a certificate of another key",
         JsonCoding::encode(JsonCoding::Json{
             {"serverID", mine.serverID}, {"certificate", other.certificatePEM}, {"privateKey", mine.privateKeyPEM}})},
        {"a key that does not parse",
         JsonCoding::encode(
             JsonCoding::Json{{"serverID", mine.serverID},
                              {"certificate", mine.certificatePEM},
                              {"privateKey", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"}})},
    };
    for (const auto& [name, content] : damages) {
        SCOPED_TRACE(name);
        TemporaryFolder folder;
        vistagon::test::writeFile(folder / "identity.json", content);
        vistagon::test::ManualClock clock(WallTime(std::chrono::seconds(1'700'000'000)));
        const auto identity = RemoteIdentity::load(folder.path(), clock);
        EXPECT_NE(identity.serverID, mine.serverID);
        EXPECT_EQ(vistagon::test::readFile(folder / "identity-damaged-1700000000.json"), content);
        EXPECT_EQ(RemoteIdentity::load(folder.path()).serverID, identity.serverID);
    }
}

TEST(RemoteIdentityTests, AnIdentityThatCannotBeReadIsNeverReplaced) {
    TemporaryFolder folder;
    const auto first = RemoteIdentity::load(folder.path());
    const auto before = vistagon::test::readFile(folder / "identity.json");
    // A folder in the file's place reads with EISDIR: not a first start, so the start fails and nothing changes.
    std::filesystem::rename(folder / "identity.json", folder / "kept.json");
    std::filesystem::create_directory(folder / "identity.json");
    EXPECT_THROW(RemoteIdentity::load(folder.path()), RemoteError);
    std::filesystem::remove(folder / "identity.json");
    std::filesystem::rename(folder / "kept.json", folder / "identity.json");
    EXPECT_EQ(RemoteIdentity::load(folder.path()).serverID, first.serverID);
    EXPECT_EQ(vistagon::test::readFile(folder / "identity.json"), before);
}

TEST(RemoteIdentityTests, AFolderThatCannotBeMadeFailsTheStart) {
    TemporaryFolder folder;
    vistagon::test::writeFile(folder / "file", "x");
    EXPECT_THROW(RemoteIdentity::load(folder / "file" / "Remote"), UserError);
}

}  // namespace
}  // namespace vistagon::remote
