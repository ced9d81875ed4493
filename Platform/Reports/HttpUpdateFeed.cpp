/*
 * Fetches a signed list of releases, checks it and says whether one of them is newer than the
 * running build. check downloads the feed and then its signature on the network executor, turns
 * transport failures into verdicts and passes the bytes to judge. judge uses no network and no
 * object state: it verifies the signature, decodes the JSON and picks the highest usable version
 * with compareVersions. Trouble reaching the server yields unreachable, while input that breaks a
 * rule yields rejected.
 */
#include "Platform/Reports/HttpUpdateFeed.h"

#include <charconv>
#include <vector>

#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include "Platform/AsyncExecutor.h"
#include "Platform/Crypto.h"
#include "Platform/Ed25519.h"
#include "Platform/JsonCoding.h"
#include "Platform/Text.h"

namespace vistagon {

namespace {

// Splits at the dots and reads each piece as a number, so "0.10" becomes {0, 10}. One empty piece
// makes the whole text invalid, which covers "", "1..2" and "1.".
std::optional<std::vector<std::uint32_t>> versionParts(std::string_view text) {
    std::vector<std::uint32_t> parts;
    while (true) {
        const auto dot = text.find('.');
        const std::string_view part = text.substr(0, dot);
        std::uint32_t value = 0;
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        // Nine digits at most keep the value within 32 bits (999999999 is below 4294967295).
        // from_chars stops at the first non-digit, so the end check is what refuses "12b".
        if (part.empty() || part.size() > 9 || error != std::errc() || end != part.data() + part.size())
            return std::nullopt;
        parts.push_back(value);
        if (dot == std::string_view::npos)
            return parts;
        text.remove_prefix(dot + 1);
    }
}

bool isHttps(std::string_view url) {
    // An absolute URI needs a scheme and takes no fragment, so a relative address or one ending in
    // "#top" fails to parse.
    const auto parsed = boost::urls::parse_absolute_uri(url);
    return parsed && parsed->scheme() == "https" && !parsed->encoded_host().empty();
}

UpdateVerdict rejected(std::string reason) { return {UpdateVerdict::Kind::rejected, std::nullopt, std::move(reason)}; }

std::optional<std::string> signatureBytes(std::string_view signature) {
    // Length alone decides the form: base64 of 64 bytes takes 88 characters, so the two cannot be
    // confused. Raw bytes are not trimmed, since a signature byte may equal a space or newline.
    if (signature.size() == crypto::ed25519SignatureSize)
        return std::string(signature);
    return crypto::base64Decoded(text::trimmed(signature));
}

}  // namespace

std::optional<int> compareVersions(std::string_view left, std::string_view right) {
    auto a = versionParts(left);
    auto b = versionParts(right);
    if (!a || !b)
        return std::nullopt;
    // Zero padding makes "1.2" equal to "1.2.0". The vectors then compare number by number, so
    // "0.10" ranks above "0.9".
    const std::size_t length = std::max(a->size(), b->size());
    a->resize(length, 0);
    b->resize(length, 0);
    return *a < *b ? -1 : (*a == *b ? 0 : 1);
}

std::string describe(const UpdateVerdict& verdict) {
    switch (verdict.kind) {
    case UpdateVerdict::Kind::newer:
        // Reads the item unchecked: a newer verdict must carry one, as those from judge do.
        return fmt::format("newer {} ({}) {}", verdict.item->version, verdict.item->shortVersion,
                           verdict.item->downloadPage);
    case UpdateVerdict::Kind::upToDate: return "up to date";
    case UpdateVerdict::Kind::rejected: return "rejected: " + verdict.reason;
    case UpdateVerdict::Kind::unreachable: return "unreachable: " + verdict.reason;
    }
    return {};
}

// The client is built from the members, not the moved-from parameters, so network_ and settings_
// must stay declared before client_.
HttpUpdateFeed::HttpUpdateFeed(boost::asio::any_io_executor network, Settings settings)
    : network_(std::move(network)), settings_(std::move(settings)),
      client_(std::make_unique<HttpClient>(network_, settings_.tls)) {}

HttpUpdateFeed::~HttpUpdateFeed() = default;

UpdateVerdict HttpUpdateFeed::judge(std::string_view feed, std::string_view signature, std::string_view publicKeyBase64,
                                    std::string_view currentVersion) {
    const auto key = crypto::base64Decoded(publicKeyBase64);
    if (!key || key->size() != crypto::ed25519PublicKeySize)
        return rejected("the public key is not an Ed25519 key");
    if (feed.size() > feedLimit)
        return rejected("the feed is larger than 1 MiB");
    const auto signed_ = signatureBytes(signature);
    if (!signed_ || !crypto::ed25519Verify(*key, feed, *signed_))
        return rejected("the signature does not match the feed");
    const auto document = JsonCoding::tryDecode(feed);
    if (!document || !document->is_object() || !document->contains("items") || !(*document)["items"].is_array())
        return rejected("the feed is not a list of releases");
    // Comparing the version with itself only tests that it parses. The dereferenced comparisons
    // below depend on this.
    if (!compareVersions(currentVersion, currentVersion))
        return rejected("this build has no version to compare with");
    std::optional<UpdateItem> newest;
    for (const auto& entry : (*document)["items"]) {
        if (!entry.is_object())
            continue;
        // A missing or non-string field becomes an empty string. That rules the item out for
        // version and downloadPage, but shortVersion may stay empty.
        const auto text = [&](const char* name) {
            const auto found = entry.find(name);
            return found != entry.end() && found->is_string() ? found->get<std::string>() : std::string();
        };
        UpdateItem item{text("version"), text("shortVersion"), text("downloadPage")};
        // An item we cannot compare or whose page is not https is not offered.
        if (!compareVersions(item.version, currentVersion) || !isHttps(item.downloadPage))
            continue;
        // Strictly greater, so the first of two equal versions is kept. With builds 118, 121 and
        // 120 listed, 121 remains, whatever the order.
        if (!newest || *compareVersions(item.version, newest->version) > 0)
            newest = std::move(item);
    }
    if (newest && *compareVersions(newest->version, currentVersion) > 0)
        return {UpdateVerdict::Kind::newer, std::move(newest), {}};
    return {UpdateVerdict::Kind::upToDate, std::nullopt, {}};
}

boost::asio::awaitable<UpdateVerdict> HttpUpdateFeed::check() {
    if (!isHttps(settings_.feedURL))
        co_return rejected("the feed is not an https URL");
    // The coroutine reaches `this` through the lambda object, so `fetch` must outlive each await
    // on it. The URL is taken by value to live in the coroutine's own frame.
    auto fetch = [this](std::string url, std::size_t limit) -> boost::asio::awaitable<std::optional<std::string>> {
        HttpClientRequest request = HttpClientRequest::get(std::move(url));
        request.timeout = settings_.timeout;
        request.maxBodyBytes = limit;
        const auto answer = co_await client_->send(std::move(request));
        if (answer.status != 200)
            co_return std::nullopt;
        co_return answer.body;
    };
    std::optional<std::string> feed;
    std::optional<std::string> signature;
    // Tells the handler below which of the two downloads exceeded its limit.
    bool fetchingSignature = false;
    try {
        feed = co_await runOn(network_, fetch(settings_.feedURL, feedLimit));
        fetchingSignature = true;
        if (feed)
            signature = co_await runOn(network_, fetch(settings_.feedURL + ".sig", 1024));
    } catch (const HttpClientError& error) {
        // Cancellation is the caller's own doing and no verdict on the feed, so it passes through.
        if (error.kind() == HttpClientError::Kind::cancelled)
            throw;
        if (error.kind() == HttpClientError::Kind::bodyTooLarge)
            co_return rejected(fetchingSignature ? "the signature is too long" : "the feed is larger than 1 MiB");
        co_return UpdateVerdict{UpdateVerdict::Kind::unreachable, std::nullopt, error.what()};
    }
    if (!feed)
        co_return UpdateVerdict{UpdateVerdict::Kind::unreachable, std::nullopt, "the feed was not found"};
    if (!signature)
        co_return rejected("the feed has no signature");
    co_return judge(*feed, *signature, settings_.publicKey, settings_.currentVersion);
}

}  // namespace vistagon
