#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "Platform/FileDescriptor.h"
#include "Platform/Http/HttpHeaders.h"

namespace vistagon {

class ResponseBodyWriter;

/// An open file, closed when the last holder lets go.
class HttpOpenFile {
public:
    /// Opens for reading; nothing when the file cannot be opened.
    static std::shared_ptr<HttpOpenFile> open(const std::filesystem::path& path);

    int descriptor() const { return descriptor_.get(); }
    /// The file's size now.
    std::uint64_t size() const;

private:
    explicit HttpOpenFile(FileDescriptor descriptor) : descriptor_(std::move(descriptor)) {}
    FileDescriptor descriptor_;
};

/// A range of an open file, streamed in chunks (never read whole).
struct HttpFileRange {
    std::shared_ptr<HttpOpenFile> file;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

/// A producer coroutine that writes the body. Started on the connection's executor when the headers went out (never
/// for HEAD). With `length` set the producer must write exactly that many bytes, or the server closes the connection
/// after it; without, the body is sent chunked (HTTP/1.1) or delimited by closing the connection (HTTP/1.0).
struct HttpProducedBody {
    std::function<boost::asio::awaitable<void>(ResponseBodyWriter&)> producer;
    std::optional<std::uint64_t> length;
};

/// Runs an action exactly once, when the last holder lets go of it.
class HttpReleaseAction {
public:
    explicit HttpReleaseAction(std::function<void()> action) : action_(std::move(action)) {}
    ~HttpReleaseAction();
    HttpReleaseAction(const HttpReleaseAction&) = delete;
    HttpReleaseAction& operator=(const HttpReleaseAction&) = delete;

private:
    std::function<void()> action_;
};

/// An HTTP response: status, headers and one of three bodies. Content-Length and Transfer-Encoding are the server's.
struct HttpResponse {
    using Body = std::variant<std::string, HttpFileRange, HttpProducedBody>;

    unsigned status = 200;
    HttpHeaders headers;
    Body body;
    /// Released (and its action run) when the server is done with the response: after the body was sent, when the
    /// client left, when no body is sent (HEAD), or when the response is dropped unsent.
    std::shared_ptr<HttpReleaseAction> release;

    HttpResponse() = default;
    explicit HttpResponse(unsigned status, std::string body = {}) : status(status), body(std::move(body)) {}

    /// A response with a body in memory and its Content-Type.
    static HttpResponse text(unsigned status, std::string body,
                             std::string_view contentType = "text/plain; charset=utf-8");
    /// Sets the action run once when the response is done with (see `release`).
    void onRelease(std::function<void()> action) { release = std::make_shared<HttpReleaseAction>(std::move(action)); }

    /// The declared body length; nothing for a producer without a length.
    std::optional<std::uint64_t> bodyLength() const;
};

}  // namespace vistagon
