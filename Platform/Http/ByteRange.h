#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Http/HttpHeaders.h"
#include "Platform/Http/HttpRequest.h"
#include "Platform/Http/HttpResponse.h"

namespace vistagon {

/// A Range header as the server reads it: a unit and the ranges that read as one of the three forms.
struct RangeRequest {
    enum class Form { fromTo, from, suffix };
    struct Range {
        Form form = Form::from;
        /// fromTo and from: the first byte position; suffix: the count of final bytes.
        std::int64_t first = 0;
        /// fromTo only: the last byte position, inclusive.
        std::int64_t last = 0;
        friend bool operator==(const Range&, const Range&) = default;
    };

    /// Trimmed as written; compared with "bytes" ignoring case.
    std::string unit;
    std::vector<Range> ranges;

    bool isBytes() const;
    friend bool operator==(const RangeRequest&, const RangeRequest&) = default;

    /// Reads a Range header value. Ranges that do not read are dropped; with none left the header counts as
    /// absent. Positions with more digits than fit in 64 bits are read as the largest position (beyond any file).
    static std::optional<RangeRequest> read(std::string_view headerValue);
    /// The request's Range header, read as above.
    static std::optional<RangeRequest> of(const HttpRequest& request);
};

/// The outcome of a range request against a size in bytes.
struct ByteRange {
    enum class Kind { whole, partial, unsatisfiable };
    Kind kind = Kind::unsatisfiable;
    /// Inclusive byte positions; meaningful for whole and partial.
    std::int64_t start = 0;
    std::int64_t end = -1;

    std::int64_t length() const { return kind == Kind::unsatisfiable ? 0 : end - start + 1; }
    /// 206 for partial, 200 for whole.
    int status() const { return kind == Kind::partial ? 206 : 200; }
    friend bool operator==(const ByteRange&, const ByteRange&) = default;

    static ByteRange parse(const std::optional<RangeRequest>& request, std::int64_t size);
    /// Whole or partial as `parse` gives; throws HttpError(416) with `refusedHeaders` when unsatisfiable.
    static ByteRange of(const std::optional<RangeRequest>& request, std::int64_t size);
    static ByteRange of(const HttpRequest& request, std::int64_t size);
    /// "Accept-Ranges: bytes", and "Content-Range: bytes START-END/SIZE" when partial.
    static HttpHeaders headers(std::int64_t start, std::int64_t end, std::int64_t size, bool partial);
    /// The headers of a 416 answer: "Content-Range: bytes */SIZE", so the client learns what it may ask for.
    static HttpHeaders refusedHeaders(std::int64_t size);
};

}  // namespace vistagon
