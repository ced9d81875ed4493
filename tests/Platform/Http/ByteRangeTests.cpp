/*
 * Feeds Range header texts and file sizes through the parser and compares the kind and byte
 * positions that come out, then checks that the throwing entry point, the status and the answer
 * headers agree with that result. A table of cases drives one parameterized test, in which
 * unsatisfiable cases end early because there is no served range left to describe. A separate test
 * reads a header without any file size, to show what is kept before positions are fitted to a
 * file.
 */
#include "Platform/Http/ByteRange.h"

#include <gtest/gtest.h>

#include "Platform/Http/HttpError.h"

#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

using RangeKind = ByteRange::Kind;

// Positions in expected are inclusive, so the whole of a 1000-byte file is 0 to 999. An
// unsatisfiable case leaves contentRange empty because its Content-Range is built from size in the
// test.
struct RangeCase {
    std::optional<std::string> header;
    std::int64_t size;
    ByteRange expected;
    std::optional<std::string> contentRange;  // for 206 answers
};

// GoogleTest prints a parameter through this operator, so a failing case shows its header and
// size.
std::ostream& operator<<(std::ostream& out, const RangeCase& c) {
    return out << (c.header ? *c.header : "<no Range>") << " of " << c.size;
}

class ByteRangeOutcome : public testing::TestWithParam<RangeCase> {};

TEST_P(ByteRangeOutcome, FollowsTheRangeRules) {
    const auto& c = GetParam();
    HttpHeaders fields;
    // No header and an empty header are different inputs: only nullopt leaves the field out of the
    // request.
    if (c.header)
        fields.set("range", *c.header);
    const auto request = HttpRequest::make("GET", "/video/1", fields);
    const auto outcome = ByteRange::parse(RangeRequest::of(request), c.size);
    EXPECT_EQ(outcome, c.expected);

    if (outcome.kind == RangeKind::unsatisfiable) {
        try {
            (void)ByteRange::of(request, c.size);
            ADD_FAILURE() << "of() served an unsatisfiable range";
        } catch (const HttpError& abort) {
            EXPECT_EQ(abort.status(), 416u);
            EXPECT_EQ(abort.headers().get("Content-Range"), "bytes */" + std::to_string(c.size));
        }
        return;
    }
    EXPECT_EQ(ByteRange::of(request, c.size), outcome);
    const bool partial = outcome.kind == RangeKind::partial;
    EXPECT_EQ(outcome.status(), partial ? 206 : 200);
    const auto headers = ByteRange::headers(outcome.start, outcome.end, c.size, partial);
    EXPECT_EQ(headers.get("Accept-Ranges"), "bytes");
    EXPECT_EQ(headers.get("Content-Range"), c.contentRange);
    // The count shows that a whole answer has Accept-Ranges alone, with no stray Content-Range.
    EXPECT_EQ(headers.size(), partial ? 2u : 1u);
}

constexpr ByteRange whole(std::int64_t start, std::int64_t end) { return {RangeKind::whole, start, end}; }
constexpr ByteRange partial(std::int64_t start, std::int64_t end) { return {RangeKind::partial, start, end}; }
// Relies on the default member values of ByteRange describing an unsatisfiable range.
constexpr ByteRange unsatisfiable{};

