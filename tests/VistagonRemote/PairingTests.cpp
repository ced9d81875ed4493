/*
 * Checks what a pairing needs before any connection: an invitation carried as a URL, the six-digit
 * code, the public key pin and the JSON messages of the exchange. The tests call the parsers and
 * encoders directly and compare results with literal values. One fixed pin serves as input
 * throughout the invitation and pin tests, which derive wrong pins from it by cutting, lengthening
 * or replacing it. The P-256 test alone leaves the process: it runs the openssl program and takes
 * its digests as the reference.
 */
#include "RemoteProtocol/Pairing.h"

#include <gtest/gtest.h>

#include <set>

#include "tests/support/Commands.h"
#include "tests/support/TestSupport.h"

namespace vistagon::remote {
namespace {

// Holds 64 lowercase hex digits, the form that isValid accepts. Its first 16 digits all differ, so
// a wrong cut or grouping shows in the short form.
const std::string pin = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The fields are filled by position, so their order here has to follow the struct's. The code
// starts with 0, which would be lost if it were ever handled as a number.
PairingInvitation invitation(std::string name = "Living Room") {
    return {"srv-1", std::move(name), RemotePlatform::linux(), "192.168.1.20", 8210, "012345", pin};
}

TEST(PairingInvitation, URLListsItsItemsInOrderAndReadsBackEveryName) {
    EXPECT_EQ(
        invitation("My Mac").url(),
        "vistagon-remote://pair?v=1&id=srv-1&name=My%20Mac&platform=linux&host=192.168.1.20&port=8210&code=012345&pin="
            + pin);
    // The names hold the URL's own separators (& = + # % / ?), text outside ASCII and nothing at
    // all. One left unescaped would end the name early or spill into the next item, so the whole
    // invitation is compared, not just its name.
    for (const std::string name : {"", "a b&c=d+e#f%g'h", "Télé Élysée", "日本", "a/b?c"}) {
        const auto read = PairingInvitation::fromURL(invitation(name).url());
        ASSERT_TRUE(read) << name;
        EXPECT_EQ(*read, invitation(name));
    }
}

TEST(PairingInvitation, ReadingChecksEveryRule) {
    // Everything but v and id, all of it valid. A row that appends this can fail just through the
    // scheme, host, version or id written before it.
    const std::string rest = "&name=N&platform=p&host=h&port=1&code=000001&pin=" + pin;
    struct Case {
        std::string url;
        bool valid;
    };
    // Most refused rows break one rule each. Scheme, host and item names are case-sensitive, while
    // a user, port, path and fragment around them are ignored. The version is read as an integer,
    // so 01 and +1 equal 1, but 1.0 and an encoded leading space do not. Ports run from 1 to
    // 65535. The long encoded code is six full-width digits: six characters, yet 18 bytes and no
    // ASCII digit. A broken escape such as %zz refuses the whole URL.
    const std::vector<Case> cases = {
        {"vistagon-remote://pair?v=1&id=s" + rest, true},
        {"VISTAGON-REMOTE://pair?v=1&id=s" + rest, false},
        {"vistagon-remote://PAIR?v=1&id=s" + rest, false},
        {"https://pair?v=1&id=s" + rest, false},
        {"vistagon-remote://join?v=1&id=s" + rest, false},
        {"vistagon-remote://user@pair:77/path?v=1&id=s" + rest + "#frag", true},
        {"vistagon-remote://pair?V=1&id=s" + rest, false},
        {"vistagon-remote://pair?v=1&ID=s" + rest, false},
        {"vistagon-remote://pair?v=1&id=" + rest, false},
        {"vistagon-remote://pair?v=1" + rest, false},
        {"vistagon-remote://pair?id=s" + rest, false},
        {"vistagon-remote://pair?v=2&id=s" + rest, false},
        {"vistagon-remote://pair?v=01&id=s" + rest, true},
        {"vistagon-remote://pair?v=+1&id=s" + rest, true},
        {"vistagon-remote://pair?v=1.0&id=s" + rest, false},
        {"vistagon-remote://pair?v=%201&id=s" + rest, false},
        {"vistagon-remote://pair?v=1&id=s&host=&port=1&code=000001&pin=" + pin, false},
        {"vistagon-remote://pair?v=1&id=s&port=1&code=000001&pin=" + pin, false},
        {"vistagon-remote://pair?v=1&id=s&host=h&port=0&code=000001&pin=" + pin, false},
        {"vistagon-remote://pair?v=1&id=s&host=h&port=65536&code=000001&pin=" + pin, false},
        {"vistagon-remote://pair?v=1&id=s&host=h&port=65535&code=000001&pin=" + pin, true},
        {"vistagon-remote://pair?v=1&id=s&host=h&port=-1&code=000001&pin=" + pin, false},
        {"vistagon-remote://pair?v=1&id=s&host=h&port=8o&code=000001&pin=" + pin, false},
        {"vistagon-remote://pair?v=1&id=s&host=h&port=1&code=00001&pin=" + pin, false},
        {"vistagon-remote://pair?v=1&id=s&host=h&port=1&code=0000001&pin=" + pin, false},
        {"vistagon-remote://pair?v=1&id=s&host=h&port=1&code=000%2001&pin=" + pin, false},
        {"vistagon-remote://pair?v=1&id=s&host=h&port=1&code=000-01&pin=" + pin, false},
        {"vistagon-remote://"
         "pair?v=1&id=s&host=h&port=1&code=%EF%BC%91%EF%BC%92%EF%BC%93%EF%BC%94%EF%BC%95%EF%BC%96&pin="
             + pin,
         false},
        {"vistagon-remote://pair?v=1&id=s&host=h&port=1&pin=" + pin, false},
        {"vistagon-remote://pair?v=1&id=s&host=h&port=1&code=000001", false},
        {"vistagon-remote://pair?v=1&id=s&host=h&port=1&code=000001&pin=" + pin.substr(1), false},
        {"vistagon-remote://pair?v=1&id=s&host=h&port=1&code=000001&pin=" + pin + "0", false},
        {"vistagon-remote://pair?v=1&id=s&host=h&port=1&code=000001&pin=" + std::string(64, 'A'), false},
        {"vistagon-remote://pair", false},
        {"not a url at all", false},
        {"vistagon-remote://pair?v=1&id=s%zz" + rest, false},
    };
    for (const auto& each : cases)
        EXPECT_EQ(PairingInvitation::fromURL(each.url).has_value(), each.valid) << each.url;
}

TEST(PairingInvitation, DefaultsAndRepeatedItems) {
    // Name and platform are the two items an invitation may leave out; they read as an empty name
    // and macOS.
    const auto minimal =
        PairingInvitation::fromURL("vistagon-remote://pair?v=1&id=s&host=h&port=9&code=123456&pin=" + pin);
    ASSERT_TRUE(minimal);
    EXPECT_EQ(minimal->serverName, "");
    EXPECT_EQ(minimal->platform, RemotePlatform::macOS());
    // The first code has no value at all and is passed over, so the first one with a value,
    // 111111, wins over 222222. The platform is present but empty, which keeps the empty text
    // instead of the default.
    const auto repeated = PairingInvitation::fromURL(
        "vistagon-remote://pair?v=1&id=s&host=h&port=9&code&code=111111&code=222222&platform=&pin=" + pin);
    ASSERT_TRUE(repeated);
    EXPECT_EQ(repeated->code, "111111");
    EXPECT_EQ(repeated->platform.rawValue, "");
    // A plus stays a plus here; the form encoding that reads it as a space does not apply.
    const auto plus =
        PairingInvitation::fromURL("vistagon-remote://pair?v=1&id=a+b&host=h&port=9&code=123456&pin=" + pin);
    ASSERT_TRUE(plus);
    EXPECT_EQ(plus->serverID, "a+b");
}

TEST(PairingCode, GeneratesSixDigitsKeepingLeadingZeros) {
    std::set<std::string> seen;
    bool leadingZero = false;
    // With even draws from a million codes, 2000 draws repeat a code about twice (2000² / 2 /
    // 1,000,000), so more than 1900 distinct codes leaves wide room for chance. The odds of no
    // leading zero are 0.9 to the power 2000, practically nil.
    for (int draw = 0; draw < 2000; ++draw) {
        const auto code = PairingCode::generate();
        ASSERT_TRUE(PairingCode::isValid(code)) << code;
        leadingZero = leadingZero || code.front() == '0';
        seen.insert(code);
    }
    EXPECT_TRUE(leadingZero) << "about one draw in ten starts with 0";
    EXPECT_GT(seen.size(), 1900u);
}

TEST(PairingCode, ValidityAndTheDigitFilter) {
    for (const std::string valid : {"000000", "123456"})
        EXPECT_TRUE(PairingCode::isValid(valid));
    // Full-width and Arabic-Indic digits are refused although Unicode calls them digits: the code
    // has to be six ASCII characters.
    for (const std::string invalid : {"12345", "1234567", " 123456", "12 456", "１２３４５６", "١٢٣٤٥٦", ""})
        EXPECT_FALSE(PairingCode::isValid(invalid)) << invalid;
    const std::vector<std::pair<std::string, std::string>> filtered = {
        {"123 456", "123456"},  {"12-34-56", "123456"}, {"a1b2c3", "123"}, {"١٢٣4", "4"}, {"１２３", ""},
        {"1234567", "1234567"}, {"1\u03012", "2"},      {"\r\n5", "5"},    {"", ""},
    };
    for (const auto& [typed, digits] : filtered)
        EXPECT_EQ(PairingCode::digits(typed), digits) << typed;
}

TEST(PublicKeyPin, HexValidityAndShortForm) {
    const std::vector<std::uint8_t> bytes{0x00, 0x0f, 0xab, 0xff};
    EXPECT_EQ(PublicKeyPin::hexString(bytes), "000fabff");
    EXPECT_EQ(PublicKeyPin::hexString({}), "");
    EXPECT_TRUE(PublicKeyPin::isValid(pin));
    // One digit short, one too many, upper case, and the right length with a letter past f.
    for (const auto& bad : {pin.substr(1), pin + "0", std::string(64, 'A'), std::string(63, 'a') + "g"})
        EXPECT_FALSE(PublicKeyPin::isValid(bad)) << bad;
    // The short form shows the first 16 digits in groups of four. A shorter input just ends early,
    // with a partial last group and no trailing space.
    EXPECT_EQ(PublicKeyPin::shortForm(pin), "0123 4567 89ab cdef");
    EXPECT_EQ(PublicKeyPin::shortForm("0123456789"), "0123 4567 89");
    EXPECT_EQ(PublicKeyPin::shortForm(""), "");
}

// Reads two digits per byte, so "046b" gives 0x04 and 0x6b. An odd last digit is ignored, and a
// pair that does not start as hex makes std::stoi throw.
std::vector<std::uint8_t> bytesOfHex(std::string_view hex) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t at = 0; at + 1 < hex.size(); at += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(at, 2)), nullptr, 16)));
    return bytes;
}

