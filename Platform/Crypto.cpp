/*
 * Wraps OpenSSL's digest and random calls and adds its own hex and base64 conversions over plain
 * byte strings. Hashing goes two ways: a hasher object keeps a digest context alive between
 * pieces, which lets a file be hashed without loading it whole, while `sha256` digests one buffer
 * in a single call. An OpenSSL failure surfaces as `std::runtime_error`, an unreadable file as
 * `UserError` and malformed base64 as an empty optional.
 */
#include "Platform/Crypto.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <stdexcept>
#include <vector>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "Platform/FileDescriptor.h"
#include "Platform/OpenSSLPointer.h"
#include "Platform/UserError.h"

namespace vistagon::crypto {

namespace {

constexpr std::string_view base64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// OpenSSL reports success here as exactly 1 and failure as 0 or a negative number, so testing for
// non-zero would let some failures pass.
void checkOpenSSL(int result, const char* what) {
    if (result != 1)
        throw std::runtime_error(std::string("OpenSSL could not ") + what + ".");
}

/// The value of a base64 digit, or -1.
int base64Value(char digit) {
    // A digit's position is its value: 'A' is 0, 'a' is 26, '/' is 63. "=" is not in the alphabet,
    // so misplaced padding comes out as -1.
    const auto found = base64Alphabet.find(digit);
    return found == std::string_view::npos ? -1 : static_cast<int>(found);
}

}  // namespace

// Defined here to keep OpenSSL types out of the header. `unique_ptr` needs the complete type to
// delete it, so the destructor and the moves must be defined below this point.
struct SHA256Hasher::State {
    OpenSSLPointer<EVP_MD_CTX, EVP_MD_CTX_free> context{EVP_MD_CTX_new()};
};

SHA256Hasher::SHA256Hasher() : state_(std::make_unique<State>()) {
    if (state_->context == nullptr)
        throw std::bad_alloc();
    checkOpenSSL(EVP_DigestInit_ex(state_->context.get(), EVP_sha256(), nullptr), "start a SHA-256 digest");
}

SHA256Hasher::~SHA256Hasher() = default;
// A moved-from hasher has a null `state_`; assign to it or destroy it, but do not call `update` or
// `finish`.
SHA256Hasher::SHA256Hasher(SHA256Hasher&&) noexcept = default;
SHA256Hasher& SHA256Hasher::operator=(SHA256Hasher&&) noexcept = default;

void SHA256Hasher::update(std::string_view bytes) {
    checkOpenSSL(EVP_DigestUpdate(state_->context.get(), bytes.data(), bytes.size()), "update a SHA-256 digest");
}

SHA256Digest SHA256Hasher::finish() {
    SHA256Digest digest{};
    unsigned int length = 0;
    checkOpenSSL(EVP_DigestFinal_ex(state_->context.get(), digest.data(), &length), "finish a SHA-256 digest");
    // A finalised context takes no more data until it is initialised again, so this is what lets
    // the same hasher begin a new digest.
    checkOpenSSL(EVP_DigestInit_ex(state_->context.get(), EVP_sha256(), nullptr), "start a SHA-256 digest");
    return digest;
}

SHA256Digest sha256(std::string_view bytes) {
    // Fetched once and kept for the process: the implicit fetch of every new digest costs more than hashing a name.
    static EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    SHA256Digest digest{};
    unsigned int length = 0;
    // If the fetch failed, the static stays null for the process and each call falls back to
    // `EVP_sha256()`.
    checkOpenSSL(EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length,
                            algorithm != nullptr ? algorithm : EVP_sha256(), nullptr),
                 "make a SHA-256 digest");
    return digest;
}

std::string sha256Hex(std::string_view bytes) { return hexString(sha256(bytes)); }

