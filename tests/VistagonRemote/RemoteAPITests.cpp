/*
 * Checks the text side of the protocol with no server or connection: how identifiers become
 * request paths, and how values turn into JSON and back. The path tests compare whole strings, so
 * a change to either a route or its escaping shows. The coding tests compare encoded text exactly,
 * then decode accepted and refused texts, where a refusal has to be a DecodingError. The tests
 * build their own values and share no state, so their order does not matter.
 */
#include "RemoteProtocol/RemoteAPI.h"

#include <gtest/gtest.h>

#include "RemoteProtocol/ListeningState.h"
#include "RemoteProtocol/RemoteError.h"

namespace vistagon::remote {
namespace {

TEST(RemoteAPI, IdentifiersArePercentEncodedIntoPaths) {
    struct Case {
        std::string path;
        std::string expected;
    };
    // A slash, question mark, hash or percent sign inside an identifier is escaped, so the
    // identifier stays one path segment. Escaping works on UTF-8 bytes, not characters: é is the
    // two bytes C3 A9 and becomes %C3%A9. Colon and semicolon are escaped too, while the marks in
    // the fourth case pass unchanged. Seconds are written as plain integers, negative ones
    // included.
    const std::vector<Case> cases = {
        {RemoteAPI::commands("udn:uuid:12/ab c"), "/api/v1/televisions/udn%3Auuid%3A12%2Fab%20c/commands"},
        {RemoteAPI::tracks("s-1f2e.tv_~"), "/api/v1/televisions/s-1f2e.tv_~/tracks"},
        {RemoteAPI::position("a?b#c;d%e"), "/api/v1/televisions/a%3Fb%23c%3Bd%25e/position"},
        {RemoteAPI::listen("!$&'()*+,=@"), "/api/v1/televisions/!$&'()*+,=@/listen"},
        {RemoteAPI::commands("Télé"), "/api/v1/televisions/T%C3%A9l%C3%A9/commands"},
        {RemoteAPI::frame("v-0123456789abcdef", 90), "/api/v1/videos/v-0123456789abcdef/frame?seconds=90"},
        {RemoteAPI::frame("v/1", -5), "/api/v1/videos/v%2F1/frame?seconds=-5"},
        {RemoteAPI::frame("v", 0), "/api/v1/videos/v/frame?seconds=0"},
    };
    for (const auto& each : cases)
        EXPECT_EQ(each.path, each.expected);
}

TEST(RemoteAPI, AnIdentifierThatIsNotTextIsRefusedRatherThanInsertedRaw) {
    // The byte FF cannot occur in UTF-8. The slash and dots behind it would change the path if the
    // text were inserted as it is.
    EXPECT_THROW(RemoteAPI::commands("tv\xff/../x"), InvalidIdentifierError);
    // C3 opens a two-byte UTF-8 sequence that ends here without its second byte, so a cut-off
    // character is refused as well.
    EXPECT_THROW(RemoteAPI::frame("\xc3", 1), InvalidIdentifierError);
}

TEST(RemoteAPI, BearerKeepsItsBlankForAnEmptyToken) {
    EXPECT_EQ(RemoteAPI::bearer(""), "Bearer ");
    EXPECT_EQ(RemoteAPI::bearer("abc"), "Bearer abc");
}

TEST(RemoteCoding, ServerInfoIsOneSortedLineWithTheBarePlatform) {
    const RemoteServerInfo info{"srv/1", "Living Room", RemotePlatform::linux(), 1, "0.1"};
    const auto text = RemoteCoding::encode(info);
    // The text is compared byte for byte: keys in alphabetical order, no blanks between them, the
    // slash in the identifier unescaped and the platform as a plain string instead of an object.
    EXPECT_EQ(text,
              R"({"appVersion":"0.1","name":"Living Room","platform":"linux","protocolVersion":1,"serverID":"srv/1"})");
    EXPECT_EQ(RemoteCoding::decode<RemoteServerInfo>(text), info);
}

TEST(RemoteCoding, ServerInfoKeepsAnyPlatformAndNeedsEveryKey) {
    const std::string full =
        R"({"appVersion":"2","name":"n","platform":"windows","protocolVersion":1,"serverID":"s","extra":[1]})";
    // The additional key with an array value is ignored, so an answer with more fields than this
    // side reads still decodes.
    EXPECT_EQ(RemoteCoding::decode<RemoteServerInfo>(full).platform, RemotePlatform::windows());
    for (const auto* key : {"appVersion", "name", "platform", "protocolVersion", "serverID"}) {
        // Parsed afresh for each key, so exactly one key is missing at a time and the failure can
        // be put down to it.
        auto json = JsonCoding::decode(full);
        json.erase(key);
        EXPECT_THROW(RemoteCoding::decode<RemoteServerInfo>(json.dump()), DecodingError) << key;
        // Assigning puts the erased key back with a null value, which has to fail just like an
        // absent key.
        json[key] = nullptr;
        EXPECT_THROW(RemoteCoding::decode<RemoteServerInfo>(json.dump()), DecodingError) << key;
    }
}

TEST(RemoteCoding, RefusesWrongTypesFractionalDatesAndDeepNesting) {
    // A number is not accepted for a string nor a string for a number, and 1.5 is not rounded to a
    // version. The last text nests 100000 arrays: it has to end in an ordinary DecodingError, not
    // in an exhausted stack.
    const std::vector<std::string> bad = {
        R"({"appVersion":2,"name":"n","platform":"p","protocolVersion":1,"serverID":"s"})",
        R"({"appVersion":"2","name":"n","platform":"p","protocolVersion":"1","serverID":"s"})",
        R"({"appVersion":"2","name":"n","platform":"p","protocolVersion":1.5,"serverID":"s"})",
        R"({"appVersion":"2","name":"n","platform":{},"protocolVersion":1,"serverID":"s"})",
        R"(["appVersion"])",
        "",
        "{",
        std::string(100000, '[') + std::string(100000, ']'),
    };
    // The message is cut to 80 characters because the nested text alone is 200000 long.
    for (const auto& text : bad)
        EXPECT_THROW(RemoteCoding::decode<RemoteServerInfo>(text), DecodingError) << text.substr(0, 80);
}

TEST(RemoteCoding, ListeningStateIsABareName) {
    EXPECT_EQ(RemoteCoding::encode(ListeningState::opening), "\"opening\"");
    EXPECT_EQ(RemoteCoding::decode<ListeningState>("\"paused\""), ListeningState::paused);
    // Names are matched with their case, and a number is not taken as an index into the states.
    EXPECT_THROW(RemoteCoding::decode<ListeningState>("\"Paused\""), DecodingError);
    EXPECT_THROW(RemoteCoding::decode<ListeningState>("1"), DecodingError);
}

TEST(RemoteError, ReasonsMapToTheirStatusesAndReadUnknownAsFailed) {
    using Reason = RemoteError::Reason;
    // Several reasons share a status, for example 401 for both unauthorized and
    // pairingCodeInvalid. A status therefore cannot be turned back into a reason, which is why the
    // body carries the reason by name.
    const std::vector<std::pair<Reason, int>> statuses = {
        {Reason::failed, 500},
        {Reason::watchedMarkNotSaved, 500},
        {Reason::notReady, 503},
        {Reason::unsupportedVersion, 400},
        {Reason::unsupportedMedia, 400},
        {Reason::mediaNotAllowed, 403},
        {Reason::pairingDeclined, 403},
        {Reason::unauthorized, 401},
        {Reason::pairingCodeInvalid, 401},
        {Reason::unknownTelevision, 404},
        {Reason::unknownMedia, 404},
        {Reason::busy, 409},
    };
    for (const auto& [reason, status] : statuses)
        EXPECT_EQ(httpStatus(reason), status) << rawValue(reason);
    // Adding or removing a reason changes this count, and the two lines below hold the first and
    // last place in the list.
    EXPECT_EQ(RemoteError::allReasons().size(), 25u);
    EXPECT_EQ(RemoteError::allReasons().front(), Reason::unauthorized);
    EXPECT_EQ(RemoteError::allReasons().back(), Reason::failed);

    // A reason name this side does not know becomes failed, but the message is kept for the user.
    const auto unknown = RemoteCoding::decode<RemoteError>(R"({"message":"Too loud.","reason":"volumeTooLoud"})");
    EXPECT_EQ(unknown, RemoteError(Reason::failed, "Too loud."));
    EXPECT_STREQ(unknown.what(), "Too loud.");
    // That leniency covers unknown names alone: a missing message or a reason that is not a string
    // is still an error.
    EXPECT_THROW(RemoteCoding::decode<RemoteError>(R"({"reason":"busy"})"), DecodingError);
    EXPECT_THROW(RemoteCoding::decode<RemoteError>(R"({"message":"m","reason":3})"), DecodingError);

    const RemoteError written(Reason::noNextVideo, "There is no next video.");
    const auto text = RemoteCoding::encode(written);
    EXPECT_EQ(text, R"({"message":"There is no next video.","reason":"noNextVideo"})");
    EXPECT_EQ(RemoteCoding::decode<RemoteError>(text), written);
}

}  // namespace
}  // namespace vistagon::remote
