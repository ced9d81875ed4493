#pragma once

#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "Platform/Http/HttpClient.h"
#include "Platform/Log.h"

namespace vistagon {

/// The services answer with a few bytes of JSON; a longer answer is not the service.
inline constexpr std::size_t reportAnswerLimit = 64 * 1024;

/// Posts a report or a batch of signals: a 2xx answer delivers it; anything else (another status, no answer in time,
/// an oversized answer, no connection) is logged as `what` and tried once more. Whether it was delivered.
/// Cancelling throws `HttpClientError::Kind::cancelled`. Runs on the client's executor.
boost::asio::awaitable<bool> deliverWithOneRetry(HttpClient& client, HttpClientRequest request, const Logger& log,
                                                 std::string_view what);

}  // namespace vistagon