std::string sha256HexOfFile(const std::filesystem::path& file) {
    const std::string unreadable = "The file “" + file.filename().string() + "” could not be read.";
    const FileDescriptor descriptor(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (descriptor.get() < 0)
        throw UserError(unreadable);
    SHA256Hasher hasher;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        // `read` may deliver fewer bytes than the buffer holds, so only `count` of them are
        // hashed. A signal can interrupt it before any data arrives; that is retried, and 0 means
        // end of file.
        const ssize_t count = ::read(descriptor.get(), buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            throw UserError(unreadable);  // also a folder: EISDIR
        if (count == 0)
            break;
        hasher.update(std::string_view(buffer.data(), static_cast<std::size_t>(count)));
    }
    return hexString(hasher.finish());
}

std::string hexString(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string result;
    result.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        // High half first: 0xAF gives "a" (10), then "f" (15).
        result += digits[byte >> 4];
        result += digits[byte & 0x0F];
    }
    return result;
}

void fillRandom(std::span<std::uint8_t> bytes) {
    while (!bytes.empty()) {
        // `RAND_bytes` takes its length as an `int`, so a longer span is filled in pieces. An
        // empty span makes no call.
        const std::size_t piece = std::min<std::size_t>(bytes.size(), INT_MAX);
        checkOpenSSL(RAND_bytes(bytes.data(), static_cast<int>(piece)), "make random bytes");
        bytes = bytes.subspan(piece);
    }
}

std::string randomBytes(std::size_t count) {
    std::string bytes(count, '\0');
    fillRandom(std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()));
    return bytes;
}

std::string base64Encoded(std::string_view bytes) {
    std::string result;
    result.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t index = 0;
    // Each three bytes become one 24-bit number, read as four 6-bit digits: "Man" is 0x4D616E,
    // giving 19, 22, 5, 46, or "TWFu". The casts to `unsigned char` stop bytes from 0x80 up from
    // being sign-extended over their neighbours.
    for (; index + 3 <= bytes.size(); index += 3) {
        const auto group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[index]) << 16
                                                      | static_cast<unsigned char>(bytes[index + 1]) << 8
                                                      | static_cast<unsigned char>(bytes[index + 2]));
        for (const int shift : {18, 12, 6, 0})
            result += base64Alphabet[(group >> shift) & 0x3F];
    }
    const std::size_t rest = bytes.size() - index;
    if (rest > 0) {
        // One or two bytes are left, placed at the top with zeros below: "M" becomes "TQ==" and
        // "Ma" becomes "TWE=".
        std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[index]) << 16);
        if (rest == 2)
            group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[index + 1]) << 8);
        result += base64Alphabet[(group >> 18) & 0x3F];
        result += base64Alphabet[(group >> 12) & 0x3F];
        result += rest == 2 ? base64Alphabet[(group >> 6) & 0x3F] : '=';
        result += '=';
    }
    return result;
}

std::optional<std::string> base64Decoded(std::string_view text) {
    // Empty text passes this test and decodes to an empty string.
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::string result;
    result.reserve(text.size() / 4 * 3);
    for (std::size_t index = 0; index < text.size(); index += 4) {
        const bool last = index + 4 == text.size();
        const std::string_view quad = text.substr(index, 4);
        // Padding only at the very end: "xx==" or "xxx=".
        const std::size_t padding = last ? (quad[3] == '=' ? (quad[2] == '=' ? 2 : 1) : 0) : 0;
        std::uint32_t group = 0;
        for (std::size_t position = 0; position < 4 - padding; ++position) {
            const int value = base64Value(quad[position]);
            if (value < 0)
                return std::nullopt;
            group = group << 6 | static_cast<std::uint32_t>(value);
        }
        // Moves the digits to where a full group would have them, so the byte shifts below fit all
        // three cases. "TQ==" collects 0x4D0, which becomes 0x4D0000 and yields "M"; "TR=="
        // becomes 0x4D1000 and is refused for its leftover bit.
        group <<= 6 * padding;
        // Bits the padding leaves over must be zero, so every byte string has one spelling.
        if ((padding == 1 && (group & 0xFF) != 0) || (padding == 2 && (group & 0xFFFF) != 0))
            return std::nullopt;
        result += static_cast<char>(group >> 16 & 0xFF);
        if (padding < 2)
            result += static_cast<char>(group >> 8 & 0xFF);
        if (padding < 1)
            result += static_cast<char>(group & 0xFF);
    }
    return result;
}

}  // namespace vistagon::crypto
