#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include "Platform/Http/HttpClient.h"

namespace vistagon::remote {

/// Fetches one endless listening sound stream and hands it on as it arrives, in whole frames, to `receive`. Runs on
/// a thread of its own (the one transfer and its hand-offs, in order); the session owns it, paces it and cancels it.
/// An answer outside 2xx is a failed stream: nothing of its body is handed on.
class ListeningDownload {
public:
    using Receive = std::function<void(std::string_view frames)>;

    /// Without data for this long the transfer fails.
    static constexpr std::chrono::seconds idleLimit{300};
    /// The overall deadline of one stream; a stream that reaches it ends and the session asks for a new one.
    static constexpr std::chrono::hours longestStream{12};

    /// Starts the transfer at once. `receive` is called on the download's thread with its lock held (it must not call
    /// back into the download) and never after `cancel` returned.
    ListeningDownload(HttpClientRequest request, std::optional<HttpClientTls> trust, Receive receive);
    /// Cancels and waits for the thread to end (at once, unless a host name is still being looked up).
    ~ListeningDownload();
    ListeningDownload(const ListeningDownload&) = delete;
    ListeningDownload& operator=(const ListeningDownload&) = delete;

    /// Nothing is handed on afterwards and the end is not reported.
    void cancel();
    /// The transfer ended by itself: the server closed the stream, an error, or an answer outside 2xx.
    bool finished() const;
    /// Paces the transfer by the seconds of sound the output still holds: above 6 s reading stops, below 3 s it goes
    /// on.
    void pace(double buffered);
    /// Whether pacing has stopped reading.
    bool suspended() const;

    struct State;

private:
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace vistagon::remote