// The pins are checked against digests that OpenSSL's own tools computed over the keys' DER form.
TEST(PublicKeyPin, OfAPointIsTheDigestOfItsSubjectPublicKeyInfo) {
    // The generator point of P-256: the public key of the private key 1. Its pin was computed once with
    // `openssl pkey -pubout -outform DER | openssl dgst -sha256` from that private key.
    auto point = bytesOfHex("046b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296"
                            "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5");
    EXPECT_EQ(PublicKeyPin::pinOfP256Point(point), "5cd252fb0ce8932436faf8ccd1040981b89ee4ad6b9fe9e2a2b7e71aacb27cd3");
    // Flipping the lowest bit of y while x stays moves the point off the curve. The length and the
    // leading 04 are still right, so the refusal has to come from the curve equation.
    point.back() ^= 1;
    EXPECT_FALSE(PublicKeyPin::pinOfP256Point(point)) << "off the curve";
    // Now 64 bytes remain, one short of the uncompressed form's 1 + 32 + 32.
    point.pop_back();
    EXPECT_FALSE(PublicKeyPin::pinOfP256Point(point));

    // Fresh keys, made and digested by the openssl program.
    ASSERT_TRUE(vistagon::test::haveProgram("openssl"));
    const vistagon::test::TemporaryFolder folder;
    // Fresh keys each round bring different coordinates, so agreement does not rest on the one
    // fixed point above.
    for (int round = 0; round < 3; ++round) {
        const auto key = folder / ("key" + std::to_string(round) + ".pem");
        const auto info = folder / ("key" + std::to_string(round) + ".der");
        const auto made = vistagon::test::runCommand(
            {"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", key.string()});
        ASSERT_EQ(made.exitStatus, 0) << made.standardError;
        const auto exported = vistagon::test::runCommand(
            {"openssl", "pkey", "-in", key.string(), "-pubout", "-outform", "DER", "-out", info.string()});
        ASSERT_EQ(exported.exitStatus, 0) << exported.standardError;
        // With -r the digest comes first on the line, before the file's name, which is why the
        // comparison below takes the first 64 characters.
        const auto digest = vistagon::test::runCommand({"openssl", "dgst", "-sha256", "-r", info.string()});
        ASSERT_EQ(digest.exitStatus, 0) << digest.standardError;
        const auto der = vistagon::test::readFile(info);
        // A 26-byte header and the 65-byte point make 91. Checking this first keeps the slice
        // below within the data and aligned with the point.
        ASSERT_EQ(der.size(), 91u) << "an uncompressed P-256 key";
        // The key's point is the last 65 bytes of its DER form (the BIT STRING's contents).
        const std::vector<std::uint8_t> keyPoint(der.end() - 65, der.end());
        EXPECT_EQ(PublicKeyPin::pinOfP256Point(keyPoint), digest.standardOutput.substr(0, 64)) << round;
    }
}

