/*
 * Relays an HLS link as one MPEG transport stream, copied by FFmpeg. `resolve` downloads the
 * playlists to find out whether the link is a finished recording, and what it finds decides in
 * `response` which way a request goes. A recording is handed to `TranscodedStream` with an
 * estimated size and a function that builds FFmpeg's arguments for a start time. A live link gets
 * one FFmpeg per body, started when the body is first run and entered in `processes_`. Closing
 * that registry stops those processes and makes later requests fail.
 */
#include "VistagonServer/Conversion/HLSRelay.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/url/parse.hpp>

#include "Platform/ChildProcess.h"
#include "Platform/Http/HttpClient.h"
#include "Platform/Http/HttpError.h"
#include "Platform/Http/ResponseBodyWriter.h"
#include "Platform/NumberFormat.h"
#include "Platform/Text.h"
#include "VistagonServer/Conversion/ConversionLimiter.h"
#include "VistagonServer/Conversion/DeadlineBodyWriter.h"
#include "VistagonServer/Conversion/FFmpeg.h"
#include "VistagonServer/Conversion/StreamRegistration.h"
#include "VistagonServer/Conversion/TranscodedStream.h"
#include "VistagonServer/ResourceBundle.h"
#include "VistagonServer/UPnP/DLNAFeatures.h"

