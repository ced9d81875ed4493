#include "VistagonServer/Television/TelevisionHosts.h"

#include <gtest/gtest.h>

#include "Platform/Defaults.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

TEST(TelevisionHostsTest, ARegisteredHostHasItsOverridesAndOthersTheGlobalDefault) {
    test::TemporaryFolder folder;
    Defaults defaults(folder.path() / "defaults.json");
    EXPECT_EQ(TelevisionHosts::playsDTS("192.0.2.50", defaults), (TelevisionCapabilities{false, false}));
    defaults.setBool("televisionsPlayDTS", true);
    EXPECT_EQ(TelevisionHosts::playsDTS(std::nullopt, defaults), (TelevisionCapabilities{true, false}));

    defaults.setValue("televisionCapabilities", {{"udn:one", {{"playsUHD", true}}},
                                                 {"udn:two", {{"playsDTS", false}, {"playsUHD", true}}},
                                                 {"udn:odd", "yes"}});
    TelevisionHosts::registerHost("192.0.2.51", "udn:one", "UE55MU6100");
    TelevisionHosts::registerHost("tv.local", "udn:odd", std::nullopt);
    TelevisionHosts::registerHost("192.0.2.52", "udn:one", std::nullopt);
    TelevisionHosts::registerHost("192.0.2.52", "udn:two", std::nullopt);  // the later registration wins
    EXPECT_EQ(TelevisionHosts::playsDTS("192.0.2.51", defaults), (TelevisionCapabilities{true, true}));
    EXPECT_EQ(TelevisionHosts::playsDTS("192.0.2.52", defaults), (TelevisionCapabilities{false, true}));
    EXPECT_EQ(TelevisionHosts::playsDTS("tv.local", defaults), (TelevisionCapabilities{true, false}));
    EXPECT_EQ(TelevisionHosts::playsDTS("TV.local", defaults), (TelevisionCapabilities{true, false}));
}

}  // namespace
}  // namespace vistagon
