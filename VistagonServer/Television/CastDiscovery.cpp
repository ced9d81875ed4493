/*
 * Keeps a list of Cast receivers up to date while a DNS-SD browse runs, and returns it when the
 * time is up. The browser's callback merges each result set into a list it shares with the waiting
 * coroutine, so both sides take the list's mutex.
 */
#include "VistagonServer/Television/CastDiscovery.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>

#include "Platform/DnsSd/ServiceBrowser.h"

namespace vistagon {

namespace {

// Shared by one browse and its browser's thread.
struct FoundDevices {
    std::mutex mutex;
    std::vector<CastDevice> list;
};

bool listed(const std::vector<CastDevice>& devices, const std::string& id) {
    return std::any_of(devices.begin(), devices.end(), [&](const CastDevice& device) { return device.id == id; });
}

}  // namespace

void CastDiscovery::merge(std::vector<CastDevice>& found, const std::vector<ResolvedService>& results) {
    std::vector<CastDevice> fresh;
    for (const auto& result : results) {
        auto id = result.txt.value("id");
        if (!id || id->empty())
            continue;
        CastDevice device;
        device.id = std::move(*id);
        // "fn" even when empty; a key without a value counts as absent.
        device.name = result.txt.value("fn").value_or(result.instance.name);
        device.model = result.txt.value("md");
        device.endpoint = result.instance;
        fresh.push_back(std::move(device));
    }
    // Removal comes first, then appending, so survivors keep their place: with A and B found and B
    // and C in the results, A leaves, B stays as it was and C follows it.
    std::erase_if(found, [&](const CastDevice& device) { return !listed(fresh, device.id); });
    for (auto& device : fresh) {
        // Checked against the growing list, so an id that occurs twice in one result set is added
        // once, from its first result.
        if (!listed(found, device.id))
            found.push_back(std::move(device));
    }
}

boost::asio::awaitable<std::vector<CastDevice>> CastDiscovery::browse(ServiceBrowser& browser, Clock::Duration duration,
                                                                      Clock& clock) {
    // Owned jointly by the callback and this coroutine, so the list lives as long as either still
    // uses it.
    auto found = std::make_shared<FoundDevices>();
    auto browsing =
        browser.browse(std::string(CastDevice::serviceType), "", [found](const std::vector<ResolvedService>& results) {
            const std::lock_guard guard(found->mutex);
            merge(found->list, results);
        });
    try {
        co_await clock.sleep(duration);
    } catch (const std::exception&) {
        // Cancelled: what was found so far.
    }
    // The browse is ended before the list is copied, and also after a cancelled sleep, since the
    // exception is swallowed above.
    browsing.reset();
    const std::lock_guard guard(found->mutex);
    co_return found->list;
}

}  // namespace vistagon
