/*
 * Checks service announcement and browsing against an Avahi daemon, with avahi-publish and
 * avahi-browse as the opposite side, so that our browser is not merely tested against our own
 * advertiser. Cases that need the daemon do their work only where inside() is true. What is found
 * or listed arrives some time after the call, so it is polled for up to 20 seconds, while the name
 * of an announcement is final as soon as advertise returns. The last case points the bus at a
 * socket that does not exist.
 */
#include <gtest/gtest.h>

#include <net/if.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/DnsSd/AvahiServiceAdvertiser.h"
#include "Platform/DnsSd/AvahiServiceBrowser.h"
#include "tests/support/BackgroundProgram.h"
#include "tests/support/Commands.h"
#include "tests/support/Eventually.h"
#include "tests/support/PrivateAvahi.h"

using namespace vistagon;
using namespace std::chrono_literals;

namespace {

// The latest result set of a browse, read from the test's thread.
class Latest {
public:
    // The handler keeps a pointer to this object, so the object must outlive the browse. Tests
    // declare it before the browse, which is then destroyed first.
    ServiceBrowser::ResultsChanged handler() {
        return [this](const std::vector<ResolvedService>& results) {
            const std::lock_guard held(mutex_);
            // Each call brings the full set, so it replaces the old one; that is how a withdrawn
            // service disappears.
            results_ = results;
        };
    }
    // Returns a copy made under the lock, so callers can walk through it while new results arrive.
    std::vector<ResolvedService> results() const {
        const std::lock_guard held(mutex_);
        return results_;
    }
    std::optional<ResolvedService> named(const std::string& name) const {
        // Goes through the copy from results() and takes no lock here, as the mutex cannot be
        // locked twice by one thread.
        for (const auto& service : results())
            if (service.instance.name == name)
                return service;
        return std::nullopt;
    }

private:
    mutable std::mutex mutex_;
    std::vector<ResolvedService> results_;
};

// Searches the raw lines, whose fields are separated by semicolons. Callers put the separators in
// the fragment: ";Studio;" does not match a service named "Studio #2".
bool listedWith(const std::string& type, const std::string& fragment) {
    for (const auto& line : test::avahiBrowseLines(type))
        if (line.find(fragment) != std::string::npos)
            return true;
    return false;
}

// The names avahi-browse resolves of a type.
std::vector<std::string> listedNames(const std::string& type) {
    std::vector<std::string> names;
    for (const auto& service : test::avahiBrowse(type))
        names.push_back(service.name);
    // Services are found in no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
}

ServiceRegistration remote(std::string name,
                           TxtRecord txt = TxtRecord{{"id", "S1"}, {"v", "1"}, {"platform", "linux"}}) {
    // The empty third field is the domain. Left open, it ends up as "local", as the listings show.
    return {std::move(name), "_vistagon._tcp", "", 8210, std::move(txt)};
}

class AvahiDnsSd : public test::PrivateAvahiTest {
protected:
    // avahi-publish, which holds its announcement until it is ended.
    std::unique_ptr<test::BackgroundProgram> publish(std::vector<std::string> arguments) {
        // Numbered from 1, so that several publishers in one test do not write into the same
        // folder.
        const auto output = folder.path() / ("publisher-" + std::to_string(++publishers_));
        std::filesystem::create_directories(output);
        // The caller gives the name, type, port and TXT entries; the program and its option for
        // publishing a service go in front.
        arguments.insert(arguments.begin(), {"avahi-publish", "-s"});
        return std::make_unique<test::BackgroundProgram>(arguments, output);
    }

private:
    int publishers_ = 0;
};

}  // namespace

TEST_F(AvahiDnsSd, AServicePublishedByAvahiIsBrowsedResolvedWithItsTxtAndLostWhenWithdrawn) {
    if (!inside())
        return;
    auto publisher = publish({"Den TV", "_googlecast._tcp", "8009", "md=Chromecast", "fn=Den", "id=abc"});
    Latest latest;
    AvahiServiceBrowser browser;
    auto browse = browser.browse("_googlecast._tcp", "", latest.handler());
    // An ASSERT, because the optional is dereferenced right after it.
    ASSERT_TRUE(test::eventually([&] { return latest.named("Den TV").has_value(); }, 20s)) << avahi->log();

    const auto found = *latest.named("Den TV");
    // The daemon works on the loopback interface, which explains both the index and the address
    // 127.0.0.1.
    EXPECT_EQ(found.instance, (ServiceInstance{"Den TV", "_googlecast._tcp", "local", ::if_nametoindex("lo")}));
    EXPECT_EQ(found.address, "127.0.0.1");
    EXPECT_EQ(found.port, 8009);
    EXPECT_FALSE(found.hostName.empty());
    EXPECT_EQ(found.txt.value("id"), "abc");
    EXPECT_EQ(found.txt.value("fn"), "Den");
    EXPECT_EQ(found.txt.value("md"), "Chromecast");
    EXPECT_EQ(latest.results().size(), 1u) << "one result per service, whatever Avahi reports per protocol";

    // The announcement lives as long as the program does, so ending it withdraws the service.
    publisher->end();
    EXPECT_TRUE(test::eventually([&] { return latest.results().empty(); }, 20s)) << "a withdrawn service leaves";
    browse.reset();
}

