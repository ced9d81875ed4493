/*
 * Counts the conversions running for each client and in all, and refuses a new one at either
 * limit. `tryAcquire` does the counting and returns a `Slot`, whose shared `Hold` takes the count
 * back when its last copy goes; `acquire` and `admit` build on it. The limiter and the holds share
 * one `State`, so a place can still be returned after the limiter is gone.
 */
#include "VistagonServer/Conversion/ConversionLimiter.h"

#include <map>
#include <mutex>

#include "Platform/Http/HttpError.h"
#include "Platform/Http/HttpRequest.h"

namespace vistagon {

// `active` is the sum of the counts in `byClient`. The limits are set in the constructor and only
// read afterwards.
struct ConversionLimiter::State {
    std::size_t perClient;
    std::size_t total;
    mutable std::mutex mutex;
    std::map<std::string, std::size_t, std::less<>> byClient;
    std::size_t active = 0;

    void release(const std::string& clientAddress) {
        const std::lock_guard lock(mutex);
        --active;
        const auto found = byClient.find(clientAddress);
        // A client without places loses its entry, so the map does not grow with every address
        // seen.
        if (found != byClient.end() && --found->second == 0)
            byClient.erase(found);
    }
};

// Gives its place back once, when it goes; never copied.
struct ConversionLimiter::Slot::Hold {
    Hold(std::shared_ptr<State> state, std::string clientAddress)
        : state(std::move(state)), clientAddress(std::move(clientAddress)) {}
    ~Hold() { state->release(clientAddress); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

    std::shared_ptr<State> state;
    std::string clientAddress;
};

ConversionLimiter::ConversionLimiter(std::size_t perClient, std::size_t total, std::chrono::milliseconds writeTimeout)
    : state_(std::make_shared<State>()), writeTimeout_(writeTimeout) {
    state_->perClient = perClient;
    state_->total = total;
}

ConversionLimiter::~ConversionLimiter() = default;

std::optional<ConversionLimiter::Slot> ConversionLimiter::tryAcquire(const std::string& clientAddress) {
    {
        const std::lock_guard lock(state_->mutex);
        // Adds a zero entry for a new client, which a refusal has to take out again. With limits
        // of 3 and 8, a client holding 3 is refused even if no one else holds any, and a new
        // client is refused once 8 are held.
        auto& client = state_->byClient[clientAddress];
        if (client >= state_->perClient || state_->active >= state_->total) {
            if (client == 0)
                state_->byClient.erase(clientAddress);
            return std::nullopt;
        }
        ++client;
        ++state_->active;
    }
    return Slot(std::make_shared<Slot::Hold>(state_, clientAddress));
}

ConversionLimiter::Slot ConversionLimiter::acquire(const std::string& clientAddress) {
    auto slot = tryAcquire(clientAddress);
    if (!slot) {
        HttpHeaders headers;
        headers.set("Retry-After", std::to_string(retryAfter));
        throw HttpError(503, {}, std::move(headers));
    }
    return std::move(*slot);
}

ConversionLimiter::Admission ConversionLimiter::admit(ConversionLimiter* limiter, const HttpRequest& request) {
    Admission admission;
    if (!limiter)
        return admission;
    admission.writeTimeout = limiter->writeTimeout();
    // HEAD gets the write time-out but no place, so it passes even when the client is at its
    // limit.
    if (!request.isHead())
        admission.slot = limiter->acquire(request.remoteAddress);
    return admission;
}

std::size_t ConversionLimiter::activeCount() const {
    const std::lock_guard lock(state_->mutex);
    return state_->active;
}

std::size_t ConversionLimiter::activeCount(const std::string& clientAddress) const {
    const std::lock_guard lock(state_->mutex);
    // Uses `find`, as indexing would add an entry for an unknown client.
    const auto found = state_->byClient.find(clientAddress);
    return found == state_->byClient.end() ? 0 : found->second;
}

}  // namespace vistagon
