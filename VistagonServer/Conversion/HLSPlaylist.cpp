/*
 * Splits playlist text into trimmed, non-empty lines and looks for HLS tags in them. `parse` tells
 * a master playlist from a media one, and `findSoundSource` picks the cheapest variant; both turn
 * links into absolute URLs through `uriAfter`. The lines are views into the caller's text, which
 * must outlive them, while the returned URLs are copies. `estimatedSize` later turns the collected
 * duration and bandwidth into a byte count.
 */
#include "VistagonServer/Conversion/HLSPlaylist.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "Platform/Text.h"

namespace vistagon {

namespace {

constexpr std::string_view masterTag = "#EXTM3U";
constexpr std::string_view variantTag = "#EXT-X-STREAM-INF:";
constexpr std::string_view segmentTag = "#EXTINF:";
constexpr std::string_view endTag = "#EXT-X-ENDLIST";
constexpr std::string_view renditionTag = "#EXT-X-MEDIA:";
/// Bits per second assumed for a variant without a BANDWIDTH.
constexpr double assumedBitRate = 12'948'000;
constexpr std::int64_t packetSize = 188;

// Line breaks in UTF-8: LF, VT, FF, CR (CR LF is two breaks around an empty piece), NEL, LS, PS.
std::size_t lineBreakLength(std::string_view text, std::size_t at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte >= 0x0A && byte <= 0x0D)
        return 1;
    // Near the end of the text `rest` is shorter than the sequences compared below; `starts_with`
    // then simply fails.
    const auto rest = text.substr(at);
    if (rest.starts_with("\xC2\x85"))
        return 2;
    if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9"))
        return 3;
    return 0;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The first "[:,]BANDWIDTH=([0-9]+)" of a variant line, so AVERAGE-BANDWIDTH never matches.
std::optional<std::int64_t> bandwidthOf(std::string_view line) {
    constexpr std::string_view key = "BANDWIDTH=";
    // In "AVERAGE-BANDWIDTH=900,BANDWIDTH=1200" the first hit follows '-', so the search goes on
    // one character later and gives 1200.
    for (auto at = line.find(key); at != std::string_view::npos; at = line.find(key, at + 1)) {
        if (at == 0 || (line[at - 1] != ':' && line[at - 1] != ','))
            continue;
        const auto digits = line.substr(at + key.size());
        const auto length = std::find_if_not(digits.begin(), digits.end(), isDigit) - digits.begin();
        if (length == 0)
            continue;
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + length, value);
        // There is at least one digit here, so the failure is a number beyond 64 bits; it counts
        // as no bandwidth.
        if (error != std::errc())
            return std::nullopt;
        return value;
    }
    return std::nullopt;
}

// "^#EXTINF:([0-9.]+)" read as a number; nothing for a group such as "1.2.3".
std::optional<double> segmentDuration(std::string_view line) {
    if (!line.starts_with(segmentTag))
        return std::nullopt;
    const auto rest = line.substr(segmentTag.size());
    const auto length =
        std::find_if_not(rest.begin(), rest.end(), [](char c) { return isDigit(c) || c == '.'; }) - rest.begin();
    if (length == 0)
        return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + length, value, std::chars_format::fixed);
    // For "1.2.3" the number ends after "1.2", short of the group's end, and the line is refused.
    // "9.009,title" gives 9.009, as the group stops at the comma.
    if (error != std::errc() || end != rest.data() + length)
        return std::nullopt;
    return value;
}

std::optional<std::string> resolved(std::string_view reference, std::string_view base) {
    const auto baseURL = boost::urls::parse_uri(base);
    const auto relative = boost::urls::parse_uri_reference(reference);
    if (!baseURL || !relative)
        return std::nullopt;
    boost::urls::url result;
    if (!boost::urls::resolve(*baseURL, *relative, result))
        return std::nullopt;
    return std::string(result.buffer());
}

bool isURILine(std::string_view line) { return !line.starts_with('#'); }

