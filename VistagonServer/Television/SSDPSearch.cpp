#include "VistagonServer/Television/SSDPSearch.h"

#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <system_error>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/parse.hpp>

#include "Platform/AsyncDeadline.h"
#include "VistagonServer/Television/TelevisionError.h"
#include "VistagonServer/UPnP/SSDPSearchMessages.h"

namespace vistagon {

namespace {

using boost::asio::ip::udp;

constexpr int receiveBufferBytes = 4 * 1024 * 1024;

[[noreturn]] void fail(int code, const char* step) { throw std::system_error(code, std::generic_category(), step); }

// A bind failure keeps its own POSIX number; anything that is not one becomes EIO.
[[noreturn]] void failBinding(const boost::system::error_code& error) {
    fail(error.category() == boost::system::system_category() && error.value() != 0 ? error.value() : EIO,
         "SSDP search socket");
}

std::optional<boost::asio::ip::address_v4> dottedAddress(const std::string& text) {
    boost::system::error_code error;
    const auto address = boost::asio::ip::make_address_v4(text, error);
    if (error)
        return std::nullopt;
    return address;
}

// Kept apart from the loop so the race against the window can cancel the reads alone.
boost::asio::awaitable<void> collectAnswers(udp::socket& socket, std::optional<std::string> address,
                                            std::shared_ptr<std::vector<std::string>> locations) {
    // One byte more than the limit tells a datagram that was cut short from one that just fits.
    std::array<char, SSDPSearch::datagramLimit + 1> buffer{};
    udp::endpoint sender;
    for (;;) {
        auto [error, size] = co_await socket.async_receive_from(boost::asio::buffer(buffer), sender,
                                                                boost::asio::as_tuple(boost::asio::use_awaitable));
        if (error == boost::asio::error::operation_aborted)
            co_return;
        if (error || size == 0 || size > SSDPSearch::datagramLimit || !sender.address().is_v4())
            continue;
        auto location = SSDPSearch::acceptedLocation(std::string_view(buffer.data(), size),
                                                     sender.address().to_v4().to_string(), address);
        if (location && std::find(locations->begin(), locations->end(), *location) == locations->end())
            locations->push_back(std::move(*location));
    }
}

}  // namespace

std::optional<std::string> SSDPSearch::acceptedLocation(std::string_view datagram, std::string_view sender,
                                                        const std::optional<std::string>& address) {
    auto location = upnp::ssdp::answerLocation(datagram);
    if (!location)
        return std::nullopt;
    const auto url = boost::urls::parse_uri(*location);
    if (!url || url->scheme() != "http" || !url->has_authority() || url->encoded_host().empty())
        return std::nullopt;
    const std::string_view host(url->encoded_host().data(), url->encoded_host().size());
    if (host != sender || (address && host != *address))
        return std::nullopt;
    return location;
}

boost::asio::awaitable<std::vector<std::string>> SSDPSearch::search(std::optional<std::string> address,
                                                                    std::string interface, Clock& clock) {
    std::optional<udp::endpoint> direct;
    if (address) {
        const auto parsed = dottedAddress(*address);
        if (!parsed)
            throw TelevisionError::invalidAddress();
        direct = udp::endpoint(*parsed, upnp::ssdp::port);
    }

    udp::socket socket(co_await boost::asio::this_coro::executor);
    boost::system::error_code error;
    socket.open(udp::v4(), error);
    if (error)
        fail(EIO, "SSDP search socket");
    // A text that is not an address cannot name the interface, as when setting it fails.
    const auto local = dottedAddress(interface);
    if (!local)
        fail(EIO, "SSDP search interface");
    socket.set_option(boost::asio::ip::multicast::outbound_interface(*local), error);
    if (!error)
        socket.set_option(boost::asio::ip::multicast::enable_loopback(true), error);
    if (error)
        fail(EIO, "SSDP search interface");
    socket.bind(udp::endpoint(*local, 0), error);
    if (error)
        failBinding(error);
    // Every device answers at once, several datagrams each: room for a crowded network's burst (the system may
    // grant less, which only costs answers, as a full buffer always did).
    boost::system::error_code ignored;
    socket.set_option(udp::socket::receive_buffer_size(receiveBufferBytes), ignored);

    const udp::endpoint group(boost::asio::ip::make_address_v4(upnp::ssdp::groupAddress), upnp::ssdp::port);
    for (const auto target : upnp::ssdp::televisionSearchTargets) {
        const auto request = upnp::ssdp::searchRequest(target);
        // An unanswered request is as good as a lost one: the send results are not looked at.
        boost::system::error_code ignored;
        if (direct)
            socket.send_to(boost::asio::buffer(request), *direct, 0, ignored);
        socket.send_to(boost::asio::buffer(request), group, 0, ignored);
    }

    auto locations = std::make_shared<std::vector<std::string>>();
    co_await withDeadline(clock, listeningWindow, collectAnswers(socket, address, locations));
    co_return std::move(*locations);
}

}  // namespace vistagon
