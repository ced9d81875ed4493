#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace vistagon {

/// Caps the FFmpeg conversions that run at once, per client address and in all: every range a TV asks for can start
/// one, and the media server has no login. Safe to use from any thread.
class ConversionLimiter {
public:
    static constexpr std::size_t defaultPerClient = 3;
    static constexpr std::size_t defaultTotal = 8;
    /// Sent with the refusal, in seconds.
    static constexpr int retryAfter = 2;

    explicit ConversionLimiter(std::size_t perClient = defaultPerClient, std::size_t total = defaultTotal);
    ~ConversionLimiter();
    ConversionLimiter(const ConversionLimiter&) = delete;
    ConversionLimiter& operator=(const ConversionLimiter&) = delete;

    /// One held place. Copies share it; it is given back exactly once, when the last copy goes (also after the
    /// limiter itself is gone).
    class Slot {
    public:
        struct Hold;
        explicit Slot(std::shared_ptr<Hold> hold) : hold_(std::move(hold)) {}

    private:
        std::shared_ptr<Hold> hold_;
    };

    /// A place for `clientAddress`, or nothing when that client or the whole server is at its limit.
    std::optional<Slot> tryAcquire(const std::string& clientAddress);
    /// The same, throwing `HttpError` 503 with "Retry-After: 2" when there is no place.
    Slot acquire(const std::string& clientAddress);

    /// Places held now, in all and by one client.
    std::size_t activeCount() const;
    std::size_t activeCount(const std::string& clientAddress) const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace vistagon
