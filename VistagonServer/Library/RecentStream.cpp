#include "VistagonServer/Library/RecentStream.h"

#include <algorithm>
#include <array>
#include <vector>

#include <boost/url/parse.hpp>

#include "Platform/JsonCoding.h"
#include "Platform/Text.h"
#include "VistagonServer/Library/PathComponents.h"

namespace vistagon {

namespace {

// Words that players and CDNs put in playlist paths; they never name the stream.
constexpr std::array<std::string_view, 12> noiseWords{"index",    "master", "playlist",  "prog_index",
                                                      "manifest", "main",   "chunklist", "stream",
                                                      "video",    "media",  "live",      "hls"};

bool isAsciiDigit(char character) { return character >= '0' && character <= '9'; }
bool isAsciiUpper(char character) { return character >= 'A' && character <= 'Z'; }
bool isAsciiLower(char character) { return character >= 'a' && character <= 'z'; }

// "[0-9]+[pk]?": a bit rate or a resolution such as "720", "1080p" or "4k".
bool isNumberWithUnit(std::string_view lowercased) {
    if (!lowercased.empty() && (lowercased.back() == 'p' || lowercased.back() == 'k'))
        lowercased.remove_suffix(1);
    return !lowercased.empty() && std::ranges::all_of(lowercased, isAsciiDigit);
}

// The last component without its extension: the text after its last ".", when that dot does not start the
// component and the extension is neither empty nor holds a space.
std::string_view withoutExtension(std::string_view component) {
    const auto dot = component.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return component;
    const auto extension = component.substr(dot + 1);
    if (extension.empty() || extension.find(' ') != std::string_view::npos)
        return component;
    return component.substr(0, dot);
}

}  // namespace

RecentStream::RecentStream(std::string link, std::optional<std::string> title, Date played)
    : link(std::move(link)), played(played) {
    this->title = title ? std::move(*title) : defaultTitle(this->link);
}

bool RecentStream::isValidLink(std::string_view link) {
    return !link.empty() && boost::urls::parse_uri_reference(link).has_value();
}

std::string RecentStream::defaultTitle(std::string_view link) {
    const auto parsed = boost::urls::parse_uri_reference(link);
    if (!parsed)
        return std::string(link);
    // Escapes decoded, so a decoded "/" splits as well; bytes that are not UTF-8 become U+FFFD.
    const auto path = text::repairedUTF8(parsed->path());
    auto components = pathComponents(path);
    if (!components.empty())
        components.back() = withoutExtension(components.back());
    for (auto component = components.rbegin(); component != components.rend(); ++component) {
        if (isNoiseComponent(*component))
            continue;
        std::string title(*component);
        std::ranges::replace(title, '_', ' ');
        return title;
    }
    if (parsed->has_authority()) {
        auto host = text::repairedUTF8(parsed->host_address());
        if (!host.empty())
            return host;
    }
    return std::string(link);
}

bool RecentStream::isNoiseComponent(std::string_view component) {
    const auto lowercased = text::lowercased(component);
    if (std::ranges::find(noiseWords, std::string_view(lowercased)) != noiseWords.end())
        return true;
    if (isNumberWithUnit(lowercased))
        return true;
    if (component.find('=') != std::string_view::npos)
        return true;
    if (text::graphemeCount(component) < 10)
        return false;
    if (!std::ranges::all_of(component, [](char c) { return isAsciiDigit(c) || isAsciiUpper(c) || isAsciiLower(c); }))
        return false;
    // An identifier such as a content or access token.
    return std::ranges::any_of(component, isAsciiUpper) && std::ranges::any_of(component, isAsciiLower)
           && std::ranges::any_of(component, isAsciiDigit);
}

void to_json(nlohmann::json& json, const RecentStream& stream) {
    json = {{"link", stream.link}, {"title", stream.title}, {"played", JsonCoding::encodeReferenceDate(stream.played)}};
}

void from_json(const nlohmann::json& json, RecentStream& stream) {
    auto link = JsonCoding::requireString(json, "link");
    if (!RecentStream::isValidLink(link))
        throw JsonCoding::DecodingError("A recent stream’s link is not a web address.");
    stream.title = JsonCoding::requireString(json, "title");
    stream.played = JsonCoding::requireReferenceDate(JsonCoding::requireMember(json, "played"));
    stream.link = std::move(link);
}

}  // namespace vistagon
