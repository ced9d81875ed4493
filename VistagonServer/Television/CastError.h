#pragma once

#include <string>
#include <system_error>

#include <boost/system/error_code.hpp>

#include "Platform/UserError.h"

namespace vistagon {

/// The error of the whole Cast client, each case with its sentence.
class CastError : public UserError {
public:
    enum class Kind { loadFailed, malformedMessage, connectionClosed, timedOut, launchFailed, noMediaSession };

    /// The receiver refused a load or a media command; `reason` goes into the sentence unchanged.
    static CastError loadFailed(std::string reason);
    static CastError malformedMessage();
    static CastError connectionClosed();
    static CastError timedOut();
    static CastError launchFailed();
    static CastError noMediaSession();

    Kind kind() const { return kind_; }
    /// The reason of `loadFailed`; empty otherwise.
    const std::string& reason() const { return reason_; }

    bool operator==(const CastError& other) const { return kind_ == other.kind_ && reason_ == other.reason_; }

private:
    CastError(Kind kind, std::string reason);

    Kind kind_;
    std::string reason_;
};

/// A Cast receiver could not be reached: its service did not resolve, the connection was refused or timed out, or
/// the TLS handshake failed.
class CastConnectionError : public UserError {
public:
    explicit CastConnectionError(std::error_code cause = {});
    explicit CastConnectionError(const boost::system::error_code& cause)
        : CastConnectionError(std::error_code(cause)) {}
    /// The system or TLS error underneath, for logs.
    std::error_code cause() const { return cause_; }

private:
    std::error_code cause_;
};

/// A receiver presented a different public key than the one remembered for it on first use: a different device
/// answers at its address, or the receiver was reset. Connecting is refused until the key is forgotten.
class CastKeyChanged : public UserError {
public:
    /// `key` is what the pin is remembered under: the Cast id, or "host:port" for a receiver given by address.
    explicit CastKeyChanged(std::string key);
    const std::string& key() const { return key_; }

private:
    std::string key_;
};

}  // namespace vistagon
