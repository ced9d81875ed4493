#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "Platform/Http/HttpClient.h"
#include "Platform/Reports/UpdateFeed.h"

namespace vistagon {

/// The update feed of Linux: a JSON document at an https URL and its Ed25519 signature at "<feed>.sig", both named
/// with the public key in the bundle keys. The signature is checked over the exact bytes before anything is parsed.
class HttpUpdateFeed final : public UpdateFeed {
public:
    static constexpr std::size_t feedLimit = 1024 * 1024;

    struct Settings {
        std::string feedURL;
        /// Base64 of the raw 32-byte Ed25519 public key.
        std::string publicKey;
        /// This build's CFBundleVersion.
        std::string currentVersion;
        HttpClientTls tls;
        std::chrono::milliseconds timeout{std::chrono::seconds(30)};
    };

    /// Requests run on `network` (the engine's executor); the caller resumes on its own.
    HttpUpdateFeed(boost::asio::any_io_executor network, Settings settings);
    ~HttpUpdateFeed() override;

    boost::asio::awaitable<UpdateVerdict> check() override;

    /// The verdict on fetched bytes: signature first (64 raw bytes, or their base64), then the JSON
    /// `{"items":[{"version":"120","shortVersion":"0.2","downloadPage":"https://…"}]}`; the newest item with a
    /// dotted decimal version and an https page counts.
    static UpdateVerdict judge(std::string_view feed, std::string_view signature, std::string_view publicKeyBase64,
                               std::string_view currentVersion);

private:
    boost::asio::any_io_executor network_;
    Settings settings_;
    std::unique_ptr<HttpClient> client_;
};

}  // namespace vistagon
