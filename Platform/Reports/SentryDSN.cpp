/*
 * Turns a project address into its checked parts, and builds the endpoint URL and the
 * authentication header's value from them. `parse` makes its checks in order and stops at the
 * first that fails, with the reason written through `refuse`. An address it returns has therefore
 * passed them all, and the two builders format its fields without checking again.
 */
#include "Platform/Reports/SentryDSN.h"

#include <charconv>

#include <boost/asio/ip/address.hpp>
#include <boost/url/parse.hpp>
#include <fmt/format.h>

namespace vistagon {

namespace urls = boost::urls;

namespace {

std::optional<SentryDSN> refuse(std::string* why, std::string_view reason) {
    if (why)
        *why = std::string(reason);
    return std::nullopt;
}

}  // namespace

bool isLoopbackHost(std::string_view host) {
    if (host == "localhost")
        return true;
    // A URL writes an IPv6 address in brackets, "[::1]", while `make_address` takes it bare.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    boost::system::error_code error;
    const auto address = boost::asio::ip::make_address(std::string(host), error);
    return !error && address.is_loopback();
}

std::optional<SentryDSN> SentryDSN::parse(std::string_view text, std::string* why) {
    const auto url = urls::parse_absolute_uri(text);
    if (!url)
        return refuse(why, "it is no URL");
    SentryDSN dsn;
    dsn.text = std::string(text);
    dsn.scheme = url->scheme();
    if (dsn.scheme != "https" && dsn.scheme != "http")
        return refuse(why, "its scheme is neither https nor http");
    // An IPv6 host keeps its brackets here: `envelopeURL` needs them to set the address apart from
    // the port.
    dsn.host = url->encoded_host_and_port().empty() ? std::string() : std::string(url->encoded_host());
    if (dsn.host.empty())
        return refuse(why, "it names no host");
    if (dsn.scheme == "http" && !isLoopbackHost(dsn.host))
        return refuse(why, "plain http goes only to this machine's loopback");
    dsn.publicKey = url->has_userinfo() ? std::string(url->user()) : std::string();
    if (dsn.publicKey.empty())
        return refuse(why, "it has no public key");
    if (url->has_port()) {
        const auto port = url->port();
        unsigned value = 0;
        const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
        // The number has to use up the whole text, so "80x" fails as an empty port does; the range
        // check keeps the cast below from cutting 65536 down to 0.
        if (error != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535)
            return refuse(why, "its port is not a port");
        dsn.port = static_cast<std::uint16_t>(value);
    }
    std::string path(url->encoded_path());
    // Trailing slashes go first, so that "/a/b/42/" gives the project "42" and the prefix "/a/b".
    // A path of slashes alone becomes empty and is refused below for lack of a project.
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    const auto slash = path.rfind('/');
    dsn.projectID = slash == std::string::npos ? path : path.substr(slash + 1);
    dsn.pathPrefix = slash == std::string::npos ? std::string() : path.substr(0, slash);
    if (dsn.projectID.empty())
        return refuse(why, "it has no project");
    if (url->has_query() || url->has_fragment())
        return refuse(why, "it carries a query or fragment");
    return dsn;
}

std::string SentryDSN::envelopeURL() const {
    const std::string port = this->port ? fmt::format(":{}", *this->port) : std::string();
    return fmt::format("{}://{}{}{}/api/{}/envelope/", scheme, host, port, pathPrefix, projectID);
}

std::string SentryDSN::authHeader(std::string_view client) const {
    return fmt::format("Sentry sentry_version=7, sentry_key={}, sentry_client={}", publicKey, client);
}

}  // namespace vistagon
