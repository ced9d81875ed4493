#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "tests/support/TestSupport.h"

namespace vistagon::remote::test {

struct Certificate {
    std::filesystem::path certificateFile;
    std::filesystem::path keyFile;
    std::string pem;
    std::string keyPem;
};

/// A self-signed certificate made by the openssl program: "ec" (P-256) or "rsa" (2048 bits).
Certificate makeCertificate(const vistagon::test::TemporaryFolder& folder, const std::string& name,
                            const std::string& keyType = "ec");

/// The pin computed by the openssl program alone: `openssl pkey -pubout -outform DER` of the key, then `sha256sum`.
std::string pinByOpenssl(const vistagon::test::TemporaryFolder& folder, const Certificate& certificate);

/// `openssl s_server -www` on 127.0.0.1 with the certificate, until destroyed.
class OpensslServer {
public:
    explicit OpensslServer(const Certificate& certificate);
    ~OpensslServer();
    OpensslServer(const OpensslServer&) = delete;
    OpensslServer& operator=(const OpensslServer&) = delete;

    std::uint16_t port() const { return port_; }

private:
    int pid_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace vistagon::remote::test
