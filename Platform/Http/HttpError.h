#pragma once

#include <stdexcept>
#include <string>

#include "Platform/Http/HttpHeaders.h"
#include "Platform/UserError.h"

namespace vistagon {

/// Thrown by a handler to answer with a status (404, 416, 503…); the body is the status's reason phrase unless
/// a text is given. Any other exception a handler throws is answered 500.
class HttpError : public std::runtime_error {
public:
    explicit HttpError(unsigned status, std::string body = {}, HttpHeaders headers = {});

    unsigned status() const { return status_; }
    const std::string& body() const { return body_; }
    const HttpHeaders& headers() const { return headers_; }

private:
    unsigned status_;
    std::string body_;
    HttpHeaders headers_;
};

/// The standard reason phrase of a status ("Not Found"); "Unknown" for codes without one.
std::string_view httpReasonPhrase(unsigned status);

/// The server could not bind its address (other than the port being taken).
class HttpBindError : public UserError {
public:
    HttpBindError(const std::string& sentence, int code) : UserError(sentence), code_(code) {}
    /// The errno value of the failure.
    int code() const { return code_; }

private:
    int code_;
};

/// The address and port are already taken (EADDRINUSE); the media server words its own sentence for it.
class HttpAddressInUseError : public HttpBindError {
public:
    HttpAddressInUseError(const std::string& address, unsigned port);
};

}  // namespace vistagon

namespace vistagon {

/// The TLS certificate or key of a server cannot be used.
class HttpTlsError : public UserError {
public:
    using UserError::UserError;
};

}  // namespace vistagon
