/*
 * Builds and reads the invitation URL that starts a pairing, and makes, cleans and checks the
 * one-time code and key pin it carries. PairingInvitation::url writes the fields as an escaped
 * query; fromURL splits that query, decodes it and rejects the whole invitation at the first
 * broken rule. The JSON functions at the end carry the exchange that follows: a request with the
 * code and device, and a response with a token and the server's description. No state is shared
 * between calls.
 */
#include "RemoteProtocol/Pairing.h"

#include <array>
#include <limits>
#include <utility>
#include <vector>

#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include "Platform/Crypto.h"
#include "Platform/Http/HttpRequest.h"
#include "Platform/PublicKeys.h"
#include "Platform/Text.h"
#include "RemoteProtocol/detail/CodingSupport.h"
#include "RemoteProtocol/detail/PercentEncoding.h"

namespace vistagon::remote {

namespace {

bool isAsciiDigit(char character) { return character >= '0' && character <= '9'; }

// Query values keep only the unreserved characters; everything else is escaped, so every value reads back exactly.
std::string queryEncoded(std::string_view value) {
    // Escaping "&", "=" and "%" inside a value keeps a server name such as "A&B=C" from being
    // split into further items by queryItems.
    return detail::percentEncoded(value, [](unsigned char byte) {
        return detail::isAsciiAlphanumeric(byte) || byte == '-' || byte == '.' || byte == '_' || byte == '~';
    });
}

// An optional sign and one or more ASCII digits, within the signed 64-bit range.
std::optional<std::int64_t> decimalInteger(std::string_view text) {
    // The sign is taken off first, so the loop sees digits alone; a second sign, as in "--5", then
    // fails as a non-digit.
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Catches both empty text and a lone sign, which would otherwise read as 0.
    if (text.empty())
        return std::nullopt;
    // Accumulated as a negative number, whose range is one larger.
    std::int64_t value = 0;
    constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
    for (const char each : text) {
        if (!isAsciiDigit(each))
            return std::nullopt;
        const int digit = each - '0';
        // Tests for overflow before it can happen, since signed overflow is undefined. With value
        // -922337203685477580, digit 8 passes and gives exactly the lowest value; for digit 9 the
        // bound truncates to -922337203685477579, so the number is refused.
        if (value < (lowest + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    // The lowest value has no positive counterpart: 9223372036854775808 without a minus sign is
    // out of range, and negating it would overflow.
    if (value == lowest)
        return std::nullopt;
    return -value;
}

// The first item of each name that has a value; items without "=" are skipped.
std::vector<std::pair<std::string, std::string>> queryItems(std::string_view query) {
    // Kept in query order in a plain vector. "a=1&b&a=2" yields the single item a=1: "b" has no
    // "=", and the second "a" is a repeat.
    std::vector<std::pair<std::string, std::string>> items;
    while (true) {
        // The query is split while still encoded, so an escaped "&" or "=" inside a value does not
        // act as a separator.
        const auto end = query.find('&');
        const auto item = query.substr(0, end);
        if (const auto equals = item.find('='); equals != std::string_view::npos) {
            // Names are decoded before they are compared, so two spellings of one name count as
            // duplicates. The split is at the first "="; later ones stay in the value.
            auto name = percentDecode(item.substr(0, equals));
            bool seen = false;
            for (const auto& [existing, value] : items)
                seen = seen || existing == name;
            if (!seen)
                items.emplace_back(std::move(name), percentDecode(item.substr(equals + 1)));
        }
        // Without another "&" this was the last item; going on would add npos + 1, which is 0, and
        // loop forever.
        if (end == std::string_view::npos)
            break;
        query.remove_prefix(end + 1);
    }
    return items;
}

// The pointer refers into `items` and is valid while that vector lives unchanged. Null means the
// name is absent, which differs from a present but empty value.
const std::string* itemValue(const std::vector<std::pair<std::string, std::string>>& items, std::string_view name) {
    for (const auto& [each, value] : items)
        if (each == name)
            return &value;
    return nullptr;
}

}  // namespace

std::string PairingInvitation::url() const {
    return fmt::format("{}://pair?v={}&id={}&name={}&platform={}&host={}&port={}&code={}&pin={}", scheme,
                       RemoteProtocol::version, queryEncoded(serverID), queryEncoded(serverName),
                       queryEncoded(platform.rawValue), queryEncoded(host), port, queryEncoded(code),
                       queryEncoded(publicKeyPin));
}

// The checks run from the URL's shape to its single values, and the fields are copied out of the
// local item list at the end, so the result does not depend on `text`.
std::optional<PairingInvitation> PairingInvitation::fromURL(std::string_view text) {
    const auto parsed = boost::urls::parse_uri(text);
    if (!parsed)
        return std::nullopt;
    const auto& url = *parsed;
    // The scheme is compared exactly, so one in other letter case is refused.
    if (url.scheme() != scheme || !url.has_authority() || url.encoded_host() != "pair")
        return std::nullopt;
    // A URL without a query gives an empty list and then fails at the version check.
    const auto items = url.has_query() ? queryItems(url.encoded_query()) : decltype(queryItems("")){};

    const auto* version = itemValue(items, "v");
    // An unreadable number is an empty optional, which never equals the version, so it is refused
    // along with other versions.
    if (!version || decimalInteger(*version) != RemoteProtocol::version)
        return std::nullopt;
    const auto* id = itemValue(items, "id");
    const auto* host = itemValue(items, "host");
    if (!id || id->empty() || !host || host->empty())
        return std::nullopt;
    const auto* portText = itemValue(items, "port");
    const auto port = portText ? decimalInteger(*portText) : std::nullopt;
    // Checked in 64 bits, so 65536 is refused instead of wrapping to 0.
    if (!port || *port < 1 || *port > 65535)
        return std::nullopt;
    const auto* code = itemValue(items, "code");
    const auto* pin = itemValue(items, "pin");
    if (!code || !PairingCode::isValid(*code) || !pin || !PublicKeyPin::isValid(*pin))
        return std::nullopt;
    // These two may be missing: the name then becomes empty and the platform "macOS". A platform
    // that is present but empty stays empty.
    const auto* name = itemValue(items, "name");
    const auto* platform = itemValue(items, "platform");
    return PairingInvitation{
        *id, name ? *name : std::string(), RemotePlatform{platform ? *platform : "macOS"}, *host, *port, *code, *pin};
}

namespace PairingCode {

// Draws 64 random bits, rejects the few words in the incomplete last block of a million, and
// reduces the rest modulo a million. The limit works out to 18446744073709000000, so a second draw
// is extremely rare.
std::string generate() {
    constexpr std::uint64_t codes = 1'000'000;
    // The largest multiple of `codes` that 64 bits hold; words at or above it would favour the low codes.
    constexpr std::uint64_t limit =
        std::numeric_limits<std::uint64_t>::max() - std::numeric_limits<std::uint64_t>::max() % codes;
    std::uint64_t word = 0;
    do {
        std::array<std::uint8_t, sizeof word> bytes{};
        crypto::fillRandom(bytes);
        word = 0;
        for (const auto byte : bytes)
            word = (word << 8) | byte;
    } while (word >= limit);
    // The padding keeps the length at six: a word of 5000042 leaves 42 and gives "000042", which
    // isValid accepts.
    return fmt::format("{:06d}", word % codes);
}

// Works on bytes, so digits of other scripts, which take several bytes in UTF-8, fail.
bool isValid(std::string_view code) {
    if (code.size() != length)
        return false;
    for (const char each : code)
        if (!isAsciiDigit(each))
            return false;
    return true;
}

// Walks whole graphemes, so "123 456" gives "123456". The result may have a length other than six;
// isValid is the check for that.
std::string digits(std::string_view typed) {
    std::string result;
    for (const auto& character : text::graphemes(typed))
        if (character.size() == 1 && isAsciiDigit(character.front()))
            result += character;
    return result;
}

}  // namespace PairingCode

namespace PublicKeyPin {

std::string hexString(std::span<const std::uint8_t> bytes) { return crypto::hexString(bytes); }

// 64 digits are the 32 bytes of a SHA-256 hash. Upper case is refused because pins are later
// compared as plain text.
bool isValid(std::string_view pin) {
    if (pin.size() != 64)
        return false;
    for (const char each : pin)
        if (!isAsciiDigit(each) && !(each >= 'a' && each <= 'f'))
            return false;
    return true;
}

std::string shortForm(std::string_view pin) {
    const auto characters = text::graphemes(pin);
    std::string result;
    for (std::size_t index = 0; index < characters.size() && index < 16; ++index) {
        // A space goes before characters 4, 8 and 12, so there is none at either end; shorter
        // input such as "012345" gives "0123 45".
        if (index > 0 && index % 4 == 0)
            result += ' ';
        result += characters[index];
    }
    return result;
}

// Hashes the point wrapped as a SubjectPublicKeyInfo, not the bare point, because pinOfCertificate
// hashes that same structure and the two pins must be comparable.
std::optional<std::string> pinOfP256Point(std::span<const std::uint8_t> point) {
    const auto info = crypto::p256SubjectPublicKeyInfo(point);
    if (!info)
        return std::nullopt;
    return crypto::sha256Hex(*info);
}

}  // namespace PublicKeyPin

void to_json(Json& json, const PairingRequest& request) {
    json = Json::object();
    json["code"] = request.code;
    json["deviceName"] = request.deviceName;
    json["deviceID"] = request.deviceID;
}

// The code is taken as sent; this does not apply PairingCode::isValid.
void from_json(const Json& json, PairingRequest& request) {
    JsonCoding::requireObject(json);
    request.code = JsonCoding::requireString(json, "code");
    request.deviceName = JsonCoding::requireString(json, "deviceName");
    request.deviceID = JsonCoding::requireString(json, "deviceID");
}

void to_json(Json& json, const PairingResponse& response) {
    json = Json::object();
    json["token"] = response.token;
    json["server"] = detail::encodeValue(response.server);
}

void from_json(const Json& json, PairingResponse& response) {
    JsonCoding::requireObject(json);
    response.token = JsonCoding::requireString(json, "token");
    response.server = detail::require<RemoteServerInfo>(json, "server");
}

}  // namespace vistagon::remote
