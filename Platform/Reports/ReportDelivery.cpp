/*
 * Sends one request at most twice, with no pause between the attempts, and reports the outcome as
 * a bool. Callers keep or drop their data by that result.
 */
#include "Platform/Reports/ReportDelivery.h"

#include <string>

namespace vistagon {

boost::asio::awaitable<bool> deliverWithOneRetry(HttpClient& client, HttpClientRequest request, const Logger& log,
                                                 std::string_view what) {
    request.maxBodyBytes = reportAnswerLimit;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        std::string failure;
        try {
            // Passed as a copy, because the second attempt needs the request intact.
            const auto answer = co_await client.send(request);
            if (answer.status >= 200 && answer.status < 300)
                co_return true;
            failure = "status " + std::to_string(answer.status);
        } catch (const HttpClientError& error) {
            // Cancelling must end the delivery, not count as a failure to retry.
            if (error.kind() == HttpClientError::Kind::cancelled)
                throw;
            failure = error.what();
        }
        log.error("{} not delivered (attempt {}): {}", what, attempt, failure);
    }
    co_return false;
}

}  // namespace vistagon