// The URL line after the tag at `index`, made absolute against `base`.
std::optional<std::string> uriAfter(const std::vector<std::string_view>& lines, std::size_t index,
                                    std::string_view base) {
    // Other tags between a variant tag and its link are passed over; empty lines are already gone.
    for (auto next = index + 1; next < lines.size(); ++next)
        if (isURILine(lines[next]))
            return resolved(lines[next], base);
    return std::nullopt;
}

}  // namespace

std::vector<std::string_view> HLSPlaylist::lines(std::string_view text) {
    std::vector<std::string_view> result;
    std::size_t start = 0;
    const auto take = [&](std::size_t end) {
        // A piece holds no line break, so this trims its spaces alone.
        if (const auto line = text::trimmedWhitespaceAndNewlines(text.substr(start, end - start)); !line.empty())
            result.push_back(line);
    };
    for (std::size_t at = 0; at < text.size();) {
        if (const auto length = lineBreakLength(text, at); length > 0) {
            take(at);
            at += length;
            start = at;
        } else {
            ++at;
        }
    }
    // The last line may lack a line break, so what remains is taken here.
    take(text.size());
    return result;
}

std::optional<HLSPlaylist::Contents> HLSPlaylist::parse(std::string_view text, std::string_view base) {
    const auto all = lines(text);
    if (all.empty() || all.front() != masterTag)
        return std::nullopt;
    // The first variant decides: if its link can't be resolved the playlist is refused, without
    // trying the next one.
    for (std::size_t index = 0; index < all.size(); ++index) {
        if (!all[index].starts_with(variantTag))
            continue;
        auto variant = uriAfter(all, index, base);
        if (!variant)
            return std::nullopt;
        return Master{std::move(*variant), bandwidthOf(all[index])};
    }
    // Without the end tag the playlist may still grow, so no duration is given and
    // `HLSRelay::resolve` takes it for no recording.
    if (std::find(all.begin(), all.end(), endTag) == all.end())
        return Media{};
    double total = 0;
    for (const auto line : all)
        if (const auto duration = segmentDuration(line))
            total += *duration;
    // Huge segment durations can add up to infinity, which must not become a duration.
    return total > 0 && std::isfinite(total) ? Media{total} : Media{};
}

std::optional<std::string> HLSPlaylist::findSoundSource(std::string_view text, std::string_view base) {
    const auto all = lines(text);
    for (const auto line : all)
        if (line.starts_with(renditionTag) && line.find("TYPE=AUDIO") != std::string_view::npos)
            return std::nullopt;
    std::optional<std::pair<std::int64_t, std::string>> lowest;
    for (std::size_t index = 0; index < all.size(); ++index) {
        if (!all[index].starts_with(variantTag))
            continue;
        const auto rate = bandwidthOf(all[index]);
        if (!rate)
            continue;
        auto variant = uriAfter(all, index, base);
        // The strict comparison keeps the first of equals: of 800, 300 and 300 the second variant
        // wins. Unlike in `parse`, a variant with an unresolvable link is just skipped.
        if (variant && (!lowest || *rate < lowest->first))
            lowest.emplace(*rate, std::move(*variant));
    }
    if (!lowest)
        return std::nullopt;
    return std::move(lowest->second);
}

std::int64_t HLSPlaylist::estimatedSize() const {
    // The factor 0.125 turns bits into bytes. 2,000,000 bit/s over 60 s gives 16,500,000 bytes,
    // which the last line rounds down to 87,765 packets, or 16,499,820 bytes.
    const double bytes =
        bandwidth ? static_cast<double>(*bandwidth) * duration * 1.1 * 0.125 : duration * assumedBitRate * 0.125;
    // Absurd durations or bandwidths from a foreign playlist must not overflow.
    constexpr auto largest = static_cast<double>(std::numeric_limits<std::int64_t>::max() / 2);
    // Written as a negation so that NaN also gives 0.
    if (!(bytes > 0))
        return 0;
    // The cap must come before the cast, because converting a double beyond the integer's range is
    // undefined.
    const auto whole = static_cast<std::int64_t>(std::min(bytes, largest));
    return whole / packetSize * packetSize;
}

}  // namespace vistagon
