// Downloading a description within its size and time limits.
#include "VistagonServer/Television/DeviceDescription.h"

#include <memory>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "Platform/AsyncDeadline.h"
#include "Platform/Http/HttpClient.h"
#include "VistagonServer/Television/TelevisionError.h"

namespace vistagon {

boost::asio::awaitable<std::optional<std::string>> DeviceDescription::fetch(std::string url, Clock& clock) {
    const auto executor = co_await boost::asio::this_coro::executor;
    struct Download {
        int status = 0;
        bool tooLarge = false;
        std::string bytes;
    };
    // Both callbacks hold their own reference, so what they write to lasts even if the request
    // outlives this coroutine.
    auto download = std::make_shared<Download>();
    HttpClientRequest request = HttpClientRequest::get(std::move(url));
    request.idleTimeout = requestTimeout;
    request.timeout = downloadLimit;
    request.onHead = [download](const HttpClientResponse& head) { download->status = head.status; };
    request.onBody = [download](std::string_view piece) {
        // The status is 0 until the head has been seen, so body bytes are kept only after a 200.
        if (download->status != 200)
            return false;
        // Tested before appending, so the buffer itself stays within the limit: with 262,000 bytes
        // held, a piece of 144 fits and one of 145 is refused.
        if (download->bytes.size() + piece.size() > sizeLimit) {
            download->tooLarge = true;
            return false;
        }
        download->bytes.append(piece);
        return true;
    };
    try {
        HttpClient client(executor);
        const auto result = co_await withDeadline(clock, downloadLimit, client.send(std::move(request)));
        // The result holds an answer only when the deadline did not win, so this test has to come
        // before std::get.
        if (timedOut(result))
            co_return std::nullopt;
        const auto status = std::get<0>(result).status;
        // tooLarge is checked as well because the status is still 200 when a body was refused for
        // its size.
        if (status != 200 || download->tooLarge)
            co_return std::nullopt;
        co_return std::move(download->bytes);
    } catch (...) {
        // Every failure of a download, cancellation included, means no description.
        co_return std::nullopt;
    }
}

boost::asio::awaitable<Television> DeviceDescription::lookup(std::string url, Clock& clock) {
    // The URL is copied, not moved, because parse needs it below as the base for relative
    // references.
    const auto bytes = co_await fetch(url, clock);
    if (!bytes)
        throw TelevisionError::notFound();
    auto televisions = parse(*bytes, url);
    if (televisions.empty())
        throw TelevisionError::notFound();
    co_return std::move(televisions.front());
}

}  // namespace vistagon
