// vistagon-dev tv discover [--address A]: the TVs of the network, UPnP then Cast, as the application finds them, each
// UPnP TV with the description URL that `vistagon-dev tv URL …` takes.
#include "tools/vistagon-dev/TelevisionDiscover.h"

#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "Platform/DnsSd/AvahiServiceBrowser.h"
#include "Platform/JsonCoding.h"
#include "VistagonServer/Playback/TelevisionSearch.h"
#include "VistagonServer/Server/LocalNetworkAddress.h"
#include "VistagonServer/Server/MediaServerConfiguration.h"
#include "VistagonServer/Television/CastDiscovery.h"
#include "VistagonServer/Television/TelevisionDiscovery.h"
#include "tools/vistagon-dev/Servers.h"

namespace vistagon::dev {

namespace {

// Writes an absent value as null instead of dropping it, so the keys built below are present for
// every TV.
template <typename T>
JsonCoding::Json optionalJson(const std::optional<T>& value) {
    return value ? JsonCoding::Json(*value) : JsonCoding::Json(nullptr);
}

// A TV without a Cast device gets null here, which is how a reader of the output tells the two
// kinds apart.
JsonCoding::Json castJson(const std::optional<CastDevice>& device) {
    if (!device)
        return nullptr;
    JsonCoding::Json endpoint;
    // The endpoint holds one alternative at a time, so at most one branch fills the object: a
    // service to be resolved by name, type and domain, or a plain host and port.
    if (const auto* service = std::get_if<ServiceInstance>(&device->endpoint))
        endpoint = {{"service", service->name}, {"type", service->type}, {"domain", service->domain}};
    else if (const auto* host = std::get_if<CastHostEndpoint>(&device->endpoint))
        endpoint = {{"host", host->host}, {"port", host->port}};
    return {{"id", device->id}, {"name", device->name}, {"model", optionalJson(device->model)}, {"endpoint", endpoint}};
}

// The description URL comes in separately because the search delivers it beside the Television,
// and TVs found through Cast have none.
JsonCoding::Json televisionJson(const Television& television, const std::optional<std::string>& descriptionURL) {
    return {{"deviceName", television.deviceName},
            {"descriptionURL", optionalJson(descriptionURL)},
            {"controlURL", television.controlURL},
            {"service", television.service},
            {"renderingControlURL", optionalJson(television.renderingControlURL)},
            {"renderingService", television.renderingService},
            {"udn", optionalJson(television.udn)},
            {"model", optionalJson(television.model)},
            {"iconURL", optionalJson(television.iconURL)},
            {"cast", castJson(television.castDevice)}};
}

using Found = std::tuple<std::vector<TelevisionDiscovery::Located>, std::vector<CastDevice>>;

// The UPnP search and the Cast browse side by side, as the media server's own TV search runs them.
boost::asio::awaitable<Found> search(std::string address) {
    using namespace boost::asio::experimental::awaitable_operators;
    // Declared in the coroutine so that it lives in its frame until both searches have ended.
    AvahiServiceBrowser avahi;
    // The && operator runs both at once and resumes when both are done, yielding their results in
    // operand order, which Found must match. If one throws, the other is cancelled and the
    // exception goes on to the caller.
    co_return co_await (TelevisionDiscovery::discoverLocated(std::move(address))
                        && CastDiscovery::browse(avahi, TelevisionSearch::castBrowseDuration));
}

int discover(const std::string& address, std::ostream& out) {
    server::MediaServerConfiguration::checkAddress(address);
    boost::asio::io_context context;
    // Nothing of the search runs yet; the coroutine advances only inside run(), which returns once
    // no work is left. Calling get() before run() would block forever on this single thread.
    // Afterwards it returns at once, or rethrows what the search threw.
    auto searching = boost::asio::co_spawn(context, search(address), boost::asio::use_future);
    context.run();
    auto [located, castDevices] = searching.get();
    auto list = JsonCoding::Json::array();
    for (const auto& [descriptionURL, television] : located)
        list.push_back(televisionJson(television, descriptionURL));
    // Not const, since each device is moved into its Television.
    for (auto& device : castDevices)
        list.push_back(televisionJson(Television::castReceiver(std::move(device)), std::nullopt));
    out << JsonCoding::encode(list, {.pretty = true}) << '\n';
    return 0;
}

}  // namespace

int runTelevisionDiscover(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    std::optional<std::string> address;
    // The emptiness test comes first because front() on an empty vector is undefined.
    bool valid = !arguments.empty() && arguments.front() == "discover";
    for (std::size_t index = 1; valid && index < arguments.size(); ++index) {
        // The option needs a following value and may appear once. With "discover --address A",
        // index 1 matches, the value is read at index 2 and the loop ends at 3; "discover
        // --address" alone is invalid.
        if (arguments[index] == "--address" && index + 1 < arguments.size() && !address)
            address = arguments[++index];
        else
            valid = false;
    }
    if (!valid) {
        err << "Usage: vistagon-dev tv discover [--address A]\n";
        return 64;
    }
    if (!address)
        address = server::LocalNetworkAddress::current();
    if (!address) {
        err << "No network address of this machine was found; give one with --address.\n";
        return 1;
    }
    return reportingFailures("The TV search", err, [&] { return discover(*address, out); });
}

}  // namespace vistagon::dev