// A suffix counts back from the end: -100 of 1000 starts at 1000 - 100 = 900, and -5000 is cut to
// start at 0. An end past the file is cut to 999, but a start at 1000 has no byte to serve. A
// header with no readable range gives the whole file, whereas a readable but impossible one is
// unsatisfiable. Of several ranges the first readable one is served. With size 0 there is no last
// byte, so even a request without the header is unsatisfiable.
INSTANTIATE_TEST_SUITE_P(
    Rules, ByteRangeOutcome,
    testing::Values(RangeCase{std::nullopt, 1000, whole(0, 999), {}},
                    RangeCase{"bytes=0-499", 1000, partial(0, 499), "bytes 0-499/1000"},
                    RangeCase{"bytes=500-", 1000, partial(500, 999), "bytes 500-999/1000"},
                    RangeCase{"bytes=-100", 1000, partial(900, 999), "bytes 900-999/1000"},
                    RangeCase{"bytes=-5000", 1000, partial(0, 999), "bytes 0-999/1000"},
                    RangeCase{"bytes=-0", 1000, unsatisfiable, {}},
                    RangeCase{"bytes=999-2000", 1000, partial(999, 999), "bytes 999-999/1000"},
                    RangeCase{"bytes=1000-", 1000, unsatisfiable, {}},
                    RangeCase{"bytes=600-500", 1000, unsatisfiable, {}},
                    RangeCase{"bytes=0-0", 1000, partial(0, 0), "bytes 0-0/1000"},
                    RangeCase{"bytes=0-99, 200-299", 1000, partial(0, 99), "bytes 0-99/1000"},
                    RangeCase{"bytes=abc", 1000, whole(0, 999), {}}, RangeCase{"items=0-99", 1000, whole(0, 999), {}},
                    RangeCase{std::nullopt, 0, unsatisfiable, {}}, RangeCase{"bytes=0-10", 0, unsatisfiable, {}},
                    RangeCase{"bytes=-10", 0, unsatisfiable, {}},
                    // Bad input from the network.
                    RangeCase{"bytes=5-2", 1000, unsatisfiable, {}}, RangeCase{"items=0-1", 1000, whole(0, 999), {}},
                    // Too many digits for 64 bits: a position beyond every file, never a wrapped small number.
                    RangeCase{"bytes=99999999999999999999-", 1000, unsatisfiable, {}},
                    RangeCase{"bytes=0-99999999999999999999", 1000, partial(0, 999), "bytes 0-999/1000"},
                    RangeCase{"bytes=-99999999999999999999", 1000, partial(0, 999), "bytes 0-999/1000"},
                    RangeCase{"bytes=9223372036854775807-", 9223372036854775807, unsatisfiable, {}},
                    RangeCase{"bytes=-1", 9223372036854775807, partial(9223372036854775806, 9223372036854775806),
                              "bytes 9223372036854775806-9223372036854775806/9223372036854775807"},
                    // The unit is trimmed and compared ignoring case; unreadable ranges are dropped, the rest served.
                    RangeCase{"  BYTES =10-19", 1000, partial(10, 19), "bytes 10-19/1000"},
                    RangeCase{"bytes=abc, 300-", 1000, partial(300, 999), "bytes 300-999/1000"},
                    RangeCase{"bytes=+5-9", 1000, whole(0, 999), {}}, RangeCase{"bytes=--5", 1000, whole(0, 999), {}},
                    RangeCase{"bytes=-", 1000, whole(0, 999), {}}, RangeCase{"bytes=", 1000, whole(0, 999), {}},
                    RangeCase{"bytes 0-9", 1000, whole(0, 999), {}}, RangeCase{"bytes=1-2-3", 1000, whole(0, 999), {}},
                    RangeCase{"", 1000, whole(0, 999), {}}));

TEST(RangeRequest, ReadsTheThreeFormsAndKeepsTheUnit) {
    using Form = RangeRequest::Form;
    // Spaces around the unit and the ranges are dropped, the unit keeps its capitals, and the
    // unreadable x-1 is left out. A suffix stores its length in the first number, and the open
    // forms leave the second at 0.
    const auto request = RangeRequest::read(" Items = 0-9 , 5- ,-7, x-1");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->unit, "Items");
    EXPECT_FALSE(request->isBytes());
    const std::vector<RangeRequest::Range> expected{{Form::fromTo, 0, 9}, {Form::from, 5, 0}, {Form::suffix, 7, 0}};
    EXPECT_EQ(request->ranges, expected);
    EXPECT_FALSE(RangeRequest::read("bytes=abc, ,-"));
}

}  // namespace
}  // namespace vistagon
