/*
 * Reads typed values out of a tool's JSON arguments and checks those that have rules of their own.
 * The general readers report a missing or mistyped value as an empty optional and leave the
 * decision to the caller. `searchTerms`, `playbackAction` and `streamLink` build on `string` and
 * turn that same absence, or a value that breaks their rule, into an `MCPError` telling the user
 * what to enter. `streamTitle` does not refuse a link and shares the path helpers with
 * `streamLink`.
 */
#include "Vistagon/MCP/MCPArguments.h"

#include <array>

#include <boost/url/parse.hpp>

#include "Platform/JsonCoding.h"
#include "Platform/Regex.h"
#include "Platform/Text.h"
#include "Vistagon/MCP/MCPError.h"

namespace vistagon::MCPArguments {

// The pointer leads into `arguments` and must not outlive it. A key holding JSON null yields a
// pointer to that null, while a missing key yields a null pointer.
const Json* argument(std::string_view key, const Json& arguments) {
    if (!arguments.is_object())
        return nullptr;
    const auto found = arguments.find(key);
    return found == arguments.end() ? nullptr : &*found;
}

// JsonCoding's lenient readers already refuse every other type and any whole number that does not fit.
std::optional<std::int64_t> integer(const Json& arguments, std::string_view key) {
    return JsonCoding::optionalInt(arguments, key);
}
std::optional<std::string> string(const Json& arguments, std::string_view key) {
    return JsonCoding::optionalString(arguments, key);
}
std::optional<bool> boolean(const Json& arguments, std::string_view key) {
    return JsonCoding::optionalBool(arguments, key);
}

// An empty array gives an empty list, which differs from absent; [1, 2, "3"] is absent as a whole.
std::optional<std::vector<std::int64_t>> integerList(const Json& arguments, std::string_view key) {
    const Json* value = argument(key, arguments);
    if (value == nullptr || !value->is_array())
        return std::nullopt;
    std::vector<std::int64_t> list;
    for (const auto& element : *value) {
        const auto number = JsonCoding::optionalInt(element);
        if (!number)
            return std::nullopt;
        list.push_back(*number);
    }
    return list;
}

std::optional<std::vector<std::string>> stringList(const Json& arguments, std::string_view key) {
    const Json* value = argument(key, arguments);
    return value == nullptr ? std::nullopt : JsonCoding::optionalStringList(*value);
}

// "BEEF S01E01" gives "BEEF" and "S01E01", and "don't" gives "don" and "t". A query such as "---"
// survives the trimming but holds no term, hence the second error.
std::vector<std::string> searchTerms(const Json& arguments) {
    const std::string query = string(arguments, "query").value_or("");
    const auto trimmed = text::trimmedWhitespaceAndNewlines(query);
    if (trimmed.empty())
        throw MCPError("Enter a title or episode code, such as BEEF S01E01.");
    // Letters (with their combining marks, so a decomposed "é" stays inside its word) and numbers of any script.
    static const Regex runs(R"([\p{L}\p{M}\p{N}]+)");
    std::vector<std::string> terms;
    // Terms keep their order, letter case and repeats.
    for (const auto& match : runs.searchAll(trimmed))
        terms.emplace_back(match.whole().text);
    if (terms.empty())
        throw MCPError("Enter a title or episode code.");
    return terms;
}

std::string playbackAction(const Json& arguments) {
    static constexpr std::array<std::string_view, 5> actions = {"pause", "resume", "stop", "next", "previous"};
    const auto action = string(arguments, "action");
    // An absent action equals none of the five, so it ends in the same error as an unknown one.
    // "Pause" is refused as well.
    for (const auto known : actions)
        if (action == known)
            return *action;
    throw MCPError("Choose pause, resume, stop, next, or previous.");
}

namespace {

// The last component of a decoded URL path, trailing slashes ignored.
std::string_view lastPathComponent(std::string_view path) {
    // "/live/index.m3u8/" yields "index.m3u8". The loop keeps the last character, so "/" stays and
    // yields an empty component.
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A leading dot starts a name, not an extension: ".m3u8" has none, while "a.b.m3u8" has "m3u8".
std::string_view pathExtension(std::string_view component) {
    const auto dot = component.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return {};
    return component.substr(dot + 1);
}

}  // namespace

// The link is returned exactly as given; the decoded and lowercased forms serve the checks alone.
std::string streamLink(const Json& arguments) {
    const auto link = string(arguments, "url");
    const auto refuse = [] { return MCPError("Provide a direct HTTP or HTTPS .m3u8 link."); };
    if (!link)
        throw refuse();
    // This grammar also accepts relative references such as "live/index.m3u8", so the scheme and
    // host need their own tests below.
    const auto parsed = boost::urls::parse_uri_reference(*link);
    if (!parsed)
        throw refuse();
    const std::string scheme = text::lowercased(parsed->scheme());
    if (scheme != "http" && scheme != "https")
        throw refuse();
    if (!parsed->has_authority() || parsed->encoded_host().empty())
        throw refuse();
    const std::string path = parsed->path();
    if (text::lowercased(pathExtension(lastPathComponent(path))) != "m3u8")
        throw refuse();
    return *link;
}

std::string streamTitle(std::string_view link) {
    const auto parsed = boost::urls::parse_uri_reference(link);
    // A link that does not parse, for instance because of a space, is treated as a path in full.
    // The string must stay named, as `component` and `extension` are views into it.
    const std::string path = parsed ? parsed->path() : std::string(link);
    const auto component = lastPathComponent(path);
    const auto extension = pathExtension(component);
    // The extra 1 is the dot: "index.m3u8" has 10 characters, less 4 and 1 leaves the 5 of
    // "index".
    return std::string(extension.empty() ? component : component.substr(0, component.size() - extension.size() - 1));
}

}  // namespace vistagon::MCPArguments
