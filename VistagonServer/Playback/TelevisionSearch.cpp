/*
 * Runs the UPnP search and the Cast browse side by side and merges their finds into one list,
 * renderers first. The caller's naming is applied to the merged list, and the host registration
 * and the summary log then work from the named result. A failure of the joint wait skips all of
 * that: it is logged and rethrown.
 */
#include "VistagonServer/Playback/TelevisionSearch.h"

#include <chrono>
#include <exception>
#include <system_error>
#include <tuple>
#include <typeinfo>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/url/parse.hpp>

#include "Platform/DnsSd/AvahiServiceBrowser.h"
#include "Platform/TypeName.h"
#include "VistagonServer/Server/MediaServerConfiguration.h"
#include "VistagonServer/Television/CastDiscovery.h"
#include "VistagonServer/Television/TelevisionDiscovery.h"
#include "VistagonServer/Television/TelevisionError.h"
#include "VistagonServer/Television/TelevisionHosts.h"
#include "VistagonServer/VistagonLog.h"

namespace vistagon {

namespace {

// The failed search's type and number for the log: stable texts, not sentences.
void logFailure(const std::exception_ptr& failure) {
    // Rethrowing recovers the concrete type from the pointer. The specific handlers come first
    // because they have a number to log; the others write 0 in its place.
    try {
        std::rethrow_exception(failure);
    } catch (const TelevisionError& error) {
        VistagonLog::discovery().error("SSDP search failed: {} {}", typeName(typeid(error)),
                                       static_cast<long>(error.kind()));
    } catch (const std::system_error& error) {
        VistagonLog::discovery().error("SSDP search failed: {} {}", typeName(typeid(error)),
                                       static_cast<long>(error.code().value()));
    } catch (const std::exception& error) {
        VistagonLog::discovery().error("SSDP search failed: {} 0", typeName(typeid(error)));
    } catch (...) {
        VistagonLog::discovery().error("SSDP search failed: unknown 0");
    }
}

// Without Cast this finishes at once with an empty list, so the joint wait then depends on the
// SSDP search alone. A null `browser` selects the function's static Avahi browser, which later
// searches share.
boost::asio::awaitable<std::vector<CastDevice>> browseCast(bool includeCast, ServiceBrowser* browser, Clock& clock) {
    if (!includeCast)
        co_return std::vector<CastDevice>{};
    static AvahiServiceBrowser avahi;
    auto browsing = CastDiscovery::browse(browser ? *browser : avahi, TelevisionSearch::castBrowseDuration, clock);
    co_return co_await std::move(browsing);
}

// Text that does not parse as an absolute URI gives an empty host instead of an exception.
std::string hostOf(const std::string& url) {
    const auto parsed = boost::urls::parse_uri(url);
    return parsed ? std::string(parsed->encoded_host()) : std::string();
}

}  // namespace

boost::asio::awaitable<std::vector<Television>> TelevisionSearch::findTelevisions(std::string address, bool includeCast,
                                                                                  Naming naming, Clock& clock,
                                                                                  ServiceBrowser* browser) {
    server::MediaServerConfiguration::checkAddress(address);
    std::vector<Television> found;
    std::vector<CastDevice> castDevices;
    std::exception_ptr failure;
    try {
        // The browse runs beside the SSDP search; a failing search cancels it and waits for it to end.
        using namespace boost::asio::experimental::awaitable_operators;
        auto searching = TelevisionDiscovery::discover(address, std::nullopt, clock);
        auto browsing = browseCast(includeCast, browser, clock);
        // `&&` completes when both have succeeded and yields a tuple in operand order, which
        // `std::tie` unpacks.
        auto both = std::move(searching) && std::move(browsing);
        std::tie(found, castDevices) = co_await std::move(both);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logFailure(failure);
        std::rethrow_exception(failure);
    }
    // Counted before the Cast receivers join the list: two renderers and one receiver log as 2 and
    // 1, though `found` then holds three.
    const auto upnpCount = static_cast<std::int64_t>(found.size());
    for (auto& device : castDevices)
        found.push_back(Television::castReceiver(std::move(device)));
    // An empty `naming` passes the list through, since calling an empty `std::function` would
    // throw.
    auto named = naming ? naming(std::move(found)) : std::move(found);
    std::vector<std::string> models;
    for (const auto& television : named) {
        // Only entries without a Cast device have their control URL's host registered, while the
        // model list below covers both kinds.
        if (!television.castDevice)
            TelevisionHosts::registerHost(hostOf(television.controlURL), television.key(), television.model);
        models.push_back(television.model.value_or("unknown"));
    }
    VistagonLog::noteFound(upnpCount, static_cast<std::int64_t>(castDevices.size()), std::move(models));
    co_return named;
}

}  // namespace vistagon
