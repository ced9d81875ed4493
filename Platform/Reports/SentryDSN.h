#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vistagon {

/// The address of a crash-report project: "https://<public key>@<host>[:<port>]/[<path>/]<project id>".
struct SentryDSN {
    std::string text;  ///< as given
    std::string scheme;
    std::string publicKey;
    std::string host;
    std::optional<std::uint16_t> port;
    std::string pathPrefix;  ///< "" or "/path", without the project
    std::string projectID;

    /// Absent, with the reason in `why`, for a text that is no URL, lacks the key or the project, or asks for plain
    /// http to a host other than the loopback ("localhost", 127.0.0.0/8, ::1).
    static std::optional<SentryDSN> parse(std::string_view text, std::string* why = nullptr);

    /// Where envelopes go: "<scheme>://<host>[:<port>]<path>/api/<project id>/envelope/".
    std::string envelopeURL() const;
    /// The value of "X-Sentry-Auth".
    std::string authHeader(std::string_view client) const;

    bool operator==(const SentryDSN&) const = default;
};

/// Whether a URL's host is this machine's loopback: "localhost", an address in 127.0.0.0/8, or ::1.
bool isLoopbackHost(std::string_view host);

}  // namespace vistagon
