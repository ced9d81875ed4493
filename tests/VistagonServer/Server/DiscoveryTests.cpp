/*
 * Runs Discovery against real UDP sockets, with `TestSocket` as the other party on the network.
 * Expected datagrams are built by the ssdp functions from the same advertisement, so the tests
 * check delivery, order and timing rather than wording. Silence is shown without waiting out a
 * timeout: a test sends something later that must arrive, then checks that nothing came ahead of
 * it. Announcement timing runs on a `ManualClock`, which is moved on when the announcer's sleep is
 * pending on the loop thread.
 */
#include "VistagonServer/Server/Discovery.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>

#include "Platform/Clock.h"
#include "Platform/MainLoop.h"
#include "tests/fakes/ManualClock.h"
#include "tests/support/Commands.h"
#include "tests/support/Eventually.h"
#include "tests/support/LoopThread.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/TestSupport.h"

// Everything that opens the SSDP socket runs in a private network namespace (tests/support/PrivateNetwork.h).
namespace vistagon::server {
namespace {

using namespace std::chrono_literals;

const ssdp::Advertisement advertisement{
    "http://127.0.0.1:8200/device.xml",
    "uuid:4d696e69-444c-164e-9d41-b827eb54e1a3",
    "Linux UPnP/1.0 Vistagon/0.1",
    {"urn:schemas-upnp-org:device:MediaServer:1", "urn:schemas-upnp-org:service:ContentDirectory:1",
     "urn:schemas-upnp-org:service:ConnectionManager:1"},
};

// A datagram socket of the test's own, with a receive deadline so a missing answer fails instead of hanging.
class TestSocket {
public:
    // Port 0 gives a searcher with a free port on loopback; a given port gives a listener that
    // shares it with Discovery. Sharing needs the reuse options on the socket before `bind`, so
    // their place here matters.
    explicit TestSocket(unsigned short port = 0) : descriptor_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        const int one = 1;
        ::setsockopt(descriptor_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        ::setsockopt(descriptor_, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
        timeval deadline{10, 0};
        ::setsockopt(descriptor_, SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof deadline);
        // Group datagrams leave through loopback instead of an interface picked from the routing
        // table, which keeps them on the interface where Discovery listens.
        in_addr loopback{};
        ::inet_pton(AF_INET, "127.0.0.1", &loopback);
        ::setsockopt(descriptor_, IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof loopback);
        sockaddr_in local = endpoint(port == 0 ? "127.0.0.1" : "0.0.0.0", port);
        // A failed bind is kept as a flag, since a constructor cannot use the ASSERT macros; tests
        // check `bound()` before they go on.
        bound_ = ::bind(descriptor_, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
    }
    ~TestSocket() { ::close(descriptor_); }
    // The object owns its descriptor, and a copy would close it a second time.
    TestSocket(const TestSocket&) = delete;
    TestSocket& operator=(const TestSocket&) = delete;

    static sockaddr_in endpoint(const char* address, unsigned short port) {
        sockaddr_in result{};
        result.sin_family = AF_INET;
        result.sin_port = htons(port);
        ::inet_pton(AF_INET, address, &result.sin_addr);
        return result;
    }

    bool bound() const { return bound_; }

    // Membership is taken on the loopback interface. Without it the socket can still send to the
    // group but `receiveUntil` would never see its sentinel.
    bool joinGroup() {
        ip_mreq membership{};
        ::inet_pton(AF_INET, "239.255.255.250", &membership.imr_multiaddr);
        ::inet_pton(AF_INET, "127.0.0.1", &membership.imr_interface);
        return ::setsockopt(descriptor_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) == 0;
    }

    // The ASSERT macro makes this a void function. A failed send returns from here and marks the
    // test failed, but the calling test carries on.
    void send(std::string_view datagram, const char* address = "239.255.255.250", unsigned short port = 1900) {
        const auto to = endpoint(address, port);
        ASSERT_EQ(::sendto(descriptor_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                           sizeof to),
                  static_cast<ssize_t>(datagram.size()));
    }

    /// The next datagram; nothing when none came within the deadline.
    std::optional<std::string> receive() {
        // Larger than the biggest UDP payload over IPv4 (65507 bytes), so no datagram is cut
        // short.
        std::string buffer(65536, '\0');
        const ssize_t size = ::recv(descriptor_, buffer.data(), buffer.size(), 0);
        // Zero is a valid size, that of an empty datagram; a negative one means the deadline
        // passed or the call failed.
        if (size < 0)
            return std::nullopt;
        buffer.resize(static_cast<std::size_t>(size));
        return buffer;
    }

    /// Sends `sentinel` to the group and gives what arrived before it (this socket must have joined the group).
    std::vector<std::string> receiveUntil(const std::string& sentinel) {
        // The socket hears its own group datagrams, so the sentinel queues up behind what was
        // already delivered. Callers must therefore make sure Discovery has finished sending
        // first. Pick a sentinel that no announcement could equal.
        send(sentinel);
        std::vector<std::string> received;
        while (auto datagram = receive()) {
            if (*datagram == sentinel)
                return received;
            received.push_back(std::move(*datagram));
        }
        ADD_FAILURE() << "the sentinel did not come back";
        return received;
    }

private:
    int descriptor_;
    bool bound_ = false;
};

using test::LoopThread;

// The NT line of each NOTIFY, so a failure prints short lines.
std::vector<std::string> notificationTypes(const std::vector<std::string>& datagrams) {
    std::vector<std::string> types;
    for (const auto& datagram : datagrams) {
        // For "NOTIFY * HTTP/1.1\r\nNT: upnp:rootdevice\r\n" the match starts at 17, the text at
        // 19 and the next '\r' is at 38, so 38 - 17 - 2 = 19 characters are kept: "NT:
        // upnp:rootdevice". A datagram without the header is shown by its first 40 characters, so
        // a stray one still makes the comparison fail.
        const auto start = datagram.find("\r\nNT: ");
        if (start == std::string::npos)
            types.push_back(datagram.substr(0, 40));
        else
            types.push_back(datagram.substr(start + 2, datagram.find('\r', start + 2) - start - 2));
    }
    return types;
}

bool waitFor(const std::function<bool()>& condition) { return test::eventually(condition); }

// The loop is never run, so the constructor itself has to refuse the address. "1.2.3" is listed
// because looser parsers such as `inet_aton` accept such short forms.
TEST(Discovery, RefusesAnAddressThatIsNotDottedDecimalIPv4) {
    test::ManualClock clock;
    MainLoop loop;
    for (const char* address : {"", "192.168.1.256", "::1", "localhost", "1.2.3"}) {
        try {
            Discovery discovery(loop.executor(), clock, address, advertisement);
            ADD_FAILURE() << address << " was taken";
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code(), std::errc::invalid_argument) << address;
        }
    }
}

class DiscoveryInPrivateNetwork : public test::PrivateNetworkTest {};

TEST_F(DiscoveryInPrivateNetwork, GssdpDiscoverFindsTheMediaServer) {
    if (!inside())
        return;
    if (!test::haveProgram("gssdp-discover"))
        FAIL() << "gssdp-discover (gupnp-tools) is not installed";
    // The searching program is a separate process that lives in real time, so this test uses the
    // system clock. The loop is declared before Discovery because Discovery works on its executor.
    LoopThread loop;
    auto discovery = std::make_unique<Discovery>(loop.executor(), SystemClock::shared(), "127.0.0.1", advertisement);
    const auto result = test::runCommand(
        {"gssdp-discover", "-i", "lo", "--timeout=3", "--target=urn:schemas-upnp-org:device:MediaServer:1"});
    discovery.reset();
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    // The closing line break makes the match end with the device type, so a longer type does not
    // pass.
    EXPECT_NE(result.standardOutput.find("USN:      uuid:4d696e69-444c-164e-9d41-b827eb54e1a3::urn:schemas-upnp-org:"
                                         "device:MediaServer:1\n"),
              std::string::npos)
        << result.standardOutput;
    EXPECT_NE(result.standardOutput.find("Location: http://127.0.0.1:8200/device.xml"), std::string::npos)
        << result.standardOutput;
}

TEST_F(DiscoveryInPrivateNetwork, AnswersSearchesInTargetOrderAndIgnoresBadDatagrams) {
    if (!inside())
        return;
    test::ManualClock clock;
    LoopThread loop;
    Discovery discovery(loop.executor(), clock, "127.0.0.1", advertisement);
    TestSocket searcher;
    ASSERT_TRUE(searcher.bound());

    // Answers come back in the order of the requests, so an answer to any of these would arrive first.
    searcher.send("M-SEARCH * HTTP/1.1\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\n\r\n");
    // The bytes c3 28 are not valid UTF-8: c3 opens a two-byte sequence and 28 cannot continue it.
    searcher.send("M-SEARCH * HTTP/1.1\r\nST: ssdp:all\xc3\x28\r\n\r\n");
    searcher.send("NOTIFY * HTTP/1.1\r\nNT: upnp:rootdevice\r\nST: ssdp:all\r\n\r\n");
    searcher.send("M-SEARCH * HTTP/1.1\r\nST: urn:schemas-upnp-org:device:MediaRenderer:1\r\n\r\n");
    // The target here would match, so size and the missing closing blank line are what set these
    // two apart. One is padded to exactly `datagramLimit` bytes, the other to three times that.
    std::string filling = "M-SEARCH * HTTP/1.1\r\nST: ssdp:all\r\nX-PAD: ";
    filling.resize(ssdp::datagramLimit, 'x');
    searcher.send(filling);
    filling.resize(ssdp::datagramLimit * 3, 'x');
    searcher.send(filling);
    // An empty datagram reads as zero bytes. It must not be taken for the end of input, or the
    // valid search below would stay unanswered.
    searcher.send("");

    searcher.send("M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\n"
                  "ST: ssdp:all\r\n\r\n");
    // A timeout gives an empty optional, which equals no string, so a missing answer fails here as
    // well as a wrong or misplaced one.
    for (const auto& expected : ssdp::answers(advertisement, "ssdp:all"))
        EXPECT_EQ(searcher.receive(), expected);

    // Unicast searches are answered too; lower-case method, mixed-case header name, no blank.
    searcher.send("m-search * HTTP/1.1\r\nsT:" + advertisement.uuid + "\r\n\r\n", "127.0.0.1");
    EXPECT_EQ(searcher.receive(), ssdp::answer(advertisement, advertisement.uuid));

    // Once stopped, nothing answers: the first answer the searcher gets is the new responder's.
    discovery.stop();
    searcher.send("M-SEARCH * HTTP/1.1\r\nST: ssdp:all\r\n\r\n");
    // The different port in the location tells the new responder's answers from those of the
    // stopped one.
    auto moved = advertisement;
    moved.location = "http://127.0.0.1:8201/device.xml";
    // The stopped object is still alive here, so `stop()` alone has to silence it. The search
    // above went out before this responder existed, so the one below is the first it can answer.
    Discovery again(loop.executor(), clock, "127.0.0.1", moved);
    searcher.send("M-SEARCH * HTTP/1.1\r\nST: upnp:rootdevice\r\n\r\n");
    EXPECT_EQ(searcher.receive(), ssdp::answer(moved, "upnp:rootdevice"));
}

TEST_F(DiscoveryInPrivateNetwork, AnnouncesAfterOneSecondThenEverySixtySecondsUntilDestroyed) {
    if (!inside())
        return;
    test::ManualClock clock;
    LoopThread loop;
    TestSocket listener(1900);
    ASSERT_TRUE(listener.bound());
    ASSERT_TRUE(listener.joinGroup());
    auto discovery = std::make_unique<Discovery>(loop.executor(), clock, "127.0.0.1", advertisement);
    // One pending sleep is the sign that the announcer has done its work and waits for the next
    // turn. Moving the clock sooner would let time pass before that sleep had begun.
    const auto parked = [&] { return clock.pendingSleeps() == 1; };
    const auto cycle = ssdp::announcements(advertisement);

    ASSERT_TRUE(waitFor(parked));
    // 999 ms is one short of the first announcement; the 1 ms added further down completes the
    // second.
    clock.advance(999ms);
    EXPECT_TRUE(parked());
    EXPECT_EQ(notificationTypes(listener.receiveUntil("before")), std::vector<std::string>{});

    clock.advance(1ms);
    ASSERT_TRUE(waitFor(parked));
    const auto first = listener.receiveUntil("first");
    // The short lines are compared first for a readable failure, then the complete datagrams.
    EXPECT_EQ(notificationTypes(first), notificationTypes(cycle));
    EXPECT_EQ(first, cycle);

    // 59 s and then 1 s make the 60 s interval, checked just before its end and at it.
    clock.advance(59s);
    EXPECT_TRUE(parked());
    EXPECT_EQ(notificationTypes(listener.receiveUntil("between")), std::vector<std::string>{});
    clock.advance(1s);
    ASSERT_TRUE(waitFor(parked));
    EXPECT_EQ(notificationTypes(listener.receiveUntil("second")), notificationTypes(cycle));

    // Ten minutes pass at once (a suspended machine): one cycle, not ten.
    clock.advance(10min);
    ASSERT_TRUE(waitFor(parked));
    EXPECT_EQ(notificationTypes(listener.receiveUntil("after sleep")), notificationTypes(cycle));

    discovery.reset();
    // Destruction must also end the pending sleep. The loop thread may do that a moment later,
    // hence the wait before time moves on.
    ASSERT_TRUE(waitFor([&] { return clock.pendingSleeps() == 0; }));
    clock.advance(10min);
    EXPECT_EQ(notificationTypes(listener.receiveUntil("destroyed")), std::vector<std::string>{});
}

TEST_F(DiscoveryInPrivateNetwork, FailsWithThePosixErrorWhenTheGroupCannotBeJoined) {
    if (!inside())
        return;
    test::ManualClock clock;
    MainLoop loop;
    try {
        // The address is well formed but comes from a range reserved for documentation, so no
        // interface here should own it. It passes the format check and fails on the socket
        // instead.
        Discovery discovery(loop.executor(), clock, "203.0.113.7", advertisement);
        ADD_FAILURE() << "an address of another machine was taken";
    } catch (const std::system_error& error) {
        // The category is checked too, so that callers can compare the code with errno values.
        EXPECT_EQ(error.code().category(), std::generic_category());
        EXPECT_NE(error.code().value(), 0);
    }
    // Nothing stayed open: the port can be bound alone, without sharing.
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const auto port = TestSocket::endpoint("0.0.0.0", 1900);
    EXPECT_EQ(::bind(probe, reinterpret_cast<const sockaddr*>(&port), sizeof port), 0) << std::strerror(errno);
    ::close(probe);
}

}  // namespace
}  // namespace vistagon::server