namespace vistagon {

namespace asio = boost::asio;

namespace {

constexpr std::string_view mime = "video/mpeg";
// A playlist is a few kilobytes; a media playlist of a long recording a few hundred.
constexpr std::size_t playlistLimit = 4 * 1024 * 1024;
constexpr int redirectLimit = 5;
constexpr auto downloadTimeout = std::chrono::seconds(10);

std::string sentence(HLSRelayError::Kind kind) {
    switch (kind) {
    case HLSRelayError::Kind::invalidURL: return localized("Enter a direct HTTP or HTTPS HLS link ending in .m3u8.");
    case HLSRelayError::Kind::missingFFmpeg:
        return localized("Vistagon needs FFmpeg to play HLS streams. {}", localized(FFmpeg::missingSentence));
    case HLSRelayError::Kind::ended: return localized("The HLS relay ended before playback could start.");
    }
    // Each kind returns above; this line covers a value outside the enumeration.
    return {};
}

// Both parameters are references, so the caller must keep them alive until the download has been
// awaited, as `resolve` does with its locals.
asio::awaitable<std::optional<std::string>> download(HttpClient& client, const std::string& url) {
    auto request = HttpClientRequest::get(url);
    request.timeout = downloadTimeout;
    request.maxBodyBytes = playlistLimit;
    request.maxRedirects = redirectLimit;
    try {
        auto response = co_await client.send(std::move(request));
        // Redirects are followed by the client, so another status here means there is no playlist
        // to read.
        if (response.status != 200 || !text::isValidUTF8(response.body))
            co_return std::nullopt;
        co_return std::move(response.body);
    } catch (const HttpClientError&) {
        co_return std::nullopt;
    }
}

}  // namespace

HLSRelayError::HLSRelayError(Kind kind) : UserError(sentence(kind)), kind_(kind) {}

// `executable_` is declared first and so initialised first. Its lambda still reads `link`, which
// is moved into `source_` only afterwards; declaring `source_` earlier would leave it an emptied
// string to validate.
HLSRelay::HLSRelay(std::string link, std::string title, std::optional<HLSPlaylist> recorded)
    : executable_([&link] {
          // The link is checked before FFmpeg is looked for, so a bad link is reported as such
          // even where the program is missing.
          validate(link);
          auto found = FFmpeg::executable();
          if (!found)
              throw HLSRelayError(HLSRelayError::Kind::missingFFmpeg);
          return std::move(*found);
      }()),
      source_(std::move(link)), title_(std::move(title)), recorded_(std::move(recorded)) {}

// A live body holds the relay by shared pointer, so the destructor can't run while one is still
// streaming.
HLSRelay::~HLSRelay() { close(); }

void HLSRelay::validate(std::string_view link) {
    const auto url = boost::urls::parse_uri(link);
    if (!url)
        throw HLSRelayError(HLSRelayError::Kind::invalidURL);
    const auto scheme = text::lowercased(std::string_view(url->scheme()));
    std::string path = url->path();
    // Empty components are no names: the extension of ".../live.m3u8/" is that of live.m3u8, as for a file path.
    while (path.ends_with('/'))
        path.pop_back();
    // Without a slash `rfind` gives `npos`, and adding 1 wraps to 0, which takes the whole path as
    // the name.
    const auto name = path.substr(path.rfind('/') + 1);
    const auto dot = name.rfind('.');
    // A name that is only an extension (".m3u8") has none, as a file name would.
    const bool m3u8 = dot != std::string::npos && dot > 0 && text::lowercased(name.substr(dot + 1)) == "m3u8";
    if ((scheme != "http" && scheme != "https") || url->host().empty() || !m3u8)
        throw HLSRelayError(HLSRelayError::Kind::invalidURL);
}

asio::awaitable<std::optional<HLSPlaylist>> HLSRelay::resolve(std::string link) {
    // The temporary lives until the awaited call has finished, so the reference taken by the other
    // overload stays valid.
    co_return co_await resolve(std::move(link), HttpClientTls{});
}

asio::awaitable<std::optional<HLSPlaylist>> HLSRelay::resolve(std::string link, const HttpClientTls& tls) {
    HttpClient client(co_await asio::this_coro::executor, tls);
    HLSPlaylist found;
    bool followedMaster = false;
    auto current = std::move(link);
    // Runs at most twice: a link to a media playlist ends in the first round, a master playlist
    // puts its first variant in `current` for the second.
    for (;;) {
        const auto text = co_await download(client, current);
        if (!text)
            co_return std::nullopt;
        const auto contents = HLSPlaylist::parse(*text, current);
        if (!contents)
            co_return std::nullopt;
        if (const auto* media = std::get_if<HLSPlaylist::Media>(&*contents)) {
            // A playlist without a duration is live or has no usable segments. Giving nothing
            // leads to a relay without `recorded_`, which streams it as live.
            if (!media->duration)
                co_return std::nullopt;
            found.duration = *media->duration;
            co_return found;
        }
        // At most one master playlist: a nested one is no stream FFmpeg is known to read well.
        if (followedMaster)
            co_return std::nullopt;
        followedMaster = true;
        const auto& master = std::get<HLSPlaylist::Master>(*contents);
        // This must happen before `current` moves on: the variant links are relative to the master
        // playlist's own URL.
        found.soundSource = HLSPlaylist::findSoundSource(*text, current);
        // Without a sound source, for example with separate audio renditions, `variant` stays
        // empty and `recordedResponse` gives FFmpeg the original link, so that the sound is not
        // lost with the master playlist.
        if (found.soundSource)
            found.variant = master.variant;
        found.bandwidth = master.bandwidth;
        current = master.variant;
    }
}

std::vector<std::string> HLSRelay::arguments(std::string_view input, double start, bool live) {
    // FFmpeg counts `-rw_timeout` in microseconds, so a stalled connection is given up after 10
    // seconds.
    std::vector<std::string> result{"-nostdin",    "-hide_banner", "-loglevel",           "error",
                                    "-rw_timeout", "10000000",     "-protocol_whitelist", "http,https,tcp,tls,crypto"};
    if (live) {
        result.emplace_back("-re");
    } else if (start > 0) {
        // Before "-i" this option seeks in the input itself, instead of reading everything up to
        // `start` and dropping it.
        result.emplace_back("-ss");
        result.push_back(number::fixed(start, 3));
    }
    // The question mark makes the sound optional, so a silent stream still plays; a stream without
    // video fails.
    result.insert(result.end(), {"-i", std::string(input), "-map", "0:v:0", "-map", "0:a:0?", "-c", "copy"});
    if (!live)
        result.insert(result.end(), {"-copyts", "-start_at_zero"});
    result.insert(result.end(), {"-f", "mpegts", "pipe:1"});
    return result;
}

std::string_view HLSRelay::contentFeatures() const { return recorded_ ? upnp::convertedFeatures : upnp::liveFeatures; }

HttpResponse HLSRelay::response(const HttpRequest& request, ConversionLimiter* limiter, SleepGuard& sleepGuard) {
    if (recorded_)
        return recordedResponse(request, *recorded_, limiter, sleepGuard);
    return liveResponse(request, limiter, sleepGuard);
}

HttpResponse HLSRelay::liveResponse(const HttpRequest& request, ConversionLimiter* limiter, SleepGuard& sleepGuard) {
    HttpResponse response(200);
    response.headers.set("Content-Type", mime);
    response.headers.set(upnp::transferModeHeader, upnp::streamingTransferMode);
    response.headers.set(upnp::contentFeaturesHeader, upnp::liveFeatures);
    // HEAD gets the same endless body, which the server never starts for it: no length, no FFmpeg, no place.
    // Every GET runs an FFmpeg of its own, so it counts against the same cap as a conversion.
    auto admission = ConversionLimiter::admit(limiter, request);
    std::optional<std::string> client;
    if (!request.remoteAddress.empty())
        client = request.remoteAddress;
    // The body runs after this function has returned, so it holds the relay itself.
    // `shared_from_this` throws if no `shared_ptr` owns the relay. `sleepGuard` is captured by
    // reference and must outlive the response.
    response.body =
        HttpProducedBody{[self = shared_from_this(), client, &sleepGuard, writeTimeout = admission.writeTimeout](
                             ResponseBodyWriter& body) { return stream(self, client, sleepGuard, writeTimeout, body); },
                         std::nullopt};
    // The empty function exists to own the slot: the conversion place is kept until the response
    // is released, even if the body never ran.
    response.onRelease([slot = std::move(admission.slot)] {});
    return response;
}

asio::awaitable<void> HLSRelay::stream(std::shared_ptr<HLSRelay> self, std::optional<std::string> client,
                                       SleepGuard& sleepGuard, std::optional<std::chrono::milliseconds> writeTimeout,
                                       ResponseBodyWriter& body) {
    StreamRegistration open(sleepGuard, std::move(client));
    open.open();
    const auto id = UUID::random();
    // Taken before `start` enters the process under the same `id`, so that it also covers a
    // `start` that throws.
    const RunningProcesses<Running>::Lease lease(self->processes_, id);
    const auto child = self->start(id, co_await asio::this_coro::executor);
    DeadlineBodyWriter bounded(body, writeTimeout);
    for (;;) {
        // The next chunk is read only after the previous one is written, so a slow client slows
        // FFmpeg down instead of filling memory. An empty chunk means the output has ended.
        const auto chunk = co_await child->readOutput(readSize);
        if (chunk.empty())
            break;
        co_await bounded.write(chunk);
    }
}

HttpResponse HLSRelay::recordedResponse(const HttpRequest& request, const HLSPlaylist& playlist,
                                        ConversionLimiter* limiter, SleepGuard& sleepGuard) {
    // Recorded conversions are not entered in `processes_`; here the registry serves as the closed
    // flag that refuses new requests.
    if (isClosed())
        throw HttpError(404);
    std::optional<std::string> client;
    // A HEAD request sends no body, so its registration names no client.
    if (!request.isHead() && !request.remoteAddress.empty())
        client = request.remoteAddress;
    const std::string input = playlist.variant.value_or(source_);
    // Shared because the closing callback given to the response outlives this function, which
    // still has to open the registration below.
    const auto open = std::make_shared<StreamRegistration>(sleepGuard, std::move(client));
    auto response = TranscodedStream::response(
        request, playlist.estimatedSize(), playlist.duration,
        [input](double start) { return arguments(input, start, false); }, {}, StreamRegistration::closing(open),
        limiter);
    // Opened only now because it needs the status, which the byte range decides.
    open->open(response.status);
    response.headers.set("Content-Type", mime);
    response.headers.set(upnp::contentFeaturesHeader, upnp::convertedFeatures);
    response.headers.set(upnp::transferModeHeader, upnp::streamingTransferMode);
    return response;
}

std::shared_ptr<ChildProcess> HLSRelay::start(const UUID& id, asio::any_io_executor executor) {
    // Spares launching a process for a relay already closed. `close` may still come from another
    // thread after this check, which is why the result of `add` is checked too.
    if (processes_.isClosed())
        throw HLSRelayError(HLSRelayError::Kind::ended);
    ChildProcessOptions options;
    options.pipeOutput = true;
    options.terminationGrace = terminationGrace;
    auto child = std::make_shared<ChildProcess>(executor, SystemClock::shared(), executable_,
                                                arguments(source_, 0, true), std::move(options));
    // Closed meanwhile: the registry has ended it already.
    if (!processes_.add(id, Running{std::move(executor), child}))
        throw HLSRelayError(HLSRelayError::Kind::ended);
    return child;
}

// Copies the weak pointer into the posted task, as this entry may be gone when it runs. If the
// response has dropped its child by then, `lock` gives null and nothing is left to end.
void HLSRelay::Running::stop() const {
    // The child belongs to the executor of its response; the request to end it goes there.
    asio::post(executor, [child = child] {
        if (const auto alive = child.lock())
            alive->requestTermination();
    });
}

void HLSRelay::close() { processes_.close(); }

bool HLSRelay::isClosed() const { return processes_.isClosed(); }

std::size_t HLSRelay::runningCount() const { return processes_.count(); }

}  // namespace vistagon
