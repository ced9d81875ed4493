#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "Platform/Http/HttpRequest.h"
#include "Platform/Http/HttpResponse.h"

namespace vistagon {

/// Answers a file by the request's range, streamed from the open file: 200 whole or 206 partial (with
/// Content-Range), both with "Accept-Ranges: bytes"; 416 with "Content-Range: bytes */SIZE" when the range cannot
/// be served. An empty file asked for without a range is 200 with an empty body. Throws HttpError(404) when the
/// file cannot be opened.
HttpResponse fileRangeResponse(const HttpRequest& request, const std::filesystem::path& file,
                               std::string_view contentType);

/// The same for a file the caller opened (none: 404) and whose size it read then.
HttpResponse fileRangeResponse(const HttpRequest& request, std::shared_ptr<HttpOpenFile> open, std::uint64_t size,
                               std::string_view contentType);

}  // namespace vistagon
