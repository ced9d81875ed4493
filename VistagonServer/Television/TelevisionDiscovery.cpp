/*
 * Turns the answers to an SSDP search into a list of televisions. `discoverLocated` runs the steps
 * in order: the search yields locations, `fetchAll` downloads their descriptions, and
 * `collectLocated` parses them and drops repeats; `discover` then strips the locations. Locations
 * and descriptions are matched by index, so both lists must keep the same order. A limited number
 * of coroutines share the downloads through one queue, and the result follows the order of the
 * locations, not that of the finished downloads.
 */
#include "VistagonServer/Television/TelevisionDiscovery.h"

#include <algorithm>
#include <memory>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>

#include "Platform/AsyncExecutor.h"
#include "VistagonServer/Television/DeviceDescription.h"
#include "VistagonServer/Television/SSDPSearch.h"

namespace vistagon {

namespace {

// The queue the download places share. `slots` has the size of `locations`, and an entry stays
// empty when no description came; `next` is the first index not yet taken. It needs no lock
// because the places run on one strand.
struct Downloads {
    std::vector<std::string> locations;
    std::vector<std::optional<std::string>> slots;
    std::size_t next = 0;
};

// One of the download places: takes the next location until none is left. All places share one strand.
asio::awaitable<void> downloadInTurn(std::shared_ptr<Downloads> downloads, Clock& clock) {
    while (downloads->next < downloads->locations.size()) {
        // A cancelled download ends as no description; the place must not go on to the next one.
        if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none)
            co_return;
        // Nothing suspends between the loop's check and this increment (reading the cancellation
        // state completes at once), so two places cannot take the same index or run past the end.
        const auto index = downloads->next++;
        downloads->slots[index] = co_await DeviceDescription::fetch(downloads->locations[index], clock);
    }
}

std::vector<Television> televisionsOf(std::vector<TelevisionDiscovery::Located> located) {
    std::vector<Television> televisions;
    televisions.reserve(located.size());
    for (auto& each : located)
        televisions.push_back(std::move(each.television));
    return televisions;
}

}  // namespace

std::vector<TelevisionDiscovery::Located>
TelevisionDiscovery::collectLocated(const std::vector<std::string>& locations,
                                    const std::vector<std::optional<std::string>>& descriptions) {
    std::vector<Located> result;
    for (std::size_t index = 0; index < locations.size() && index < descriptions.size(); ++index) {
        // The index still advances, so a missing description does not shift the pairs after it.
        if (!descriptions[index])
            continue;
        for (auto& television : DeviceDescription::parse(*descriptions[index], locations[index])) {
            // The control URL is the TV's identity: when two locations describe the same one, the
            // entry of the earlier location stays.
            const bool known = std::any_of(result.begin(), result.end(), [&](const Located& other) {
                return other.television.controlURL == television.controlURL;
            });
            if (!known)
                result.push_back({locations[index], std::move(television)});
        }
    }
    return result;
}

std::vector<Television> TelevisionDiscovery::collect(const std::vector<std::string>& locations,
                                                     const std::vector<std::optional<std::string>>& descriptions) {
    return televisionsOf(collectLocated(locations, descriptions));
}

asio::awaitable<std::vector<std::optional<std::string>>>
TelevisionDiscovery::fetchAll(std::vector<std::string> locations, Clock& clock) {
    auto downloads = std::make_shared<Downloads>();
    // Sized before `locations` is moved from and not resized later, so a place can write its slot
    // by index.
    downloads->slots.resize(locations.size());
    downloads->locations = std::move(locations);
    const auto strand = makeStrand(co_await asio::this_coro::executor);
    using Place = decltype(asio::co_spawn(strand, downloadInTurn(downloads, clock), asio::deferred));
    std::vector<Place> places;
    const auto count = std::min(concurrentDownloads, downloads->locations.size());
    for (std::size_t place = 0; place < count; ++place)
        places.push_back(asio::co_spawn(strand, downloadInTurn(downloads, clock), asio::deferred));
    if (!places.empty()) {
        // The deferred places start here, and the wait lasts until the last one ends, so the slots
        // are final when they are moved out.
        co_await asio::experimental::make_parallel_group(std::move(places))
            .async_wait(asio::experimental::wait_for_all(), asio::deferred);
    }
    co_return std::move(downloads->slots);
}

asio::awaitable<std::vector<TelevisionDiscovery::Located>>
TelevisionDiscovery::discoverLocated(std::string interface, std::optional<std::string> address, Clock& clock) {
    auto locations = co_await SSDPSearch::search(std::move(address), std::move(interface), clock);
    // `locations` is copied in because `collectLocated` needs the same list to match the
    // descriptions.
    const auto descriptions = co_await fetchAll(locations, clock);
    co_return collectLocated(locations, descriptions);
}

asio::awaitable<std::vector<Television>>
TelevisionDiscovery::discover(std::string interface, std::optional<std::string> address, Clock& clock) {
    co_return televisionsOf(co_await discoverLocated(std::move(interface), std::move(address), clock));
}

}  // namespace vistagon
