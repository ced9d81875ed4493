/*
 * Tests the XML reader for television answers: which texts count as a document, and what value()
 * returns for an element name. Lookups go by local name, take the first match in document order
 * and return the joined text of everything inside it. The last test checks that entities declared
 * in a document leave nothing in its values.
 */
#include "VistagonServer/Television/TelevisionXML.h"

#include <gtest/gtest.h>

namespace vistagon {
namespace {

TEST(TelevisionXMLTest, OnlyWholeDocumentsParse) {
    // Among the refused texts are a declaration without a root, crossed tags, two roots, text
    // after the root, and a null character reference with a stray byte.
    for (const char* bytes :
         {"", "  ", "OK", "<?xml version=\"1.0\"?>", "<a><b></a>", "<a/><b/>", "<a>x</a>trailing", "<a>&#0;</a>\xff"})
        EXPECT_FALSE(TelevisionXML::parse(bytes)) << bytes;
    for (const char* bytes : {"<a/>", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<a/>\n", "<!-- c --><a/><?pi x?>"})
        EXPECT_TRUE(TelevisionXML::parse(bytes)) << bytes;
}

TEST(TelevisionXMLTest, ValuesByLocalNameInDocumentOrder) {
    const auto document = TelevisionXML::parse(
        "<s:Envelope xmlns:s=\"urn:s\"><s:Body><u:GetPositionInfoResponse xmlns:u=\"urn:u\">"
        "<Track><RelTime>first</RelTime></Track><u:RelTime>second</u:RelTime>"
        "<TrackURI> http://a/b?x=1&amp;y=2 </TrackURI><Empty/><Blank>  </Blank>"
        "<Mixed>a<i>b</i><![CDATA[<c>]]>d</Mixed></u:GetPositionInfoResponse></s:Body></s:Envelope>");
    ASSERT_TRUE(document);
    // The first RelTime lies deeper and has no prefix, yet it wins over u:RelTime because it comes
    // earlier.
    EXPECT_EQ(document->value("RelTime"), "first");
    EXPECT_EQ(document->value("TrackURI"), " http://a/b?x=1&y=2 ");
    EXPECT_EQ(document->value("Empty"), "");
    EXPECT_EQ(document->value("Blank"), "  ");
    EXPECT_EQ(document->value("Mixed"), "ab<c>d");
    // Text of all descendants is joined unchanged. The three blanks before "ab" are one from the
    // end of TrackURI and two from Blank.
    EXPECT_EQ(document->value("Body"), "firstsecond http://a/b?x=1&y=2   ab<c>d");
    EXPECT_EQ(document->value("TrackDuration"), std::nullopt);
}

TEST(TelevisionXMLTest, DeclaredEntitiesAreNeverLoaded) {
    const auto document = TelevisionXML::parse(
        "<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\"><!ENTITY y \"expanded\">]><r>&x;&y;</r>");
    ASSERT_TRUE(document);
    // Either outcome is accepted, no text or unexpanded text, as long as neither entity's content
    // appears.
    const auto text = document->value("r").value_or("");
    EXPECT_EQ(text.find("root:"), std::string::npos);
    EXPECT_EQ(text.find("expanded"), std::string::npos);
}

}  // namespace
}  // namespace vistagon
