/*
 * Makes one endless video out of whichever photo is current. `response` only prepares headers and
 * a body producer; when that body starts, `stream` registers it, takes a lease, starts an
 * `Encoder` and copies FFmpeg's output to the TV. At the same time the encoder's own coroutine
 * pulls `currentFrame` and writes it to FFmpeg's input. The two loops meet only through the child
 * process, while all responses share `photo_`, guarded by `lock_`, and the encoder list. `show`
 * therefore changes the picture in running streams, and `close` makes `currentFrame` return
 * nothing, which ends the feeding.
 */
#include "VistagonServer/Conversion/SlideshowStream.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "Platform/ChildProcess.h"
#include "Platform/Http/ResponseBodyWriter.h"
#include "VistagonServer/Conversion/ConversionLimiter.h"
#include "VistagonServer/Conversion/DeadlineBodyWriter.h"
#include "VistagonServer/Conversion/FFmpeg.h"
#include "VistagonServer/Conversion/H264Encoder.h"
#include "VistagonServer/Conversion/StreamRegistration.h"
#include "VistagonServer/ResourceBundle.h"
#include "VistagonServer/UPnP/DLNAFeatures.h"

namespace vistagon {

namespace asio = boost::asio;

SlideshowError SlideshowError::stopped() { return SlideshowError(localized("The slideshow has stopped.")); }

/// One FFmpeg making the stream for one response, fed by a frame source until it is stopped. Lives on the executor
/// of its response; `stop` may come from any thread.
class SlideshowStream::Encoder : public std::enable_shared_from_this<Encoder> {
public:
    /// The JPEG bytes to send next; empty ends the stream.
    using FrameSource = std::function<std::string()>;

    Encoder(asio::any_io_executor executor, const std::filesystem::path& executable, FrameSource frames)
        : executor_(std::move(executor)), frames_(std::move(frames)) {
        ChildProcessOptions options;
        options.pipeInput = true;
        options.pipeOutput = true;
        options.terminationGrace = terminationGrace;
        child_ = std::make_shared<ChildProcess>(executor_, SystemClock::shared(), executable, encoderArguments(),
                                                std::move(options));
    }

    /// Starts feeding frames; call once, on the executor.
    void feed() { asio::co_spawn(executor_, feeding(shared_from_this()), asio::detached); }

    ChildProcess& child() { return *child_; }

    /// Idempotent: FFmpeg gets SIGTERM now and SIGKILL after the grace period, through its handle.
    void stop() {
        {
            const std::lock_guard guard(lock_);
            if (stopped_)
                return;
            stopped_ = true;
        }
        // The termination is posted because the caller may be on another thread than the child's
        // executor. The handler holds the child itself, so it still works if the encoder is
        // destroyed before it runs.
        asio::post(executor_, [child = child_] { child->requestTermination(); });
    }

    bool stopped() const {
        const std::lock_guard guard(lock_);
        return stopped_;
    }

private:
    // Static with `self` by value, so that the coroutine frame owns the encoder across every
    // suspension.
    static asio::awaitable<void> feeding(std::shared_ptr<Encoder> self) {
        using namespace asio::experimental::awaitable_operators;
        asio::steady_timer timer(self->executor_);
        try {
            // Checked before each frame: a stop request or an FFmpeg that has exited ends the loop
            // at the latest after the current send and pause.
            while (!self->stopped() && !self->child_->exitStatus()) {
                const auto frame = self->frames_();
                if (frame.empty())
                    break;
                // A TV that stopped reading fills FFmpeg's output and then its input: the send times out.
                timer.expires_after(sendTimeout);
                // The first of the two to succeed cancels the other. Index 0 means the write
                // finished, and its value must also be true; index 1 means two seconds passed
                // first. Either failure ends the feeding.
                const auto sent = co_await (self->child_->writeInput(frame) || timer.async_wait(asio::use_awaitable));
                if (sent.index() != 0 || !std::get<0>(sent))
                    break;
                // The pause starts once FFmpeg has taken the frame, so two sends never begin less
                // than 200 ms apart.
                timer.expires_after(frameInterval);
                co_await timer.async_wait(asio::use_awaitable);
            }
        } catch (...) {
            // A failed send ends this encoder like a stop.
        }
        // Every way out of the loop arrives here, exceptions included: FFmpeg sees the end of its
        // input and is then asked to terminate.
        self->child_->closeInput();
        self->stop();
    }

