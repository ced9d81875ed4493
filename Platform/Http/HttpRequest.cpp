/*
 * Turns a raw request target into the path, segments and query that routing and handlers read.
 * setTarget first strips scheme, host and fragment, then splits at the separators, and only then
 * decodes each piece. That order lets an encoded separator stay inside its piece: "/a%2Fb" gives
 * the single segment "a/b".
 */
#include "Platform/Http/HttpRequest.h"

#include "Platform/Text.h"

namespace vistagon {

namespace {

// The path of an absolute-form target ("http://host:port/path?query"): some TVs send those.
std::string_view originPart(std::string_view target) {
    const auto scheme = target.find("://");
    if (target.empty() || target.front() == '/' || scheme == std::string_view::npos)
        return target;
    const auto slash = target.find_first_of("/?", scheme + 3);
    if (slash == std::string_view::npos)
        return "/";
    return target.substr(slash);
}

}  // namespace

std::string percentDecode(std::string_view text, bool plusIsSpace) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t index = 0; index < text.size(); ++index) {
        const char c = text[index];
        // Both digits must lie within the text, so a trailing "%4" is copied as it is. Decoding is
        // a single pass: "%2541" becomes "%41", not "A".
        if (c == '%' && index + 2 < text.size()) {
            const int high = text::hexDigitValue(text[index + 1]);
            const int low = text::hexDigitValue(text[index + 2]);
            if (high >= 0 && low >= 0) {
                decoded.push_back(static_cast<char>(high * 16 + low));
                index += 2;
                continue;
            }
        }
        decoded.push_back(plusIsSpace && c == '+' ? ' ' : c);
    }
    return decoded;
}

void HttpRequest::setTarget(std::string_view newTarget) {
    target = std::string(newTarget);
    std::string_view origin = originPart(newTarget);
    // The fragment goes before the query is looked for, so a "?" behind "#" starts no query.
    const auto hash = origin.find('#');
    if (hash != std::string_view::npos)
        origin = origin.substr(0, hash);
    const auto question = origin.find('?');
    const std::string_view rawPath = origin.substr(0, question);
    const std::string_view rawQuery =
        question == std::string_view::npos ? std::string_view() : origin.substr(question + 1);

    path = std::string(rawPath.empty() ? std::string_view("/") : rawPath);
    segments.clear();
    std::size_t start = 0;
    // Runs of slashes and a trailing one leave no segment: "/a//b/" gives "a" and "b", and "/"
    // gives none.
    while (start <= rawPath.size()) {
        const auto slash = std::min(rawPath.find('/', start), rawPath.size());
        if (slash > start)
            segments.push_back(percentDecode(rawPath.substr(start, slash - start)));
        start = slash + 1;
    }

    query.clear();
    start = 0;
    while (start < rawQuery.size()) {
        const auto amp = std::min(rawQuery.find('&', start), rawQuery.size());
        const std::string_view pair = rawQuery.substr(start, amp - start);
        if (!pair.empty()) {
            // Only the first "=" separates, so "a=1=2" is "a" with "1=2"; a bare "a" gets an empty
            // value. A "+" stays a plus here.
            const auto equals = pair.find('=');
            if (equals == std::string_view::npos) {
                query.emplace_back(percentDecode(pair), std::string());
            } else {
                query.emplace_back(percentDecode(pair.substr(0, equals)), percentDecode(pair.substr(equals + 1)));
            }
        }
        start = amp + 1;
    }
}

std::optional<std::string_view> HttpRequest::parameter(std::string_view name) const {
    const auto found = parameters.find(name);
    if (found == parameters.end())
        return std::nullopt;
    return std::string_view(found->second);
}

std::optional<std::string_view> HttpRequest::queryValue(std::string_view name) const {
    for (const auto& [key, value] : query) {
        if (key == name)
            return std::string_view(value);
    }
    return std::nullopt;
}

HttpRequest HttpRequest::make(std::string method, std::string_view target, HttpHeaders headers, std::string body) {
    HttpRequest request;
    request.method = std::move(method);
    request.setTarget(target);
    request.headers = std::move(headers);
    request.body = std::move(body);
    return request;
}

}  // namespace vistagon