TEST(PairingMessages, WriteSortedAndNeedEveryKey) {
    const PairingRequest request{"012345", "Phone", "dev-1"};
    EXPECT_EQ(RemoteCoding::encode(request), R"({"code":"012345","deviceID":"dev-1","deviceName":"Phone"})");
    // The unknown key x is ignored, while a missing deviceID below is an error.
    EXPECT_EQ(
        RemoteCoding::decode<PairingRequest>(R"({"code":"012345","deviceID":"dev-1","deviceName":"Phone","x":1})"),
        request);
    EXPECT_THROW(RemoteCoding::decode<PairingRequest>(R"({"code":"012345","deviceName":"Phone"})"), DecodingError);
    const PairingResponse response{"tok", RemoteServerInfo{"s", "n", RemotePlatform::macOS(), 1, "1.0"}};
    const auto text = RemoteCoding::encode(response);
    // Index 1 is right behind the opening brace: server is written before token although the
    // struct is filled the other way round.
    EXPECT_EQ(text.find("\"server\""), 1u);
    EXPECT_EQ(RemoteCoding::decode<PairingResponse>(text), response);
    // Both keys are present here, but server is text where an object is needed.
    EXPECT_THROW(RemoteCoding::decode<PairingResponse>(R"({"token":"t","server":"s"})"), DecodingError);
}

}  // namespace
}  // namespace vistagon::remote
