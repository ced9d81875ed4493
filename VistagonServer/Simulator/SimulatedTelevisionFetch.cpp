// How the simulated TV fetches media from a media server, the way a Samsung-style set's player does.
#include "VistagonServer/Simulator/SimulatedTelevision.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <span>

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "Platform/Http/HttpClient.h"
#include "Platform/NumberFormat.h"
#include "VistagonServer/Media/MediaTracks.h"
#include "VistagonServer/UPnP/DLNAFeatures.h"

namespace vistagon::simulator {

namespace {

using namespace std::chrono_literals;

// The cap on a fetch that sends no Range header. The body callback counts against it and asks to
// stop once it is reached.
constexpr std::int64_t wholeFetchLimit = 32 * 1024 * 1024;
// A floor for ranged fetches: a larger `keepsMedia` setting raises the limit, a smaller one does
// not lower it.
constexpr std::int64_t positionedFetchLimit = 256 * 1024;
constexpr std::size_t probeLimit = 64 * 1024;
// The explicit length is needed: built from the pointer alone, the view would end at the first
// zero byte and be empty.
constexpr std::string_view programStreamStart{"\x00\x00\x01\xBA", 4};

std::optional<std::string> header(const HttpHeaders& headers, std::string_view name) {
    const auto value = headers.get(name);
    return value ? std::optional<std::string>(std::string(*value)) : std::nullopt;
}

// Where a player starts reading for a position: the same share of the file as of the duration.
std::int64_t startOffset(std::optional<std::int64_t> size, std::optional<std::int64_t> duration, double position) {
    // Until both the size and the duration are known, a player can only start at byte 0.
    if (!size || !duration)
        return 0;
    // A file of 1,000,000 bytes and 200 s asked for at 50 s starts at byte 250,000. The divisor is
    // at least 1, so a duration of 0 does not divide by zero.
    const double offset =
        std::trunc(static_cast<double>(*size) * position / std::max(static_cast<double>(*duration), 1.0));
    // Positions moved far off by a test give no meaningful offset; keep it within what a header can say.
    if (!(offset >= 0))
        return 0;
    // Converting a double beyond the 64-bit range is undefined, so the cut lies just below 2^63,
    // about 9.223e18.
    if (offset >= 9.2e18)
        return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(offset);
}

std::string pathOf(const std::string& url) {
    const auto parsed = boost::urls::parse_uri_reference(url);
    return parsed ? std::string(parsed->path()) : url;
}

}  // namespace

// Takes the last non-empty piece between slashes: "bytes 0-99/1000" gives 1000, and so does the
// same text with a trailing slash. Without a slash the whole value goes to the number parser.
std::optional<std::int64_t> SimulatedTelevision::contentRangeTotal(std::string_view value) {
    std::string_view last;
    std::size_t start = 0;
    while (start <= value.size()) {
        // With no further slash `find` gives npos, which becomes the text's end; `start` then
        // passes the size and the loop stops.
        const auto end = std::min(value.find('/', start), value.size());
        if (end > start)
            last = value.substr(start, end - start);
        start = end + 1;
    }
    return last.empty() ? std::nullopt : number::parseSignedInteger(last);
}

// Sends one GET and adds its record to `mediaRequests_`, answered or not. On the way it may learn
// the media's size, its real duration and whether it opens as a program stream, which later
// fetches and `settle` use.
boost::asio::awaitable<void> SimulatedTelevision::fetch(std::string url, std::optional<double> position) {
    // Keeps the television alive while the coroutine is suspended; the body callback holds only a
    // plain `this`.
    const auto self = shared_from_this();
    MediaRequest record;
    record.url = url;
    const auto keeps = settings_.keepsMedia;
    std::int64_t limit = wholeFetchLimit;
    {
        const std::lock_guard lock(mutex_);
        // Position 0 still sends "bytes=0-". Photos and fetches without a position ask for the
        // whole file.
        if (position && !isPhoto_) {
            record.range = "bytes=" + std::to_string(startOffset(mediaSize_, duration_, *position)) + "-";
            limit = std::max(keeps.value_or(0), positionedFetchLimit);
        }
    }

    // Filled by the client's callbacks, which run while this coroutine waits for it.
    struct Reading {
        bool answered = false;
        HttpClientResponse head;
        std::string headBytes;
        std::string kept;
        std::string probe;
        std::int64_t bytes = 0;
    };
    // Shared with both callbacks, so their copies stay valid independently of this coroutine's
    // frame.
    auto reading = std::make_shared<Reading>();
    HttpClientRequest request = HttpClientRequest::get(url);
    request.headers.set(upnp::contentFeaturesRequestHeader, "1");
    request.headers.set("User-Agent", "DLNADOC/1.50 SEC_HHP_[TV] " + settings_.name + "/1.0 UPnP/1.0");
    if (record.range)
        request.headers.set("Range", *record.range);
    request.idleTimeout = 10s;
    request.timeout = 60s;
    // From the TV's own address, as a set on the network fetches: servers tell TVs apart by it.
    request.localAddress = settings_.host;
    request.onHead = [reading](const HttpClientResponse& head) {
        reading->answered = true;
        reading->head = head;
    };
    request.onBody = [this, reading, keeps, limit](std::string_view chunk) {
        // Clipped to what the limit leaves, so `bytes` never passes `limit`, even when a chunk
        // straddles it.
        const auto take = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(chunk.size()), limit - reading->bytes));
        const auto piece = chunk.substr(0, take);
        // Fills up to the capacity and ignores the rest: chunks of 3 and 5 bytes give `headBytes`
        // 3 and then 1.
        const auto append = [&piece](std::string& into, std::size_t capacity) {
            if (into.size() < capacity)
                into.append(piece.substr(0, capacity - into.size()));
        };
        append(reading->headBytes, 4);
        if (keeps && *keeps > 0)
            append(reading->kept, static_cast<std::size_t>(*keeps));
        // Read again for each chunk, because another fetch may replace the guess meanwhile. The
        // lock covers only the flag, as the buffers belong to this fetch.
        bool guessed = false;
        {
            const std::lock_guard lock(mutex_);
            guessed = durationGuessed_;
        }
        if (guessed)
            append(reading->probe, probeLimit);
        reading->bytes += static_cast<std::int64_t>(take);
        return reading->bytes < limit;
    };
    try {
        auto sending = client_->send(std::move(request));
        co_await std::move(sending);
    } catch (const std::exception&) {
        // A failure after the answer's head ends the body there; before it, the fetch found no answer.
    }

    // An unanswered request is recorded too, with just its URL and range, and writes no log line.
    if (!reading->answered) {
        const std::lock_guard lock(mutex_);
        mediaRequests_.push_back(std::move(record));
        co_return;
    }
    const auto& head = reading->head.headers;
    record.status = reading->head.status;
    record.contentType = header(head, "Content-Type");
    record.contentRange = header(head, "Content-Range");
    record.acceptRanges = header(head, "Accept-Ranges");
    record.contentFeatures = header(head, upnp::contentFeaturesHeader);
    record.bytes = reading->bytes;
    if (keeps)
        record.data = reading->kept;
    {
        const std::lock_guard lock(mutex_);
        // The television may have been given other media during the fetch, so only the current
        // URL's ranged answer decides this.
        if (uri_ == url && !isPhoto_ && record.range)
            opensProgramStream_ = reading->headBytes == programStreamStart;
        // The first Matroska duration of at least 1 s replaces the guess, rounded to whole seconds
        // (90.5 gives 91). Clearing the flag also ends the probing in later fetches.
        if (durationGuessed_) {
            const auto& probe = reading->probe;
            const auto tracks =
                MediaTracks::fromMatroska(std::span(reinterpret_cast<const std::uint8_t*>(probe.data()), probe.size()));
            if (tracks && tracks->duration && *tracks->duration >= 1 && *tracks->duration < 9.2e18) {
                duration_ = std::llround(*tracks->duration);
                durationGuessed_ = false;
            }
        }
        // Learned once, and only with a position, so a subtitle file's size is not taken for the
        // media's. Content-Range goes first because a partial answer's Content-Length counts just
        // its part: "bytes 500-999/1000" has length 500 but total 1000.
        if (position && !mediaSize_) {
            std::optional<std::int64_t> size;
            if (record.contentRange)
                size = contentRangeTotal(*record.contentRange);
            if (!size)
                if (const auto length = head.get("Content-Length"))
                    size = number::parseSignedInteger(*length);
            // A negative size would only move the next start offset below 0.
            if (size && *size >= 0)
                mediaSize_ = size;
        }
    }
    // Called after the lock is released, so a slow log does not block the television's state, and
    // before the record is moved away.
    if (settings_.log)
        settings_.log("GET " + pathOf(url) + " " + record.range.value_or("whole") + " \u2192 "
                      + std::to_string(record.status) + " " + record.contentType.value_or("") + " "
                      + std::to_string(record.bytes) + " bytes");
    // Added last, so whoever sees the record also finds the size and duration it led to.
    const std::lock_guard lock(mutex_);
    mediaRequests_.push_back(std::move(record));
}

}  // namespace vistagon::simulator
