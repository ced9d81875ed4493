// Feeds arbitrary answers of a TV to the XML reading that every SOAP answer and description goes through.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <pugixml.hpp>

#include "VistagonServer/Television/TelevisionXML.h"

using vistagon::TelevisionXML;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto document = TelevisionXML::parse(bytes);
    if (!document)
        return 0;
    if (!document->document().document_element())
        std::abort();
    const auto root = document->value(TelevisionXML::localName(document->document().document_element()));
    if (!root)
        std::abort();
    const auto error = TelevisionXML::firstElement(document->document(), "UPnPError");
    if (error) {
        const auto code = TelevisionXML::firstChild(error, "errorCode");
        // The code's text is part of the root's.
        if (code && root->find(TelevisionXML::stringValue(code)) == std::string::npos)
            std::abort();
    }
    return 0;
}
