/*
 * Turns a Range header into the bytes to serve. Reading and judging are separate steps: the text
 * first becomes a RangeRequest without any knowledge of the file, and parse then measures its
 * first range against a size. For non-empty content, text that does not read leads to the whole,
 * while a readable range that lies outside it is unsatisfiable, which parse reports as a value and
 * the of overloads of ByteRange throw as a 416.
 */
#include "Platform/Http/ByteRange.h"

#include <algorithm>
#include <limits>
#include <system_error>

#include "Platform/Http/HttpError.h"
#include "Platform/Text.h"

namespace vistagon {

namespace {

constexpr std::int64_t largestPosition = std::numeric_limits<std::int64_t>::max();

// Digits only (no sign, no blanks). A number too large for 64 bits saturates: it still names a position
// beyond every file, so "bytes=99999999999999999999-" is unsatisfiable rather than silently whole.
std::optional<std::int64_t> readPosition(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const int digit = c - '0';
        // Tested before multiplying, as signed overflow is undefined. At 922337203685477580 a next
        // digit of 7 still fits and gives exactly the largest position, while 8 saturates. A
        // saturated value stays saturated, but the loop goes on so that a later non-digit still
        // rejects the text.
        if (value > (largestPosition - digit) / 10)
            value = largestPosition;
        else
            value = value * 10 + digit;
    }
    return value;
}

std::optional<RangeRequest::Range> readRange(std::string_view text) {
    using Form = RangeRequest::Form;
    // Splits at the first dash: 5-9 is fromTo, 5- is from and -5 is suffix. A lone dash or a
    // second one, as in 1-2-3, leaves a part that is not a number, so nothing is returned.
    const auto dash = text.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    const auto before = text.substr(0, dash);
    const auto after = text.substr(dash + 1);
    if (before.empty()) {
        if (const auto count = readPosition(after))
            return RangeRequest::Range{Form::suffix, *count, 0};
        return std::nullopt;
    }
    const auto first = readPosition(before);
    if (!first)
        return std::nullopt;
    if (after.empty())
        return RangeRequest::Range{Form::from, *first, 0};
    if (const auto last = readPosition(after))
        return RangeRequest::Range{Form::fromTo, *first, *last};
    return std::nullopt;
}

}  // namespace

bool RangeRequest::isBytes() const { return text::equalsIgnoringASCIICase(unit, "bytes"); }

std::optional<RangeRequest> RangeRequest::of(const HttpRequest& request) {
    const auto header = request.header("Range");
    return header ? read(*header) : std::nullopt;
}

std::optional<RangeRequest> RangeRequest::read(std::string_view headerValue) {
    const auto equals = headerValue.find('=');
    if (equals == std::string_view::npos)
        return std::nullopt;
    RangeRequest request;
    request.unit = std::string(text::trimmed(headerValue.substr(0, equals), " \t"));
    auto rest = headerValue.substr(equals + 1);
    while (true) {
        // At the last piece comma is npos, and substr then takes all that is left.
        const auto comma = rest.find(',');
        if (const auto range = readRange(text::trimmed(rest.substr(0, comma), " \t")))
            request.ranges.push_back(*range);
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    if (request.ranges.empty())
        return std::nullopt;
    return request;
}

ByteRange ByteRange::parse(const std::optional<RangeRequest>& request, std::int64_t size) {
    // With nothing to serve no range can be satisfied; this also keeps size − 1 and size − count in range.
    if (size <= 0)
        return {};
    const std::int64_t last = size - 1;
    // Units other than bytes are ignored, not refused.
    if (!request || !request->isBytes() || request->ranges.empty())
        return {Kind::whole, 0, last};

    // Only the first range counts: no multi-part answers.
    const auto& range = request->ranges.front();
    std::int64_t start = 0;
    std::int64_t end = last;
    switch (range.form) {
    case RangeRequest::Form::fromTo:
        start = range.first;
        // For 1000 bytes, 500-9999 is cut to 500-999.
        end = std::min(last, range.last);
        break;
    case RangeRequest::Form::from: start = range.first; break;
    case RangeRequest::Form::suffix:
        if (range.first <= 0)
            return {};
        // For 1000 bytes, a count of 200 starts at 800; a count of 5000 would give -4000 and
        // starts at 0 instead.
        start = std::max<std::int64_t>(size - range.first, 0);
        break;
    }
    // For 1000 bytes, a start of 999 can serve one byte, while 1000 is unsatisfiable.
    if (end >= start && start < size)
        return {Kind::partial, start, end};
    return {};
}

ByteRange ByteRange::of(const std::optional<RangeRequest>& request, std::int64_t size) {
    auto outcome = parse(request, size);
    if (outcome.kind == Kind::unsatisfiable)
        throw HttpError(416, {}, refusedHeaders(size));
    return outcome;
}

ByteRange ByteRange::of(const HttpRequest& request, std::int64_t size) { return of(RangeRequest::of(request), size); }

HttpHeaders ByteRange::refusedHeaders(std::int64_t size) {
    HttpHeaders headers;
    headers.set("Content-Range", "bytes */" + std::to_string(size));
    return headers;
}

HttpHeaders ByteRange::headers(std::int64_t start, std::int64_t end, std::int64_t size, bool partial) {
    HttpHeaders headers;
    headers.set("Accept-Ranges", "bytes");
    if (partial)
        headers.set("Content-Range",
                    "bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" + std::to_string(size));
    return headers;
}

}  // namespace vistagon
