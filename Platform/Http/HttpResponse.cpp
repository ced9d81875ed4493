#include "Platform/Http/HttpResponse.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vistagon {

std::shared_ptr<HttpOpenFile> HttpOpenFile::open(const std::filesystem::path& path) {
    // Non-blocking changes nothing for a regular file, and a FIFO cannot hold the thread at the open.
    FileDescriptor descriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!descriptor)
        return nullptr;
    return std::shared_ptr<HttpOpenFile>(new HttpOpenFile(std::move(descriptor)));
}

std::uint64_t HttpOpenFile::size() const {
    struct stat status {};
    if (::fstat(descriptor_.get(), &status) != 0 || status.st_size < 0)
        return 0;
    return static_cast<std::uint64_t>(status.st_size);
}

HttpReleaseAction::~HttpReleaseAction() {
    if (!action_)
        return;
    try {
        action_();
    } catch (...) {
        // A release runs from destructors; it must not throw out of them.
    }
}

HttpResponse HttpResponse::text(unsigned status, std::string body, std::string_view contentType) {
    HttpResponse response(status, std::move(body));
    response.headers.set("Content-Type", contentType);
    return response;
}

std::optional<std::uint64_t> HttpResponse::bodyLength() const {
    if (const auto* bytes = std::get_if<std::string>(&body))
        return bytes->size();
    if (const auto* range = std::get_if<HttpFileRange>(&body))
        return range->length;
    return std::get<HttpProducedBody>(body).length;
}

}  // namespace vistagon
