/*
 * Answers a request for a file with the whole of it, the part asked for, or a refusal. The path
 * overload opens the file and hands over to the other, which settles the range and then gives the
 * open file to the response body with an offset and a length; no content is read here.
 */
#include "Platform/Http/FileRangeResponse.h"

#include <limits>
#include <string>

#include "Platform/Http/ByteRange.h"
#include "Platform/Http/HttpError.h"

namespace vistagon {

HttpResponse fileRangeResponse(const HttpRequest& request, const std::filesystem::path& file,
                               std::string_view contentType) {
    auto open = HttpOpenFile::open(file);
    if (!open)
        throw HttpError(404);
    // The size of the file as opened, so that a file replaced meanwhile cannot shift the range.
    const auto size = open->size();
    return fileRangeResponse(request, std::move(open), size, contentType);
}

HttpResponse fileRangeResponse(const HttpRequest& request, std::shared_ptr<HttpOpenFile> open, std::uint64_t openedSize,
                               std::string_view contentType) {
    if (!open)
        throw HttpError(404);
    // Sizes above the signed 64-bit maximum are capped, as the cast would otherwise make them
    // negative and so unsatisfiable.
    const auto size =
        static_cast<std::int64_t>(std::min<std::uint64_t>(openedSize, std::numeric_limits<std::int64_t>::max()));
    const auto range = RangeRequest::of(request);
    // Not ByteRange::of, which would throw a 416 for an empty file even without a range.
    auto outcome = ByteRange::parse(range, size);
    if (outcome.kind == ByteRange::Kind::unsatisfiable) {
        // 416 only answers a range; without one an empty file is simply empty.
        if (range || size != 0) {
            HttpResponse refusal(416);
            refusal.headers = ByteRange::refusedHeaders(size);
            return refusal;
        }
        // An end of -1 makes length() zero: -1 - 0 + 1.
        outcome = ByteRange{ByteRange::Kind::whole, 0, -1};
    }
    const bool partial = outcome.kind == ByteRange::Kind::partial;
    HttpResponse response(static_cast<unsigned>(outcome.status()));
    response.headers = ByteRange::headers(outcome.start, outcome.end, size, partial);
    response.headers.set("Content-Type", contentType);
    response.body = HttpFileRange{std::move(open), static_cast<std::uint64_t>(outcome.start),
                                  static_cast<std::uint64_t>(outcome.length())};
    return response;
}

}  // namespace vistagon
