/*
 * Feeds complete request texts to parseHttpRequest and checks the parsed fields, or that nothing
 * comes back for input it must refuse.
 */
#include <gtest/gtest.h>

#include "Platform/Http/HttpRequestParser.h"

namespace vistagon {
namespace {

TEST(HttpRequestParser, ReadsWhatOldTelevisionsSend) {
    auto request = parseHttpRequest("POST http://10.0.0.2:8200/content/control?x=1 HTTP/1.0\r\n"
                                    "content-length: 5\r\nsoapaction: \"urn:x#Browse\"\r\n\r\nhello");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, "POST");
    EXPECT_EQ(request->path, "/content/control");
    // Major and minor digits in one number: HTTP/1.0 is 10.
    EXPECT_EQ(request->version, 10U);
    EXPECT_EQ(request->header("SOAPAction"), "\"urn:x#Browse\"");
    EXPECT_EQ(request->queryValue("x"), "1");
    EXPECT_EQ(request->body, "hello");
}

TEST(HttpRequestParser, RefusesMalformedIncompleteAndOversizedInput) {
    // In order: three heads without their closing blank line, a bad request line, 5 body bytes
    // where 10 are promised, a head and a body that are complete but too large, and a chunk size
    // that is not hexadecimal.
    const std::vector<std::string> inputs = {
        "",
        "GET / HTTP/1.1\r\n",
        "GET / HTTP/1.1\r\nHost: x\r\n",
        "GARBAGE\r\n\r\n",
        "GET / HTTP/1.1\r\nContent-Length: 10\r\n\r\nshort",
        "GET / HTTP/1.1\r\nX: " + std::string(20000, 'a') + "\r\n\r\n",
        "POST / HTTP/1.1\r\nContent-Length: 20000\r\n\r\n" + std::string(20000, 'b'),
        "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
    };
    for (const auto& input : inputs)
        EXPECT_FALSE(parseHttpRequest(input)) << input.substr(0, 60);
}

}  // namespace
}  // namespace vistagon
