/*
 * Writes temporary files, asks for them with different Range headers and checks the status,
 * headers and body of each answer. The body is examined as an open file with an offset and a
 * length, so the test reads no content through it. An unsatisfiable range comes back as an
 * ordinary response with status 416, while a missing file is reported by a thrown HttpError.
 */
#include "Platform/Http/FileRangeResponse.h"

#include <gtest/gtest.h>

#include "Platform/Http/HttpError.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

// The range ends are inclusive but length is a count, so bytes 0-499 has length 500. For a 416
// case offset is not compared.
struct FileCase {
    std::optional<std::string> range;
    std::size_t fileSize;
    unsigned status;
    std::uint64_t offset;
    std::uint64_t length;
    std::optional<std::string> contentRange;
};

class FileRangeAnswer : public testing::TestWithParam<FileCase> {};

TEST_P(FileRangeAnswer, ServesTheRangeFromTheOpenFile) {
    const auto& c = GetParam();
    test::TemporaryFolder folder;
    const auto file = folder / "movie.mp4";
    test::writeFile(file, std::string(c.fileSize, 'x'));
    HttpHeaders headers;
    if (c.range)
        headers.set("Range", *c.range);
    const auto response = fileRangeResponse(HttpRequest::make("GET", "/video/1", headers), file, "video/mp4");

    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.headers.get("Content-Range"), c.contentRange);
    // A refused range carries only Content-Range with the file size, so there is no file body to
    // look at below.
    if (c.status == 416) {
        EXPECT_EQ(response.headers.size(), 1u);
        EXPECT_EQ(response.bodyLength(), 0u);
        return;
    }
    EXPECT_EQ(response.headers.get("Accept-Ranges"), "bytes");
    EXPECT_EQ(response.headers.get("Content-Type"), "video/mp4");
    // get_if gives null when the body holds another type, and the assertion then stops the test
    // before the pointer is used.
    const auto* body = std::get_if<HttpFileRange>(&response.body);
    ASSERT_TRUE(body);
    EXPECT_TRUE(body->file);
    EXPECT_EQ(body->offset, c.offset);
    EXPECT_EQ(body->length, c.length);
}

// The last 100 of 1000 bytes start at offset 900. An empty file is served with status 200 and
// length 0 when no range is asked for, but any range of it, even one from 0, is refused.
INSTANTIATE_TEST_SUITE_P(Answers, FileRangeAnswer,
                         testing::Values(FileCase{std::nullopt, 1000, 200, 0, 1000, std::nullopt},
                                         FileCase{"bytes=0-499", 1000, 206, 0, 500, "bytes 0-499/1000"},
                                         FileCase{"bytes=-100", 1000, 206, 900, 100, "bytes 900-999/1000"},
                                         FileCase{"bytes=-5000", 1000, 206, 0, 1000, "bytes 0-999/1000"},
                                         FileCase{"bytes=abc", 1000, 200, 0, 1000, std::nullopt},
                                         FileCase{"bytes=2000-", 1000, 416, 0, 0, "bytes */1000"},
                                         FileCase{"bytes=99999999999999999999-", 1000, 416, 0, 0, "bytes */1000"},
                                         FileCase{std::nullopt, 0, 200, 0, 0, std::nullopt},
                                         FileCase{"bytes=0-", 0, 416, 0, 0, "bytes */0"}));

TEST(FileRangeResponse, AMissingFileIsNotFound) {
    test::TemporaryFolder folder;
    try {
        (void)fileRangeResponse(HttpRequest::make("GET", "/video/1"), folder / "gone.mp4", "video/mp4");
        ADD_FAILURE() << "answered a missing file";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.status(), 404u);
    }
}

}  // namespace
}  // namespace vistagon
