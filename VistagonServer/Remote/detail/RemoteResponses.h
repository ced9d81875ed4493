#pragma once

#include <exception>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "Platform/Http/HttpRequest.h"
#include "Platform/Http/HttpResponse.h"
#include "RemoteProtocol/RemoteCoding.h"
#include "RemoteProtocol/RemoteError.h"

// How the phone API turns bodies into values and values, errors and failures into answers.
namespace vistagon::remote::detail {

/// The protocol's JSON of `value` with the status, as "application/json; charset=utf-8".
template <typename T>
HttpResponse jsonResponse(const T& value, unsigned status = 200) {
    return HttpResponse::text(status, RemoteCoding::encode(value), "application/json; charset=utf-8");
}

/// A `RemoteError` with the status of its reason.
HttpResponse errorResponse(const RemoteError& error);

/// The answer to a failure that is not the phone's business: 500 and a fixed body, the failure only in the log.
HttpResponse unexpectedFailureResponse(const HttpRequest& request, const std::exception& failure);

/// Decodes the collected body as `T` (the Content-Type is not looked at); any failure is the `RemoteError`
/// `unsupportedVersion` naming `typeName`.
template <typename T>
T decodeBody(const HttpRequest& request, std::string_view typeName) {
    try {
        return RemoteCoding::decode<T>(request.body);
    } catch (const std::exception&) {
        throw RemoteError(RemoteError::Reason::unsupportedVersion,
                          "The request body is not a " + std::string(typeName) + " this server understands.");
    }
}

/// Runs a handler body: a `RemoteError` becomes its answer, an `HttpError` and a failed read of the request keep
/// the HTTP layer's handling, anything else becomes `unexpectedFailureResponse`.
boost::asio::awaitable<HttpResponse> respond(const HttpRequest& request, boost::asio::awaitable<HttpResponse> body);

}  // namespace vistagon::remote::detail
