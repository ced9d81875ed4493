// Feeds Browse bodies to the reading of Browse requests and of SOAP arguments in general: bytes as they come (an
// input starting with '<'), or an envelope built from the input whose arguments the reading must give back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "VistagonServer/Server/ContentDirectory.h"
#include "VistagonServer/Server/SoapMessages.h"
#include "tests/fuzz/FuzzXml.h"

using namespace vistagon::server;

namespace {

// Aborts rather than asserts, so a broken rule stops the fuzzer even in builds with `NDEBUG`.
void check(bool condition) {
    if (!condition)
        std::abort();
}

// Arbitrary bytes have no known right answer, so only general rules are checked: a parsed request
// has no negative numbers, and a refusal carries code 402. The last call's result is dropped, as
// it only exercises the reading.
void parseBytes(std::string_view body) {
    const auto parsed = BrowseRequest::parse(body);
    if (const auto* request = std::get_if<BrowseRequest>(&parsed))
        check(request->startingIndex >= 0 && request->requestedCount >= 0);
    else
        check(std::get<UPnPError>(parsed).code == 402);
    (void)soapArguments(body, "Envelope");
}

// `text` is the plain value; it is encoded only when written into the envelope.
struct Argument {
    std::string name;
    std::string text;
};

// A number as a TV might write it, and its value when it is a valid index or count.
std::pair<std::string, std::optional<std::int64_t>> numberText(FuzzedDataProvider& data) {
    // 32 bits fit in the `int64_t` value without overflow. "-0" still counts as zero, while "-5"
    // has no value. The random text has none either, though it may happen to be a number, so no
    // value does not mean that the reading must refuse it.
    const auto value = data.ConsumeIntegral<std::uint32_t>();
    switch (data.ConsumeIntegralInRange(0, 3)) {
    case 0: return {std::to_string(value), value};
    case 1: return {"+" + std::to_string(value), value};
    case 2: return {"-" + std::to_string(value), value == 0 ? std::optional<std::int64_t>(0) : std::nullopt};
    default: return {vistagon::fuzz::plainText(data.ConsumeRandomLengthString(24)), std::nullopt};
    }
}

void parseEnvelope(FuzzedDataProvider& data) {
    using vistagon::fuzz::contentOf;
    using vistagon::fuzz::plainText;
    using vistagon::fuzz::prefixFor;

    const auto objectID = plainText(data.ConsumeRandomLengthString(64));
    static constexpr std::string_view flags[] = {"BrowseMetadata", "BrowseDirectChildren", "browsemetadata", ""};
    const std::string flag(flags[data.ConsumeIntegralInRange<std::size_t>(0, std::size(flags) - 1)]);
    const auto [start, startValue] = numberText(data);
    const auto [count, countValue] = numberText(data);
    std::vector<Argument> arguments = {{"ObjectID", objectID},   {"BrowseFlag", flag},      {"Filter", "*"},
                                       {"StartingIndex", start}, {"RequestedCount", count}, {"SortCriteria", ""}};
    // Some left out, some repeated (the first counts), in any order.
    const auto dropped = data.ConsumeIntegral<std::uint8_t>();
    const bool repeat = data.ConsumeBool();
    std::vector<Argument> written;
    // Only bytes from 0xC0 up leave anything out, bits 0 to 5 each standing for one argument: 0xC1
    // drops `ObjectID`, 0xFF drops all six, and 0x3F, being below the limit, drops nothing.
    for (std::size_t index = 0; index < arguments.size(); ++index)
        if ((dropped >> index & 1) == 0 || dropped < 0xC0)
            written.push_back(arguments[index]);
    if (repeat && !written.empty())
        written.push_back({written.front().name, plainText(data.ConsumeRandomLengthString(16))});
    // With nothing written, `size() - 1` would wrap around, hence the guard. Rotation can bring
    // the repeat before its original: A, B, A' turned by two is A', A, B, and then A' counts.
    const auto rotation = written.empty() ? 0 : data.ConsumeIntegralInRange<std::size_t>(0, written.size() - 1);
    std::rotate(written.begin(), written.begin() + static_cast<std::ptrdiff_t>(rotation), written.end());

    const auto soap = prefixFor(data);
    const auto action = prefixFor(data);
    std::string body = "<?xml version=\"1.0\"?><" + soap
                       + "Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                         "<"
                       + soap + "Body><" + action
                       + "Browse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\">";
    for (const auto& argument : written)
        body += "<" + argument.name + ">" + contentOf(argument.text, data) + "</" + argument.name + ">";
    body += "</" + action + "Browse></" + soap + "Body></" + soap + "Envelope>";

    const auto read = soapArguments(body, "Browse");
    check(read.has_value());
    // This loop finds each written name in the result, and the later one finds each result among
    // the written, so nothing may be lost or invented.
    for (const auto& argument : written) {
        const auto found = read->find(argument.name);
        check(found != read->end());
    }
    // Searches `written` after the rotation, so it gives the argument the reading must prefer;
    // null when it was left out.
    const auto first = [&](std::string_view name) -> const Argument* {
        for (const auto& argument : written)
            if (argument.name == name)
                return &argument;
        return nullptr;
    };
    for (const auto& [name, text] : *read)
        check(first(name) && first(name)->text == text);

    const auto parsed = BrowseRequest::parse(body);
    const bool complete = first("ObjectID") && first("BrowseFlag") && first("StartingIndex") && first("RequestedCount");
    // The comparisons with `start`, `count` and `flag` rule out a repeat that came first with
    // another text, as the expected values would no longer apply. `Filter` and `SortCriteria` may
    // be missing.
    const bool valid = complete && first("StartingIndex")->text == start && first("RequestedCount")->text == count
                       && first("BrowseFlag")->text == flag && startValue && countValue
                       && (flag == "BrowseMetadata" || flag == "BrowseDirectChildren");
    if (valid) {
        const auto* request = std::get_if<BrowseRequest>(&parsed);
        check(request && request->objectID == first("ObjectID")->text && request->startingIndex == *startValue
              && request->requestedCount == *countValue
              && (request->flag == BrowseRequest::Flag::metadata) == (flag == "BrowseMetadata"));
    } else if (!complete
               || (first("BrowseFlag")->text == flag && flag != "BrowseMetadata" && flag != "BrowseDirectChildren")) {
        // An error is demanded only for a missing argument or an unknown flag, "browsemetadata"
        // included since case matters. Other cases, such as a negative or unpredicted number, are
        // left unchecked.
        check(std::holds_alternative<UPnPError>(parsed));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The size is tested before the first byte is read, as the input may be empty.
    if (size > 0 && data[0] == '<') {
        parseBytes(std::string_view(reinterpret_cast<const char*>(data), size));
        return 0;
    }
    FuzzedDataProvider provider(data, size);
    parseEnvelope(provider);
    return 0;
}
