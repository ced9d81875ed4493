#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <string_view>

// Well-formed XML made from fuzz data. The system XML library is not instrumented, so bytes that do not parse reach
// nothing of ours and the fuzzer cannot learn; documents built here always parse, and the fuzzer steers the names,
// prefixes, text and nesting that our code reads out of them.
namespace vistagon::fuzz {

/// Text as an XML parser reads it back unchanged: no NUL (C strings end there) and no carriage return (line ends
/// are normalised).
inline std::string plainText(std::string text) {
    for (auto& character : text)
        if (character == '\0' || character == '\r')
            character = ' ';
    return text;
}

/// `text` (already plain) as element content: the predefined entities or character references for '<' and '&',
/// or one CDATA section.
inline std::string contentOf(std::string_view text, FuzzedDataProvider& data) {
    std::string written;
    switch (data.ConsumeIntegralInRange(0, 2)) {
    case 0:
        for (const char character : text) {
            if (character == '<')
                written += "&lt;";
            else if (character == '&')
                written += "&amp;";
            else if (character == '>')
                written += "&gt;";
            else
                written += character;
        }
        return written;
    case 1:
        for (const char character : text) {
            if (character == '<')
                written += "&#60;";
            else if (character == '&')
                written += "&#x26;";
            else
                written += character;
        }
        return written;
    default:
        // "]]>" cannot stand inside a section: it ends one and starts the next.
        written = "<![CDATA[";
        for (std::size_t index = 0; index < text.size(); ++index) {
            if (text.substr(index).starts_with("]]>")) {
                written += "]]]]><![CDATA[>";
                index += 2;
            } else {
                written += text[index];
            }
        }
        return written + "]]>";
    }
}

/// A namespace prefix for an element: none, or one of the prefixes SOAP peers use.
inline std::string prefixFor(FuzzedDataProvider& data) {
    static constexpr std::string_view prefixes[] = {"", "s:", "u:", "SOAP-ENV:", "m:"};
    return std::string(prefixes[data.ConsumeIntegralInRange<std::size_t>(0, std::size(prefixes) - 1)]);
}

}  // namespace vistagon::fuzz
