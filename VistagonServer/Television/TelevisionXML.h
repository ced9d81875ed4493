#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pugi {
class xml_document;
class xml_node;
}  // namespace pugi

namespace vistagon {

/// An XML document received from a TV (a SOAP answer, a description, track metadata). Nothing outside the
/// document is ever loaded and no entity but the five predefined ones and character references is expanded.
/// Elements are found by local name, whatever their namespace prefix; the first in document order counts.
class TelevisionXML {
public:
    /// Nothing for empty bytes or bytes that are not a well-formed document.
    static std::optional<TelevisionXML> parse(std::string_view bytes);

    /// An empty document, with no element.
    TelevisionXML();
    TelevisionXML(TelevisionXML&&) noexcept;
    TelevisionXML& operator=(TelevisionXML&&) noexcept;
    ~TelevisionXML();

    /// The string value of the first element named `localName` at any depth: all the text inside it, untrimmed.
    std::optional<std::string> value(std::string_view localName) const;

    /// For walks the lookups above do not cover; callers include pugixml themselves.
    const pugi::xml_document& document() const { return *document_; }

    /// The element's name after its prefix.
    static std::string_view localName(const pugi::xml_node& node);
    /// All the text inside the node, as XPath's string value: character data and CDATA of every descendant.
    static std::string stringValue(const pugi::xml_node& node);
    /// The first element named `localName` below `root` in document order; an empty node when there is none.
    static pugi::xml_node firstElement(const pugi::xml_node& root, std::string_view localName);
    /// The first direct child element of `parent` named `localName`; an empty node when there is none.
    static pugi::xml_node firstChild(const pugi::xml_node& parent, std::string_view localName);

private:
    explicit TelevisionXML(std::unique_ptr<pugi::xml_document> document);

    std::unique_ptr<pugi::xml_document> document_;
};

}  // namespace vistagon