    asio::any_io_executor executor_;
    FrameSource frames_;
    std::shared_ptr<ChildProcess> child_;
    mutable std::mutex lock_;
    bool stopped_ = false;
};

// `executable_` is const, so FFmpeg is looked up inside the initializer. If it is missing, the
// exception leaves before a stream exists.
SlideshowStream::SlideshowStream(ServedPhoto photo)
    : executable_([] {
          auto found = FFmpeg::executable();
          if (!found)
              throw SlideshowError("Seamless slideshow needs FFmpeg. " + localized(FFmpeg::missingSentence));
          return std::move(*found);
      }()),
      photo_(std::move(photo)) {}

// A response body holds a shared pointer to its stream, so this runs only when no body is left
// that uses it.
SlideshowStream::~SlideshowStream() { close(); }

std::vector<std::string> SlideshowStream::encoderArguments() {
    // FFmpeg applies options to the next input or output named, so their order matters. The tiny
    // probe size and zero analysis time keep it from collecting input before it starts.
    // `-framerate 5` has to match `frameInterval` (1000 / 200 ms), and `fps=25` then repeats each
    // JPEG five times.
    std::vector<std::string> arguments{"-nostdin",
                                       "-hide_banner",
                                       "-loglevel",
                                       "error",
                                       "-probesize",
                                       "32",
                                       "-analyzeduration",
                                       "0",
                                       "-f",
                                       "image2pipe",
                                       "-framerate",
                                       "5",
                                       "-i",
                                       "pipe:0",
                                       "-f",
                                       "lavfi",
                                       "-i",
                                       "anullsrc=r=48000:cl=stereo",
                                       "-map",
                                       "0:v",
                                       "-map",
                                       "1:a",
                                       "-c:a",
                                       "ac3",
                                       "-b:a",
                                       "192k",
                                       "-vf",
                                       "fps=25,format=yuv420p"};
    const auto encoder = h264EncoderArguments();
    arguments.insert(arguments.end(), encoder.begin(), encoder.end());
    // Video and audio together take 2000k + 192k = 2192k, which leaves room for packet overhead
    // below the 3000k mux rate; the multiplexer fills the rest with null packets. Raising a bit
    // rate means checking this sum again.
    arguments.insert(arguments.end(),
                     {"-profile:v", "main", "-level", "3.1", "-g", "25", "-b:v", "2000k", "-maxrate", "2000k",
                      "-bufsize", "2000k", "-f", "mpegts", "-muxrate", "3000k", "-muxdelay", "0", "pipe:1"});
    return arguments;
}

void SlideshowStream::show(ServedPhoto photo) {
    const std::lock_guard guard(lock_);
    if (encoders_.isClosed())
        throw SlideshowError::stopped();
    photo_ = std::move(photo);
}

// Returns a copy, so an encoder can go on writing its frame while `show` replaces the photo. The
// feeding loop takes an empty result as the end of the stream.
std::string SlideshowStream::currentFrame() const {
    const std::lock_guard guard(lock_);
    return encoders_.isClosed() ? std::string() : photo_.data;
}

std::string SlideshowStream::title() const {
    const std::lock_guard guard(lock_);
    return photo_.title;
}

void SlideshowStream::close() { encoders_.close(); }

bool SlideshowStream::isClosed() const { return encoders_.isClosed(); }

std::size_t SlideshowStream::encoderCount() const { return encoders_.count(); }

// The write time-out is the smaller of `sendTimeout` and the limiter's value: 30 s from the
// limiter gives 2 s, 500 ms gives 500 ms, and no value gives 2 s.
HttpResponse SlideshowStream::response(const HttpRequest& request, SleepGuard& sleepGuard, ConversionLimiter* limiter) {
    HttpResponse response(200);
    response.headers.set("Content-Type", "video/mpeg");
    response.headers.set("Cache-Control", "no-store");
    // The body has no length, so closing the connection is what marks its end.
    response.headers.set("Connection", "close");
    response.headers.set(upnp::transferModeHeader, upnp::streamingTransferMode);
    response.headers.set(upnp::contentFeaturesHeader, upnp::liveFeatures);
    // HEAD gets the same endless body, which the server never starts for it: no length, no encoder, no place.
    auto admission = ConversionLimiter::admit(limiter, request);
    // A TV's writes wait no longer than its frames may: one that stops reading loses its stream either way.
    const auto writeTimeout =
        std::min<std::chrono::milliseconds>(sendTimeout, admission.writeTimeout.value_or(sendTimeout));
    // An empty address becomes no client, and `StreamRegistration` then counts nothing.
    std::optional<std::string> client;
    if (!request.remoteAddress.empty())
        client = request.remoteAddress;
    response.body =
        HttpProducedBody{[self = shared_from_this(), client, &sleepGuard, writeTimeout](ResponseBodyWriter& body) {
                             // The captures are passed on as arguments, so the coroutine frame has
                             // its own copies and doesn't depend on this lambda. `sleepGuard`
                             // stays a reference and must outlive the response.
                             return stream(self, client, sleepGuard, writeTimeout, body);
                         },
                         std::nullopt};
    // The action does nothing when it runs. It exists to own the slot, which is held until the
    // action is destroyed, whether or not the body ever started.
    response.onRelease([slot = std::move(admission.slot)] {});
    return response;
}

// The frame source holds the stream weakly, so an encoder never keeps its stream alive; once the
// stream is gone it yields an empty frame, which ends the feeding.
std::shared_ptr<SlideshowStream::Encoder> SlideshowStream::startEncoder(const UUID& id,
                                                                        asio::any_io_executor executor) {
    auto encoder =
        std::make_shared<Encoder>(std::move(executor), executable_, [weak = weak_from_this()]() -> std::string {
            const auto stream = weak.lock();
            return stream ? stream->currentFrame() : std::string();
        });
    // A stream closed meanwhile stops the encoder at once.
    if (!encoders_.add(id, encoder))
        throw SlideshowError::stopped();
    // Feeding starts only after `add` has accepted the encoder, so a closed stream throws before a
    // frame is sent.
    encoder->feed();
    return encoder;
}

asio::awaitable<void> SlideshowStream::stream(std::shared_ptr<SlideshowStream> self, std::optional<std::string> client,
                                              SleepGuard& sleepGuard, std::chrono::milliseconds writeTimeout,
                                              ResponseBodyWriter& body) {
    // Locals are destroyed in reverse order: the lease ends first and the client's count is given
    // back last.
    StreamRegistration open(sleepGuard, std::move(client));
    open.open();
    const auto id = UUID::random();
    // Made before the encoder is added under the same id, so every later exit, a throwing
    // `startEncoder` or write included, passes through the lease's destructor.
    const RunningProcesses<std::shared_ptr<Encoder>>::Lease lease(self->encoders_, id);
    const auto encoder = self->startEncoder(id, co_await asio::this_coro::executor);
    DeadlineBodyWriter bounded(body, writeTimeout);
    // FFmpeg is read only as fast as the TV takes its output.
    for (;;) {
        // An empty chunk means FFmpeg's output has ended, which is the normal end of the body.
        const auto chunk = co_await encoder->child().readOutput(readSize);
        if (chunk.empty())
            break;
        co_await bounded.write(chunk);
    }
}

}  // namespace vistagon
