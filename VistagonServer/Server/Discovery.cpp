#include "VistagonServer/Server/Discovery.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <exception>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cstring>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "Platform/AsyncExecutor.h"

namespace vistagon::server {

namespace {

using boost::asio::ip::udp;
using ReusePort = asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;

constexpr std::chrono::seconds firstAnnouncement{1};
constexpr std::chrono::seconds announcementInterval{60};

[[noreturn]] void fail(int code, const char* step) { throw std::system_error(code, std::generic_category(), step); }

// The system's errno when it has one, EIO otherwise.
[[noreturn]] void fail(const boost::system::error_code& error, const char* step) {
    fail(error.category() == boost::system::system_category() && error.value() != 0 ? error.value() : EIO, step);
}

}  // namespace

struct Discovery::Impl {
    Impl(asio::any_io_executor executor, Clock& clock, ssdp::Advertisement advertisement)
        : strand(makeStrand(executor)), clock(clock), socket(strand), advertisement(std::move(advertisement)),
          cycle(ssdp::announcements(this->advertisement)),
          group(asio::ip::make_address_v4(ssdp::groupAddress), ssdp::port) {}

    Strand strand;
    Clock& clock;
    udp::socket socket;
    const ssdp::Advertisement advertisement;
    const std::vector<std::string> cycle;
    const udp::endpoint group;
    // Answers and announcements leave from this address, whatever the route would choose.
    asio::ip::address_v4 source;
    Clock::Instant firstDeadline{};
    std::atomic<bool> stopped{false};
    asio::cancellation_signal answering;
    asio::cancellation_signal announcing;

    void open(const std::string& address);
    // Each loop holds the object through its parameter until it ends.
    asio::awaitable<void> answer(std::shared_ptr<Impl> self);
    asio::awaitable<void> announce(std::shared_ptr<Impl> self);
    void send(std::string_view datagram, const udp::endpoint& to);
};

void Discovery::Impl::open(const std::string& address) {
    boost::system::error_code error;
    const auto interface = asio::ip::make_address_v4(address, error);
    if (error)
        fail(EINVAL, "not an IPv4 address");
    source = interface;
    socket.open(udp::v4(), error);
    if (error)
        fail(EIO, "SSDP socket");
    socket.set_option(udp::socket::reuse_address(true), error);
    if (!error)
        socket.set_option(ReusePort(true), error);
    if (error)
        fail(EIO, "SSDP socket sharing");
    socket.bind(udp::endpoint(asio::ip::address_v4::any(), ssdp::port), error);
    if (error)
        fail(error, "SSDP port");
    // A socket bound to the wildcard address hears the group only on the interfaces where it joined it.
    socket.set_option(asio::ip::multicast::outbound_interface(interface), error);
    if (!error)
        socket.set_option(asio::ip::multicast::join_group(group.address().to_v4(), interface), error);
    if (!error)
        socket.non_blocking(true, error);
    if (error)
        fail(error, "SSDP multicast group");
}

void Discovery::Impl::send(std::string_view datagram, const udp::endpoint& to) {
    // From the advertised address itself: a control point takes a LOCATION only from the host it names, and the
    // route's choice (127.0.0.1 for every loopback address, say) would let several devices on one machine pass
    // for one another.
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(to.port());
    destination.sin_addr.s_addr = htonl(to.address().to_v4().to_uint());
    iovec part{const_cast<char*>(datagram.data()), datagram.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))]{};
    msghdr message{};
    message.msg_name = &destination;
    message.msg_namelen = sizeof destination;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = IPPROTO_IP;
    header->cmsg_type = IP_PKTINFO;
    header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_spec_dst.s_addr = htonl(source.to_uint());
    std::memcpy(CMSG_DATA(header), &info, sizeof info);
    // A lost answer or announcement is repeated by the peer's next search or the next cycle.
    (void)::sendmsg(socket.native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
}

asio::awaitable<void> Discovery::Impl::answer(std::shared_ptr<Impl> /*self*/) {
    std::array<char, ssdp::datagramLimit> buffer{};
    udp::endpoint sender;
    while (!stopped) {
        auto [error, size] =
            co_await socket.async_receive_from(asio::buffer(buffer), sender, asio::as_tuple(asio::use_awaitable));
        if (stopped || error == asio::error::operation_aborted || error == asio::error::bad_descriptor)
            co_return;
        if (error || size == 0 || size >= buffer.size())
            continue;
        const auto target = ssdp::searchTarget(std::string_view(buffer.data(), size));
        if (!target)
            continue;
        for (const auto& datagram : ssdp::answers(advertisement, *target)) {
            if (stopped)
                co_return;
            send(datagram, sender);
        }
    }
}

asio::awaitable<void> Discovery::Impl::announce(std::shared_ptr<Impl> /*self*/) {
    auto deadline = firstDeadline;
    while (!stopped) {
        co_await clock.sleepUntil(deadline);
        for (const auto& datagram : cycle) {
            if (stopped)
                co_return;
            send(datagram, group);
        }
        // Cycles missed while the machine slept are not made up: one cycle, then back on the 60 s grid.
        const auto now = clock.now();
        do
            deadline += announcementInterval;
        while (deadline <= now);
    }
}

Discovery::Discovery(asio::any_io_executor executor, Clock& clock, const std::string& address,
                     ssdp::Advertisement advertisement)
    : impl_(std::make_shared<Impl>(std::move(executor), clock, std::move(advertisement))) {
    impl_->open(address);
    impl_->firstDeadline = clock.now() + firstAnnouncement;
    // A loop's end lets go of the object on a later turn of the strand: co_spawn still clears the cancellation
    // slot, a member, after the completion handler has run.
    const auto releaseLater = [impl = impl_](const std::exception_ptr&) mutable {
        auto strand = impl->strand;
        asio::post(strand, [impl = std::move(impl)] {});
    };
    asio::co_spawn(impl_->strand, impl_->answer(impl_),
                   asio::bind_cancellation_slot(impl_->answering.slot(), releaseLater));
    asio::co_spawn(impl_->strand, impl_->announce(impl_),
                   asio::bind_cancellation_slot(impl_->announcing.slot(), releaseLater));
}

Discovery::~Discovery() { stop(); }

void Discovery::stop() {
    if (impl_->stopped.exchange(true))
        return;
    asio::post(impl_->strand, [impl = impl_] {
        impl->announcing.emit(asio::cancellation_type::terminal);
        impl->answering.emit(asio::cancellation_type::terminal);
        boost::system::error_code ignored;
        impl->socket.close(ignored);
    });
}

}  // namespace vistagon::server
