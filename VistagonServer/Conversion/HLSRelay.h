#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "Platform/Http/HttpRequest.h"
#include "Platform/Http/HttpResponse.h"
#include "Platform/UUID.h"
#include "Platform/UserError.h"
#include "VistagonServer/Conversion/HLSPlaylist.h"
#include "VistagonServer/Conversion/RunningProcesses.h"

namespace vistagon {

class ChildProcess;
class ConversionLimiter;
struct HttpClientTls;
class SleepGuard;

/// Why a link cannot be relayed; the playback sessions show the sentence.
class HLSRelayError : public UserError {
public:
    enum class Kind { invalidURL, missingFFmpeg, ended };

    explicit HLSRelayError(Kind kind);
    Kind kind() const { return kind_; }
    bool operator==(const HLSRelayError& other) const { return kind_ == other.kind_; }

private:
    Kind kind_;
};

/// One HLS link relayed to a TV as one MPEG transport stream made by FFmpeg (streams copied, never re-encoded).
/// Live links are streamed from their live edge with no size; recorded ones (`recorded` set) announce an estimated
/// size and answer byte ranges like a converted video. Thread-safe; closing is final. Always held by `shared_ptr`.
class HLSRelay : public std::enable_shared_from_this<HLSRelay> {
public:
    /// Waits this long after SIGTERM before FFmpeg gets SIGKILL.
    static constexpr std::chrono::seconds terminationGrace{2};
    static constexpr std::size_t readSize = 16384;

    /// Throws `HLSRelayError` invalidURL for a link `validate` refuses, then missingFFmpeg without the program.
    /// The caller gives the title (the recent streams' default title for a link without one).
    HLSRelay(std::string link, std::string title, std::optional<HLSPlaylist> recorded = std::nullopt);
    ~HLSRelay();
    HLSRelay(const HLSRelay&) = delete;
    HLSRelay& operator=(const HLSRelay&) = delete;

    /// Throws `HLSRelayError` invalidURL unless the link is http or https (any case), has a host, and its path ends
    /// in ".m3u8" (any case).
    static void validate(std::string_view link);

    /// Downloads the link's playlist (following at most one master playlist) and gives the recorded stream it
    /// describes; nothing for a live stream and for every failure. HTTPS is checked as the client always does; at
    /// most 5 redirects, never from https to http; each download is capped in time and size. Runs on the awaiting
    /// coroutine's executor; cancelling it ends the download and gives nothing.
    static boost::asio::awaitable<std::optional<HLSPlaylist>> resolve(std::string link);
    static boost::asio::awaitable<std::optional<HLSPlaylist>> resolve(std::string link, const HttpClientTls& tls);

    /// FFmpeg's arguments for `input` from `start` seconds: live streams are read at their own pace ("-re") from the
    /// live edge; recorded ones are sought to `start` with timestamps kept from 0. Only network protocols may open.
    static std::vector<std::string> arguments(std::string_view input, double start, bool live);

    const std::string& source() const { return source_; }
    const std::string& title() const { return title_; }
    const std::optional<HLSPlaylist>& recorded() const { return recorded_; }
    /// The DLNA features of the relay's answers: byte seeking only for recorded streams.
    std::string_view contentFeatures() const;

    /// The relay route's answer. Live: 200 "video/mpeg" without length; HEAD starts nothing; a GET starts FFmpeg
    /// when its body starts and counts an open stream for its client with `sleepGuard` until the body ends; a closed
    /// relay fails the body. Recorded: as a converted stream by byte range (404 once closed, 416, 503).
    /// With `limiter`, every GET takes a conversion place for its client (503 with "Retry-After" when full) and loses
    /// its connection when a write waits longer than the limiter's write time-out.
    HttpResponse response(const HttpRequest& request, ConversionLimiter* limiter, SleepGuard& sleepGuard);

    /// Marks the relay closed and ends every live FFmpeg it runs (SIGTERM, SIGKILL 2 s later). Any thread.
    void close();
    bool isClosed() const;
    /// Live FFmpeg processes now running for responses.
    std::size_t runningCount() const;

private:
    /// A live FFmpeg, ended on the executor of its response.
    struct Running {
        boost::asio::any_io_executor executor;
        std::weak_ptr<ChildProcess> child;

        void stop() const;
    };

    HttpResponse liveResponse(const HttpRequest& request, ConversionLimiter* limiter, SleepGuard& sleepGuard);
    HttpResponse recordedResponse(const HttpRequest& request, const HLSPlaylist& playlist, ConversionLimiter* limiter,
                                  SleepGuard& sleepGuard);
    /// One live response's body; the frame holds the relay, so ending it at any point stops its FFmpeg.
    static boost::asio::awaitable<void> stream(std::shared_ptr<HLSRelay> self, std::optional<std::string> client,
                                               SleepGuard& sleepGuard,
                                               std::optional<std::chrono::milliseconds> writeTimeout,
                                               ResponseBodyWriter& body);
    /// Starts a live FFmpeg for the response `id` on `executor`; throws `HLSRelayError` ended once closed.
    std::shared_ptr<ChildProcess> start(const UUID& id, boost::asio::any_io_executor executor);

    const std::filesystem::path executable_;
    const std::string source_;
    const std::string title_;
    const std::optional<HLSPlaylist> recorded_;
    RunningProcesses<Running> processes_;
};

}  // namespace vistagon
