/*
 * Checks the line protocol of the helper, in which a call or an answer is one JSON object.
 * parseCall() is driven with good and bad lines, then the encoders are pinned character for
 * character and an answer is read back. A refusal repeats the call's id once that could be read,
 * so that the sender can match the two, and has a null id otherwise.
 */
#include "PowerHelper/PowerHelperProtocol.h"

#include <gtest/gtest.h>

namespace vistagon {
namespace {

using namespace PowerHelperProtocol;

TEST(PowerHelperProtocol, ReadsCallsAndRefusesEverythingElseWithASentence) {
    struct Case {
        std::string line;
        std::variant<Call, BadCall> expected;
    };
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so this case shows that ids stay
    // integers on the way. Unknown keys are ignored.
    const std::vector<Case> cases = {
        {R"({"id":1,"op":"version"})", Call{1, Operation::version}},
        {R"({"op":"hold","id":-7})", Call{-7, Operation::hold}},
        {R"({"id":9007199254740993,"op":"release","extra":[1]})", Call{9007199254740993, Operation::release}},
        {"hold", BadCall{std::nullopt, "The line is not a JSON object."}},
        {"", BadCall{std::nullopt, "The line is not a JSON object."}},
        {"[1,2]", BadCall{std::nullopt, "The line is not a JSON object."}},
        {R"({"id":"1","op":"hold"})", BadCall{std::nullopt, "The call has no integer “id”."}},
        {R"({"id":1.5,"op":"hold"})", BadCall{std::nullopt, "The call has no integer “id”."}},
        {R"({"id":3})", BadCall{3, "The call has no “op”."}},
        {R"({"id":4,"op":"sleepnow"})", BadCall{4, "The operation is not one of “version”, “hold” and “release”."}},
        {R"({"id":5,"op":"HOLD"})", BadCall{5, "The operation is not one of “version”, “hold” and “release”."}},
    };
    for (const auto& [line, expected] : cases)
        EXPECT_EQ(parseCall(line), expected) << line;
}

TEST(PowerHelperProtocol, AnswersAreOneCompactLineTheOtherSideReads) {
    EXPECT_EQ(encodeAnswer(1, "1"), R"({"id":1,"result":1})");
    // The result is handed over as ready JSON text, so this becomes the literal true and not a
    // quoted string.
    EXPECT_EQ(encodeAnswer(2, "true"), R"({"id":2,"result":true})");
    EXPECT_EQ(encodeAnswer(3, "null"), R"({"id":3,"result":null})");
    EXPECT_EQ(encodeRefusal({std::nullopt, "The line is not a JSON object."}),
              R"({"error":"The line is not a JSON object.","id":null})");
    EXPECT_EQ(encodeCall({12, Operation::hold}), R"({"id":12,"op":"hold"})");

    const auto answer = parseAnswer(R"({"id":3,"result":null})");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->id, 3);
    EXPECT_EQ(answer->resultJson, "null");
    EXPECT_FALSE(parseAnswer(R"({"id":4,"error":"no"})")) << "a refusal is no answer";
    EXPECT_FALSE(parseAnswer("not json"));
}

}  // namespace
}  // namespace vistagon
