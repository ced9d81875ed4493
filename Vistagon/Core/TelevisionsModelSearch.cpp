// The TV search, this computer's address, and TVs that moved or were forgotten.
#include "Vistagon/Core/TelevisionsModel.h"

#include <chrono>

#include "Platform/AsyncExecutor.h"
#include "Platform/Defaults.h"
#include "Vistagon/Core/ErrorIdentity.h"
#include "Vistagon/Core/ErrorSentence.h"
#include "Vistagon/Core/ModelReports.h"
#include "VistagonServer/Playback/TelevisionSearch.h"
#include "VistagonServer/Server/LocalNetworkAddress.h"
#include "VistagonServer/Television/KnownTelevisions.h"
#include "VistagonServer/Television/TelevisionNames.h"
#include "VistagonServer/VistagonLog.h"

namespace vistagon {

namespace {

using namespace std::chrono_literals;

constexpr auto rescanWait = 200ms;

TelevisionPlayback unavailable() {
    return {TelevisionPlaybackState::unavailable, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
}

/// Moves the entry of `from` to `to` in a per-TV table; nothing when `from` has none.
template <typename Field>
void carryOver(Field& field, const std::string& from, const std::string& to) {
    const auto entry = field->find(from);
    if (entry == field->end())
        return;
    auto value = entry->second;
    field.modify([&](auto& table) {
        table.erase(from);
        table.insert_or_assign(to, std::move(value));
    });
}

}  // namespace

std::optional<std::string> TelevisionsModel::currentAddress(const std::vector<std::string>& preferring) const {
    return services_.localAddress ? services_.localAddress(preferring)
                                  : server::LocalNetworkAddress::current(preferring);
}

std::optional<std::string> TelevisionsModel::remoteHost() const { return currentAddress({preferredServerAddress()}); }

void TelevisionsModel::refreshServerAddress() {
    const auto stored = preferredServerAddress();
    std::vector<std::string> preferring;
    if (!stored.empty())
        preferring.push_back(stored);
    const auto answer = currentAddress(preferring);
    if (!answer || *answer == stored)
        return;
    if (!stored.empty())
        VistagonLog::discovery().notice("This computer's address changed; using its current one");
    try {
        storage.preferences->setString("serverAddress", *answer);
    } catch (const std::exception&) {
        // The next search asks again.
    }
}

asio::awaitable<void> TelevisionsModel::scanTelevisions(bool rescan) {
    // A first search waits for a rescan to end instead of being dropped.
    while (!rescan && rescanning.get()) {
        try {
            co_await services_.clock->sleep(rescanWait);
        } catch (const std::exception&) {
            co_return;
        }
    }
    if (scanning.get() || rescanning.get())
        co_return;
    refreshServerAddress();
    const auto address = preferredServerAddress();
    if (address.empty())
        co_return;
    if (rescan) {
        rescanning.set(true);
    } else {
        scanning.set(true);
        error.set(std::nullopt);
    }

    std::optional<std::vector<Television>> found;
    std::exception_ptr failure;
    try {
        if (services_.findTelevisions) {
            found = co_await services_.findTelevisions(address, storage.findsCastDevices);
        } else {
            auto preferences = storage.preferences;
            auto search = TelevisionSearch::findTelevisions(
                address, storage.findsCastDevices,
                [preferences](std::vector<Television> televisions) {
                    return TelevisionNames::apply(std::move(televisions), *preferences);
                },
                *services_.clock);
            found = co_await runOn(services_.engine, std::move(search));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    const auto state = co_await asio::this_coro::cancellation_state;
    const bool cancelled = state.cancelled() != asio::cancellation_type::none;
    // A result for an address that is no longer this computer's is dropped.
    const bool current = preferredServerAddress() == address;
    if (failure) {
        const auto identity = errorIdentity(failure);
        VistagonLog::discovery().error("Scan failed: {} {}", identity.type, identity.codeText());
        if (current && !rescan && !cancelled)
            error.set(errorSentence(failure));
    } else if (found && current && !cancelled) {
        std::set<std::string> foundKeys;
        for (const auto& television : *found)
            foundKeys.insert(television.key());
        std::set<std::string> listedKeys;
        for (const auto& television : televisions.get())
            listedKeys.insert(television.key());
        std::vector<Television> newlyFound;
        for (const auto& television : *found)
            if (!listedKeys.contains(television.key()))
                newlyFound.push_back(television);
        services_.reports->televisionSearchFinished(newlyFound, !rescan && found->empty());
        auto full = KnownTelevisions::merge(*found, *storage.preferences);
        std::set<std::string> missing;
        for (const auto& television : full)
            if (!foundKeys.contains(television.key()))
                missing.insert(television.key());
        missingTelevisions.set(missing);
        for (const auto& television : full)
            if (missing.contains(television.key()))
                playbackByDevice.modify(
                    [&](auto& samples) { samples.insert_or_assign(television.controlURL, unavailable()); });
        followMovedTelevisions(televisions.get(), full);
        televisions.set(std::move(full));
    }
    finishScan(rescan);
}

void TelevisionsModel::finishScan(bool rescan) { (rescan ? rescanning : scanning).set(false); }

void TelevisionsModel::showRememberedTelevisions() {
    if (!televisions->empty())
        return;
    auto remembered = KnownTelevisions::televisions(*storage.preferences);
    std::set<std::string> keys;
    for (const auto& television : remembered)
        keys.insert(television.key());
    televisions.set(remembered);
    missingTelevisions.set(std::move(keys));
    for (const auto& television : remembered)
        playbackByDevice.modify([&](auto& samples) { samples.insert_or_assign(television.controlURL, unavailable()); });
}

void TelevisionsModel::followMovedTelevisions(const std::vector<Television>& before,
                                              const std::vector<Television>& after) {
    std::map<std::string, std::string> formerURLs;
    for (const auto& television : before)
        formerURLs.insert_or_assign(television.key(), television.controlURL);
    for (const auto& television : after) {
        const auto former = formerURLs.find(television.key());
        if (former == formerURLs.end() || former->second == television.controlURL)
            continue;
        const auto& from = former->second;
        const auto& to = television.controlURL;
        videoQueues.modify([&](UpNextQueues& queues) { queues.moveQueue(from, to); });
        carryOver(resumeOffers, from, to);
        carryOver(sleepTimers, from, to);
        carryOver(lastPlayedFile, from, to);
        // The new address gets its own sample and volume from the next reading.
        if (playbackByDevice->contains(from))
            playbackByDevice.modify([&](auto& samples) { samples.erase(from); });
        if (volumeByDevice->contains(from))
            volumeByDevice.modify([&](auto& volumes) { volumes.erase(from); });
    }
}

void TelevisionsModel::forget(const Television& television) {
    KnownTelevisions::forget(television, *storage.preferences);
    missingTelevisions.modify([&](std::set<std::string>& missing) { missing.erase(television.key()); });
    televisions.modify([&](std::vector<Television>& listed) {
        std::erase_if(listed, [&](const Television& other) { return other.controlURL == television.controlURL; });
    });
}

}  // namespace vistagon
