/*
 * Turns the outcome of a phone API handler into an HTTP answer. Handlers run inside respond, which
 * sorts what they throw: protocol errors become JSON with their own status, HTTP and connection
 * errors travel on to the caller, and the rest becomes a logged 500.
 */
#include "VistagonServer/Remote/detail/RemoteResponses.h"

#include <boost/system/system_error.hpp>
#include <fmt/format.h>

#include "Platform/Http/HttpError.h"
#include "VistagonServer/VistagonLog.h"

namespace vistagon::remote::detail {

HttpResponse errorResponse(const RemoteError& error) {
    return jsonResponse(error, static_cast<unsigned>(httpStatus(error.reason())));
}

HttpResponse unexpectedFailureResponse(const HttpRequest& request, const std::exception& failure) {
    // The exception's text goes to the log alone; the phone gets a fixed body.
    VistagonLog::forwardServerRecord(HttpLogLevel::error,
                                     fmt::format("{} {} failed: {}", request.method, request.path, failure.what()));
    return HttpResponse::text(500, R"({"error":true,"reason":"Something went wrong."})",
                              "application/json; charset=utf-8");
}

boost::asio::awaitable<HttpResponse> respond(const HttpRequest& request, boost::asio::awaitable<HttpResponse> body) {
    try {
        auto response = co_await std::move(body);
        co_return response;
    } catch (const RemoteError& error) {
        co_return errorResponse(error);
    } catch (const HttpError&) {
        throw;
    } catch (const boost::system::system_error&) {
        // The client went away or stalled mid-body: the connection ends without an answer.
        throw;
    } catch (const std::exception& failure) {
        // Has to stay the last handler, since std::exception would also catch the Boost error
        // rethrown above.
        co_return unexpectedFailureResponse(request, failure);
    }
}

}  // namespace vistagon::remote::detail
