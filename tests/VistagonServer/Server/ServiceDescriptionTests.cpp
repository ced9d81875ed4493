/*
 * Compares the UPnP service descriptions with stored documents and checks how they are built from
 * a list of actions. Each service's text is made once and handed out by reference, which the tests
 * use by comparing addresses. A small invented action list then goes through the same kind of
 * builder, where every rule of the output can be seen in one string.
 */
#include <gtest/gtest.h>

#include <thread>

#include "VistagonServer/Server/DescriptionHandlers.h"
#include "VistagonServer/Server/ServiceDescription.h"
#include "tests/support/TestSupport.h"

namespace vistagon::server {
namespace {

std::string expectedDescription(const std::string& name) {
    return test::readFile(test::sourceFolder() / "tests/fixtures/descriptions" / name);
}

// Moves on by one character after each hit, so overlapping hits would count as well; a part must
// not be empty.
std::size_t occurrences(const std::string& text, std::string_view part) {
    std::size_t count = 0;
    for (auto position = text.find(part); position != std::string::npos; position = text.find(part, position + 1))
        ++count;
    return count;
}

TEST(ServiceDescription, ServedTextsAreTheDocumentsByteForByte) {
    const std::vector<std::tuple<std::string, const std::string*, std::size_t>> services{
        {"content.xml", &ServiceDescription::contentDirectory(), 13},
        {"connection.xml", &ServiceDescription::connectionManager(), 11},
    };
    // The last column is the number of state variables, 13 and 11. It is counted once with the
    // sendEvents attribute and once without, and equal counts prove that no variable is marked as
    // sending events.
    for (const auto& [fixture, text, variables] : services) {
        SCOPED_TRACE(fixture);
        const auto response = serviceDescriptionResponse(*text);
        EXPECT_EQ(response.status, 200u);
        EXPECT_EQ(response.headers.get("Content-Type"), "text/xml; charset=utf-8");
        EXPECT_EQ(std::get<std::string>(response.body), expectedDescription(fixture));
        EXPECT_EQ(occurrences(*text, "<stateVariable sendEvents=\"no\">"), variables);
        EXPECT_EQ(occurrences(*text, "<stateVariable"), variables);
        EXPECT_EQ(text->find("<?xml"), std::string::npos);
    }
}

TEST(ServiceDescription, IsMadeOnceForConcurrentFirstRequests) {
    // Sized before the threads start: each thread writes only its own slot and the vector never
    // moves, so no lock is needed. The slots are read after all threads have been joined.
    std::vector<const std::string*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t index = 0; index < seen.size(); ++index)
        threads.emplace_back([&seen, index] { seen[index] = &ServiceDescription::connectionManager(); });
    for (auto& thread : threads)
        thread.join();
    // Pointers are compared, not texts: two copies with equal content would fail.
    for (const auto* text : seen)
        EXPECT_EQ(text, seen.front());
}

// Arguments of the same name share one state variable. Value is a string in Set and an i4 in Get,
// so the table lists it once, as i4. The table is ordered by name, with Level before Value
// although Value comes first in the actions. The boolean selects the direction, true being "in",
// and an action without arguments still gets an empty argument list.
TEST(ServiceDescription, ALaterArgumentOfTheSameNameSetsTheDataType) {
    const std::vector<ServiceDescription::Action> actions{
        {"Set", {{"Value", "string", true}, {"Level", "ui4", true}}},
        {"Get", {{"Value", "i4", false}}},
        {"Nothing", {}},
    };
    EXPECT_EQ(ServiceDescription::xml(actions),
              "<scpd xmlns=\"urn:schemas-upnp-org:service-1-0\"><specVersion><major>1</major><minor>0</minor>"
              "</specVersion><actionList>"
              "<action><name>Set</name><argumentList>"
              "<argument><name>Value</name><direction>in</direction><relatedStateVariable>A_ARG_TYPE_Value"
              "</relatedStateVariable></argument>"
              "<argument><name>Level</name><direction>in</direction><relatedStateVariable>A_ARG_TYPE_Level"
              "</relatedStateVariable></argument></argumentList></action>"
              "<action><name>Get</name><argumentList>"
              "<argument><name>Value</name><direction>out</direction><relatedStateVariable>A_ARG_TYPE_Value"
              "</relatedStateVariable></argument></argumentList></action>"
              "<action><name>Nothing</name><argumentList></argumentList></action>"
              "</actionList><serviceStateTable>"
              "<stateVariable sendEvents=\"no\"><name>A_ARG_TYPE_Level</name><dataType>ui4</dataType></stateVariable>"
              "<stateVariable sendEvents=\"no\"><name>A_ARG_TYPE_Value</name><dataType>i4</dataType></stateVariable>"
              "</serviceStateTable></scpd>");
}

}  // namespace
}  // namespace vistagon::server
