#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace vistagon {

/// How reports name an error: its dynamic type as the source writes it, and a domain and integer code from one
/// table (our errors' `Kind` enums, the category of a system error).
struct ErrorIdentity {
    std::string type;    ///< "vistagon::TelevisionError"
    std::string domain;  ///< "vistagon::TelevisionError", "system", "asio.netdb"
    std::int64_t code = 0;

    /// The domain, one blank and the code: "vistagon::TelevisionError 3".
    std::string codeText() const { return domain + " " + std::to_string(code); }
    bool operator==(const ErrorIdentity&) const = default;
};

ErrorIdentity errorIdentity(const std::exception_ptr& error);

/// Whether the error is the cancellation of the work that failed, which is reported nowhere.
bool isCancellation(const std::exception_ptr& error);

}  // namespace vistagon
