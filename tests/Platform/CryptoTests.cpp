/*
 * Checks SHA-256 digests, random bytes and Base64 against published vectors and round trips, and
 * also checks what must be refused. The one-call hash serves as the measure for the others: once
 * it matches the known digests, hashing in pieces and hashing a file are compared with it.
 */
#include <gtest/gtest.h>

#include <set>

#include "Platform/Crypto.h"
#include "Platform/UserError.h"
#include "tests/support/TestSupport.h"

namespace crypto = vistagon::crypto;

TEST(Crypto, SHA256KnownVectors) {
    // FIPS 180-2 examples.
    EXPECT_EQ(crypto::sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(crypto::sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // These 56 bytes leave no room in a 64-byte block for the padding and length, so this message
    // takes a second block.
    EXPECT_EQ(crypto::sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");

    // Pieces give the same digest as the whole, and the hasher starts afresh after finishing.
    crypto::SHA256Hasher hasher;
    hasher.update("a");
    // An empty piece in the middle must not change the digest.
    hasher.update("");
    hasher.update("bc");
    EXPECT_EQ(crypto::hexString(hasher.finish()), crypto::sha256Hex("abc"));
    hasher.update("abc");
    EXPECT_EQ(hasher.finish(), crypto::sha256("abc"));
}

TEST(Crypto, SHA256OfFiles) {
    const vistagon::test::TemporaryFolder folder;
    // Larger than one read, with bytes that are not text.
    std::string contents;
    // 7 is odd, so every 256 bytes in a row hold each byte value once, zero included.
    for (int index = 0; index < 200'000; ++index)
        contents += static_cast<char>(index * 7 % 256);
    vistagon::test::writeFile(folder / "big.bin", contents);
    vistagon::test::writeFile(folder / "empty", "");
    EXPECT_EQ(crypto::sha256HexOfFile(folder / "big.bin"), crypto::sha256Hex(contents));
    EXPECT_EQ(crypto::sha256HexOfFile(folder / "empty"), crypto::sha256Hex(""));

    // A folder can be opened for reading, but reading from it fails, so both the open and the read
    // have to report errors. The sentence names only the last part of the path.
    for (const auto& unreadable : {folder / "missing.mkv", folder.path()}) {
        try {
            crypto::sha256HexOfFile(unreadable);
            ADD_FAILURE() << unreadable << " was read";
        } catch (const vistagon::UserError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "The file “" + unreadable.filename().string() + "” could not be read.");
        }
    }
}

TEST(Crypto, RandomBytes) {
    EXPECT_EQ(crypto::randomBytes(0), "");
    std::set<std::string> seen;
    for (int round = 0; round < 100; ++round)
        seen.insert(crypto::randomBytes(16));
    // The set drops duplicates, so 100 entries mean that no value came twice; a chance repeat
    // among 16-byte values is practically impossible.
    EXPECT_EQ(seen.size(), 100u);
    // Every byte value turns up in a long run; a generator stuck on few values would not get there.
    const std::string many = crypto::randomBytes(100'000);
    std::set<char> values(many.begin(), many.end());
    // Each value is expected about 390 times in 100,000 bytes, so a sound generator practically
    // never misses one.
    EXPECT_EQ(values.size(), 256u);
}

TEST(Crypto, Base64) {
    // RFC 4648 test vectors.
    const std::vector<std::pair<std::string, std::string>> vectors = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xFB\xFF\x00", 3), "+/8A"},
    };
    // The last vector uses '+' and '/', the two characters in which the standard and URL alphabets
    // differ. It also ends in a zero byte, which must survive both ways.
    for (const auto& [bytes, text] : vectors) {
        EXPECT_EQ(crypto::base64Encoded(bytes), text);
        EXPECT_EQ(crypto::base64Decoded(text), bytes) << text;
    }
    const std::string every = crypto::randomBytes(1000);
    EXPECT_EQ(crypto::base64Decoded(crypto::base64Encoded(every)), every);

    // Decoding is strict: no missing, extra or early padding, no white space, no URL alphabet and
    // nothing after the padding. "Zh==" and "Zm9=" have the right shape but carry set bits that
    // belong to no byte; accepting them would let two texts decode to the same bytes.
    for (const char* bad :
         {"Zg", "Zg=", "Zm9", "Zh==", "Zm9=", "Z===", "====", "Zg==Zg==", "Zm 9v", "Zm9v\n", "-_8A", "Zm9v=", "Z=9v"})
        EXPECT_EQ(crypto::base64Decoded(bad), std::nullopt) << bad;
    // The explicit length keeps the zero byte inside the text, where it must be refused and not
    // taken for the end.
    EXPECT_EQ(crypto::base64Decoded(std::string("Zm\0v", 4)), std::nullopt);
}
