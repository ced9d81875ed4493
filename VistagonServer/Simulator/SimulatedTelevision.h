#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "Platform/AsyncWaitList.h"
#include "Platform/Clock.h"

namespace vistagon {
class HttpClient;
class HttpServer;
namespace server {
class Discovery;
}
}  // namespace vistagon

namespace vistagon::simulator {

/// A simulated network TV for tests and demos: its own HTTP server with a MediaRenderer description, AVTransport
/// and RenderingControl over SOAP, media fetched from the media server the way a Samsung-style set does, a position
/// that runs with time, and a record of everything it was asked and fetched. The application never makes one.
///
/// State is guarded by one mutex and never held across a wait, so every operation may be called from any thread;
/// the waits of an operation (answer delay, opening, fetch) let other requests run in between, as on a real set.
class SimulatedTelevision : public std::enable_shared_from_this<SimulatedTelevision> {
public:
    /// One media fetch, recorded whatever happened on the wire.
    struct MediaRequest {
        std::string url;
        std::optional<std::string> range;  ///< the Range header sent
        int status = 0;                    ///< 0 when no HTTP answer came
        std::optional<std::string> contentType;
        std::optional<std::string> contentRange;
        std::optional<std::string> acceptRanges;
        std::optional<std::string> contentFeatures;
        std::int64_t bytes = 0;           ///< body bytes read
        std::optional<std::string> data;  ///< the kept leading bytes (with `keepsMedia` only)
        bool operator==(const MediaRequest&) const = default;
    };

    /// One object of a browsed container.
    struct LibraryEntry {
        std::string id;
        std::string title;
        std::optional<std::string> media;  ///< the first resource's URL
        bool operator==(const LibraryEntry&) const = default;
    };

    /// A closed range of seconds a random time is drawn from.
    struct SecondsRange {
        double lower = 0;
        double upper = 0;
        bool operator==(const SecondsRange&) const = default;
    };

    /// Behaviour switches that make the TV act like particular real sets.
    struct Quirks {
        bool playsAfterSeekFromPause = true;
        bool rejectsPausingPhotos = true;
        bool rejectsPausingLiveStreams = true;
        bool hangsWhenProgramStreamIsReplaced = true;
        std::optional<SecondsRange> answerDelay;
        std::optional<SecondsRange> positionLag;
        bool rejectsVolumeLevels = false;
        bool operator==(const Quirks&) const = default;
    };

    struct Settings {
        std::string name;  ///< shown after "[TV] " in the description
        std::string model;
        std::string udn;   ///< "uuid:…", in the description and the SSDP messages
        std::string host;  ///< dotted IPv4
        bool advertises = false;
        double speed = 1;                  ///< media seconds per second while playing
        std::int64_t defaultDuration = 0;  ///< seconds assumed when the metadata gives none
        Quirks quirks;
        /// Leading bytes of each fetched body kept in its record; also the least a positioned fetch reads.
        std::optional<std::int64_t> keepsMedia;
        /// One line per control action not starting with "Get" and per fetch; called from the server's threads.
        std::function<void(const std::string&)> log;
    };

    /// An HTTP status and the SOAP text (without XML declaration).
    struct SoapAnswer {
        unsigned status = 200;
        std::string text;
    };

    /// Chooses a free port on `settings.host` and serves there (SSDP too when `advertises`). Throws the
    /// `invalidAddress` TelevisionError for a host that is not dotted IPv4, `std::system_error` (EIO, EADDRINUSE)
    /// when no port can be had, and the server's or announcer's error; nothing stays running then. `executor` runs
    /// the server and the TV's own tasks; `clock` times positions, delays and openings and must outlive the TV.
    static std::shared_ptr<SimulatedTelevision> start(boost::asio::any_io_executor executor, Clock& clock,
                                                      Settings settings);

    SimulatedTelevision(boost::asio::any_io_executor executor, Clock& clock, Settings settings, std::uint16_t port);
    ~SimulatedTelevision();
    SimulatedTelevision(const SimulatedTelevision&) = delete;
    SimulatedTelevision& operator=(const SimulatedTelevision&) = delete;

    /// Starts the HTTP server on host:port and, when `advertises`, the SSDP announcer.
    void serve(const std::string& host, std::uint16_t port, bool advertises);
    /// Ends the announcer and the HTTP server; callable more than once. Runs on the caller's executor.
    boost::asio::awaitable<void> stop();

    const std::string& descriptionURL() const { return descriptionURL_; }
    const Settings& settings() const { return settings_; }
    /// The device description, without XML declaration.
    std::string descriptionXML() const;

