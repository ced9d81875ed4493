#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vistagon::server {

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
};

using HttpHeaderList = std::vector<std::pair<std::string, std::string>>;

/// Thrown by `ByteRange::of` when nothing can be served: answered with its status and no extra headers.
class ByteRangeAbort : public std::runtime_error {
public:
    explicit ByteRangeAbort(int status) : std::runtime_error("Range not satisfiable"), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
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
    /// Whole or partial as `parse` gives; throws ByteRangeAbort(416) when unsatisfiable.
    static ByteRange of(const std::optional<RangeRequest>& request, std::int64_t size);
    /// "Accept-Ranges: bytes", and "Content-Range: bytes START-END/SIZE" when partial.
    static HttpHeaderList headers(std::int64_t start, std::int64_t end, std::int64_t size, bool partial);
};

/// The explicit 416 answer for a file served unchanged: status 416, "Content-Range: bytes */SIZE", no body.
struct UnsatisfiableRangeAnswer {
    std::int64_t size = 0;
    HttpHeaderList headers() const;
    friend bool operator==(const UnsatisfiableRangeAnswer&, const UnsatisfiableRangeAnswer&) = default;
};

/// The 416 answer when the request's range cannot be served from the file; nothing when it can, when the
/// request has no readable range, or when the file's size cannot be read (the caller goes on as without a range).
std::optional<UnsatisfiableRangeAnswer> unsatisfiableRange(const std::optional<RangeRequest>& request,
                                                           const std::filesystem::path& file);

}  // namespace vistagon::server
