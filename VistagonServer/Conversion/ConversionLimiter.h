#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace vistagon {

struct HttpRequest;

/// Caps the FFmpeg runs that the media server's requests start, per client address and in all: every range a TV
/// asks for can start one, and the media server has no login. A place is held for as long as its run may go on; a
/// client that stops reading gives it back within the write time-out, since each write of a converting response
/// waits at most that long. Safe to use from any thread.
class ConversionLimiter {
public:
    static constexpr std::size_t defaultPerClient = 3;
    static constexpr std::size_t defaultTotal = 8;
    /// Long enough for a TV that reads in bursts; one paused for longer loses its connection.
    static constexpr std::chrono::milliseconds defaultWriteTimeout{std::chrono::seconds(30)};
    /// Sent with the refusal, in seconds.
    static constexpr int retryAfter = 2;

    explicit ConversionLimiter(std::size_t perClient = defaultPerClient, std::size_t total = defaultTotal,
                               std::chrono::milliseconds writeTimeout = defaultWriteTimeout);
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

    /// What a converting response takes before anything starts: its client's place (none for HEAD, whose body never
    /// runs, and none without a limiter), to hold until the server is done with the response, and how long each of
    /// its writes may wait (no limit without a limiter). Throws as `acquire` does.
    struct Admission {
        std::optional<Slot> slot;
        std::optional<std::chrono::milliseconds> writeTimeout;
    };
    static Admission admit(ConversionLimiter* limiter, const HttpRequest& request);

    /// How long one write of a converting response may wait for its client.
    std::chrono::milliseconds writeTimeout() const { return writeTimeout_; }

    /// Places held now, in all and by one client.
    std::size_t activeCount() const;
    std::size_t activeCount(const std::string& clientAddress) const;

    struct State;

private:
    std::shared_ptr<State> state_;
    std::chrono::milliseconds writeTimeout_;
};

}  // namespace vistagon