TEST_F(AvahiDnsSd, OurAnnouncementIsListedByAvahiBrowseWithItsTxtInOrderUntilWithdrawn) {
    if (!inside())
        return;
    AvahiServiceAdvertiser advertiser;
    auto advertisement = advertiser.advertise(remote("Studio"));
    EXPECT_EQ(advertisement->name(), "Studio");
    EXPECT_TRUE(test::eventually([&] { return listedWith("_vistagon._tcp", ";Studio;_vistagon._tcp;local;"); }, 20s));
    const auto lines = test::avahiBrowseLines("_vistagon._tcp");
    // Guards the index below and shows that the service is listed once.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(";127.0.0.1;8210;\"id=S1\" \"v=1\" \"platform=linux\""), std::string::npos) << lines[0];

    // Replaces the whole record: "platform" is not given again and is gone. The fragment searched
    // for next holds "v=2", so the old record cannot satisfy it.
    advertisement->updateTxt(TxtRecord{{"id", "S1"}, {"v", "2"}});
    EXPECT_TRUE(test::eventually([&] { return listedWith("_vistagon._tcp", "\"id=S1\" \"v=2\""); }, 20s))
        << test::avahiBrowseLines("_vistagon._tcp").at(0);

    // Destroying the advertisement is what withdraws it.
    advertisement.reset();
    EXPECT_TRUE(test::eventually([&] { return test::avahiBrowseLines("_vistagon._tcp").empty(); }, 20s));
}

TEST_F(AvahiDnsSd, ATakenNameIsRenamedWhetherOursOrAnotherProgramsHoldsIt) {
    if (!inside())
        return;
    AvahiServiceAdvertiser advertiser;
    const auto first = advertiser.advertise(remote("Studio"));
    const auto second = advertiser.advertise(remote("Studio", TxtRecord{{"id", "S2"}}));
    EXPECT_EQ(first->name(), "Studio");
    EXPECT_EQ(second->name(), "Studio #2");

    const auto publisher = publish({"Kitchen", "_vistagon._tcp", "9000", "id=other"});
    // The other program must hold the name before we ask for it. Without this wait, our
    // announcement could come first and keep "Kitchen".
    ASSERT_TRUE(test::eventually([&] { return listedWith("_vistagon._tcp", ";Kitchen;"); }, 20s)) << avahi->log();
    const auto third = advertiser.advertise(remote("Kitchen", TxtRecord{{"id", "S3"}}));
    EXPECT_EQ(third->name(), "Kitchen #2");

    // Written in sorted order, because listedNames sorts.
    const std::vector<std::string> expected{"Kitchen", "Kitchen #2", "Studio", "Studio #2"};
    EXPECT_TRUE(test::eventually([&] { return listedNames("_vistagon._tcp") == expected; }, 20s))
        << testing::PrintToString(listedNames("_vistagon._tcp"));
}

TEST_F(AvahiDnsSd, AnAnnouncementComesBackAfterTheDaemonRestarts) {
    if (!inside())
        return;
    AvahiServiceAdvertiser advertiser;
    const auto advertisement = advertiser.advertise(remote("Studio"));
    // Makes sure the first announcement is out, so that the one seen after the restart cannot be a
    // late arrival of it.
    ASSERT_TRUE(test::eventually([&] { return listedWith("_vistagon._tcp", ";Studio;"); }, 20s));
    avahi->restart();
    // Nothing calls advertise again; the advertiser has to notice the new daemon and register by
    // itself.
    EXPECT_TRUE(test::eventually([&] { return listedWith("_vistagon._tcp", ";Studio;"); }, 20s)) << avahi->log();
    // Its own earlier announcement must not count as a collision and turn the name into "Studio
    // #2".
    EXPECT_EQ(advertisement->name(), "Studio");
}

TEST(AvahiDnsSdWithoutDaemon, AdvertisingFailsWithASentenceAndBrowsingFindsNothing) {
    test::TemporaryFolder folder;
    const test::ScopedEnvironment noBus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (folder.path() / "none").string());
    AvahiServiceAdvertiser advertiser;
    try {
        advertiser.advertise(remote("Studio"));
        FAIL() << "announced without a daemon";
    } catch (const DnsSdError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "The service could not be announced because the mDNS daemon is not running.");
    }
    AvahiServiceBrowser browser;
    bool called = false;
    auto browse = browser.browse("_vistagon._tcp", "", [&](const std::vector<ResolvedService>&) { called = true; });
    // Ends the browse before the flag is read. Without a daemon the handler is not called at all,
    // not even with an empty set.
    browse.reset();
    EXPECT_FALSE(called);
}