    /// One SOAP control request: the action name already cut from "SOAPAction", and the body.
    boost::asio::awaitable<SoapAnswer> control(std::string action, std::string body);

    /// The direct children of a ContentDirectory container of the media server at `baseURL`. Throws the
    /// `rejected` "Browse" TelevisionError for an answer without a readable listing, HttpClientError when the
    /// server cannot be reached.
    boost::asio::awaitable<std::vector<LibraryEntry>> browse(std::string baseURL, std::string objectID);
    /// Fetches `url` from the start as when picked in the TV's own menu; the transport state is left alone.
    boost::asio::awaitable<void> menuPlay(std::string url);

    /// Fetches `url` as the TV's player does, from `position` seconds when given; records one `MediaRequest`.
    boost::asio::awaitable<void> fetch(std::string url, std::optional<double> position);

    std::vector<std::string> actions() const;
    std::vector<MediaRequest> mediaRequests() const;
    std::string transportState();
    std::int64_t positionSeconds();
    double position(Clock::Instant instant) const;
    std::optional<std::string> currentURI() const;
    int volumeLevel() const;
    bool isMuted() const;
    bool isSilent() const;
    std::optional<std::int64_t> duration() const;
    bool durationGuessed() const;
    std::optional<std::int64_t> mediaSize() const;
    bool opensProgramStream() const;
    bool programStreamPlayerHangs() const;
    /// Moves the running position by `seconds` at once.
    void movePosition(double seconds);

    /// For tests that set the state a fetch or an opening reads.
    void setMedia(std::optional<std::int64_t> duration, bool durationGuessed, std::optional<std::int64_t> mediaSize);

    /// The total size in a Content-Range value: the last "/"-separated piece as a decimal integer.
    static std::optional<std::int64_t> contentRangeTotal(std::string_view value);

private:
    // Playback progression (SimulatedTelevisionPlayback.cpp); the *Locked helpers need `mutex_` held.
    double currentPositionLocked() const;
    void stopIfEndedLocked();
    // `followUp`: a subtitle link fetched after the media, before the opening settles.
    boost::asio::awaitable<void> open(std::string url, std::string target, std::optional<std::string> followUp,
                                      double position);
    static boost::asio::awaitable<void> runOpening(std::weak_ptr<SimulatedTelevision> weak, std::string url,
                                                   std::string target, std::optional<std::string> followUp,
                                                   double position, std::uint64_t id);
    void finishOpening(const std::string& url, const std::string& target, std::uint64_t id);
    void settle(const std::string& url, const std::string& target, std::uint64_t id);
    boost::asio::awaitable<std::optional<std::int64_t>> loadDuration(std::string url);

    // Control actions (SimulatedTelevisionControl.cpp).
    boost::asio::awaitable<SoapAnswer> act(const std::string& action, const std::string& body);
    boost::asio::awaitable<SoapAnswer> play();
    boost::asio::awaitable<SoapAnswer> seek(std::optional<std::string> target);
    SoapAnswer setTransportURI(std::optional<std::string> uri, std::optional<std::string> metadata);
    SoapAnswer pause();
    SoapAnswer positionInfo();
    double randomIn(const SecondsRange& range);

    boost::asio::any_io_executor executor_;
    Clock& clock_;
    const Settings settings_;
    const std::string descriptionURL_;
    std::shared_ptr<HttpClient> client_;

    mutable std::mutex mutex_;
    std::shared_ptr<HttpServer> app_;
    std::unique_ptr<server::Discovery> discovery_;
    std::vector<std::string> actions_;
    std::vector<MediaRequest> mediaRequests_;
    std::optional<std::string> uri_;
    std::string metadata_;
    std::string state_ = "NO_MEDIA_PRESENT";
    std::optional<std::int64_t> duration_;
    bool durationGuessed_ = false;
    bool isPhoto_ = false;
    bool opensProgramStream_ = false;
    bool playedProgramStream_ = false;
    bool programStreamPlayerHangs_ = false;
    double positionAtAnchor_ = 0;
    std::optional<std::uint64_t> opening_;
    // Openings whose fetch has not ended, replaced ones included: each Play or Seek answer waits for its own.
    std::set<std::uint64_t> unfinishedOpenings_;
    std::uint64_t openings_ = 0;
    std::optional<Clock::Instant> anchor_;
    std::optional<std::int64_t> mediaSize_;
    int volume_ = 20;
    bool muted_ = false;
    std::mt19937_64 random_;
    // Wakes the Play and Seek answers that wait for their opening.
    AsyncWaitList settled_;
};

}  // namespace vistagon::simulator
