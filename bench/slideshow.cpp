// The seamless slideshow's encoder beside FFmpeg encoding the same still photo with the same output line (the photo
// looped from its file at 5 frames a second, paced with -re). Both streams go into the same low-delay, single-threaded
// decoder (a threaded one holds a frame per thread back), which turns every frame into an 8×8 picture. Reported for
// each: the time to the first byte and to the first decoded picture, and the processor time of the encoder per second
// of stream; for ours also the processor time of this process (the frame feed and the body), and the delay from
// `show()` to the first decoded picture of the new photo. The run lasts VISTAGON_SLIDESHOW_BENCH_SECONDS (20 s unless
// set); the photo changes every 3 s from the 4th second.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "Platform/ChildProcess.h"
#include "Platform/Clock.h"
#include "Platform/Http/ResponseBodyWriter.h"
#include "VistagonServer/Conversion/FFmpeg.h"
#include "VistagonServer/Conversion/SleepGuard.h"
#include "VistagonServer/Conversion/SlideshowStream.h"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace vistagon;
using Instant = std::chrono::steady_clock::time_point;

double secondsBetween(Instant from, Instant to) { return std::chrono::duration<double>(to - from).count(); }

// User plus system time of all threads in this process. RUSAGE_SELF leaves out child processes, so
// neither the encoder nor the decoder is counted.
double processorSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// User plus system time of a running process, from /proc; 0 when it is gone.
double processSeconds(int pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(file)), {});
    // The second field is the command name in parentheses, which may itself hold spaces or ")", so
    // the fields are counted from the last ")". Two characters further on, the state field begins.
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::vector<std::string> values(std::istream_iterator<std::string>(fields), {});
    // utime and stime are the 14th and 15th fields; the values start at the 3rd.
    if (values.size() < 13)
        return 0;
    // Field 3 is values[0], so field 14 is values[11] and field 15 is values[12]. Both are in
    // clock ticks: 150 and 50 ticks at 100 per second make 2 seconds.
    return static_cast<double>(std::stoll(values[11]) + std::stoll(values[12]))
           / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Our own FFmpeg children whose command line holds `marker`.
std::optional<int> childWith(std::string_view marker) {
    // Returns the first match in whatever order /proc lists them, so the marker must appear in
    // just one child's command line. "image2pipe" does: it is an input option of the encoder and
    // absent from the decoder's arguments.
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        // Process folders have purely numeric names; the rest of /proc is passed over.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string pid, command, state;
        long parent = 0;
        // Reading word by word needs a command name without spaces, as "(ffmpeg)" is. A process
        // that ended during the walk fails to read and is skipped.
        if (!(stat >> pid >> command >> state >> parent) || parent != ::getpid())
            continue;
        std::ifstream line(entry.path() / "cmdline");
        // The arguments are separated by NUL bytes here, so a marker has to lie within one
        // argument.
        const std::string arguments((std::istreambuf_iterator<char>(line)), {});
        if (arguments.find(marker) != std::string::npos)
            return std::stoi(name);
    }
    return std::nullopt;
}

// Makes a single-coloured JPEG, leaves it in the folder and returns its bytes. The colour is both
// the file name and a name FFmpeg must know. The path goes into a shell command unquoted, so the
// folder must have no spaces.
std::string photo(const std::filesystem::path& folder, const std::string& colour) {
    const auto file = folder / (colour + ".jpg");
    const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i color=" + colour
                                + ":s=1920x1080 -frames:v 1 -update 1 -q:v 2 " + file.string();
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("ffmpeg could not make the photo");
    std::ifstream stream(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), {});
}

// Decodes a transport stream given chunk by chunk into 8×8 RGB pictures and notes when each came and its colour.
class Decoder {
public:
    struct Picture {
        Instant at;
        // '?' stands for a picture that is neither clearly red nor clearly blue, such as a blend
        // of both.
        char colour;  // 'r', 'b' or '?'
    };

    explicit Decoder(asio::any_io_executor executor) {
        ChildProcessOptions options;
        options.pipeInput = true;
        options.pipeOutput = true;
        // The small probe size, the zero analysis time and the two low-latency flags keep FFmpeg
        // from collecting input before it decodes. Passthrough writes one picture for each decoded
        // frame; a constant output rate could repeat or drop some and falsify the count and the
        // times.
        child_ = std::make_shared<ChildProcess>(
            executor, SystemClock::shared(), *FFmpeg::executable(),
            std::vector<std::string>{
                "-nostdin", "-v",      "error",     "-probesize", "32",          "-analyzeduration",
                "0",        "-fflags", "nobuffer",  "-flags",     "low_delay",   "-threads",
                "1",        "-f",      "mpegts",    "-i",         "pipe:0",      "-map",
                "0:v",      "-vf",     "scale=8:8", "-fps_mode",  "passthrough", "-pix_fmt",
                "rgb24",    "-f",      "rawvideo",  "pipe:1"},
            std::move(options));
        // The reader is static and shares ownership of the child and the list, so it does not
        // depend on this object once it has started.
        asio::co_spawn(executor, read(child_, pictures_), asio::detached);
    }

    asio::awaitable<void> write(std::string_view chunk) {
        // Noted before the write, so time spent waiting on the decoder's pipe does not count
        // towards the first byte.
        if (!firstByte)
            firstByte = std::chrono::steady_clock::now();
        co_await child_->writeInput(chunk);
    }
    void close() {
        // Closing the input tells FFmpeg that the stream has ended. The reader finishes when its
        // output ends too, which needs the loop to keep running for a while after this call.
        child_->closeInput();
        child_->requestTermination();
    }

    const std::vector<Picture>& pictures() const { return *pictures_; }
    std::optional<Instant> firstByte;

private:
    static asio::awaitable<void> read(std::shared_ptr<ChildProcess> child,
                                      std::shared_ptr<std::vector<Picture>> pictures) {
        // One picture is 64 pixels of 3 bytes, 192 bytes in all.
        constexpr std::size_t size = 8 * 8 * 3;
        std::string pending;
        try {
            for (;;) {
                const auto chunk = co_await child->readOutput();
                if (chunk.empty())
                    break;
                pending += chunk;
                // Chunks from a pipe do not follow picture borders. A chunk of 500 bytes gives two
                // pictures and leaves 116 bytes in `pending` for the next one.
                while (pending.size() >= size) {
                    long red = 0, blue = 0;
                    for (std::size_t index = 0; index < size; index += 3) {
                        // A plain char may be signed, and 200 would then count as -56; hence the
                        // cast.
                        red += static_cast<unsigned char>(pending[index]);
                        blue += static_cast<unsigned char>(pending[index + 2]);
                    }
                    // The factor 4 leaves room for the losses of JPEG and video coding. A red
                    // picture with sums of 16,000 and 100 gives 'r'; equal sums, black included,
                    // give '?'.
                    const char colour = red > 4 * blue ? 'r' : blue > 4 * red ? 'b' : '?';
                    pictures->push_back({std::chrono::steady_clock::now(), colour});
                    pending.erase(0, size);
                }
            }
        } catch (...) {
        }
    }

    std::shared_ptr<ChildProcess> child_;
    std::shared_ptr<std::vector<Picture>> pictures_ = std::make_shared<std::vector<Picture>>();
};

// Takes the place of an HTTP connection: what the stream's producer writes goes straight into the
// decoder. It holds a reference, so the decoder must outlive it.
class DecoderBody final : public ResponseBodyWriter {
public:
    explicit DecoderBody(Decoder& decoder) : decoder_(decoder) {}
    asio::awaitable<void> write(std::string_view chunk) override {
        written_ += chunk.size();
        // Waits for the decoder's input to take the chunk, so a slow decoder holds the producer
        // back.
        co_await decoder_.write(chunk);
    }
    // Nothing to do here, because the benchmark closes the decoder itself.
    asio::awaitable<void> finish() override { co_return; }
    // The stream is never told that its client left, so it runs until the benchmark closes it.
    bool clientGone() const override { return false; }
    std::uint64_t bytesWritten() const override { return written_; }

private:
    Decoder& decoder_;
    std::uint64_t written_ = 0;
};

std::chrono::seconds runLength() {
    const char* configured = std::getenv("VISTAGON_SLIDESHOW_BENCH_SECONDS");
    // Less than 8, or text that is not a number (atoi gives 0), becomes 8 seconds. That leaves
    // room for one photo change at second 4; the default 20 seconds give five, at 4, 7, 10, 13 and
    // 16.
    return std::chrono::seconds(configured ? std::max(8, std::atoi(configured)) : 20);
}

void runFor(asio::io_context& io, std::chrono::steady_clock::duration length) {
    // Without restart(), a context that has run out of work or been stopped would return from
    // run_for() at once. Coroutines on this loop move only inside this call, since no other thread
    // runs it.
    io.restart();
    io.run_for(length);
}

// Takes a copy because sorting changes the order. An empty list gives -1, and an even count gives
// the upper middle value: 3 for 1, 2, 3, 4.
double median(std::vector<double> values) {
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The benchmark has no Helpers folder beside it: the system's FFmpeg stands in.
const std::filesystem::path systemFFmpeg = "/usr/bin/ffmpeg";

void slideshowEncoder(benchmark::State& state) {
    // Must stay alive for the whole function, since the decoder asks FFmpeg::executable() in each
    // iteration.
    const FFmpeg::ScopedLocation location(systemFFmpeg);
    const auto folder = std::filesystem::temp_directory_path() / ("slideshow-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto red = photo(folder, "red");
    const auto blue = photo(folder, "blue");
    for (auto _ : state) {
        asio::io_context io;
        // Keeps run_for() going for its full length even when nothing is queued at the moment.
        auto guard = asio::make_work_guard(io);
        SleepGuard sleepGuard([](bool) {});
        Decoder decoder(io.get_executor());
        DecoderBody body(decoder);
        auto stream = std::make_shared<SlideshowStream>(ServedPhoto{UUID::random(), "Red", red});
        auto response = stream->response(HttpRequest::make("GET", "/slideshow"), sleepGuard);
        // Taken just before the stream starts, so making the photos and launching the decoder are
        // left out.
        const double processorBefore = processorSeconds();
        const auto start = std::chrono::steady_clock::now();
        asio::co_spawn(io, std::get<HttpProducedBody>(response.body).producer(body), asio::detached);
        // Gives the encoder a second to start before it is looked up in /proc. The second belongs
        // to the measured run.
        runFor(io, 1s);
        const auto encoder = childWith("image2pipe");
        if (!encoder)
            state.SkipWithError("the slideshow encoder was not found among this process's children");

        // The photo changes every 3 s from the 4th second; each change is timed to the first picture of its colour.
        std::vector<std::pair<Instant, char>> changes;
        char showing = 'r';
        const auto length = runLength();
        // A change needs 2 seconds left in the run for its picture to arrive. Times are reckoned
        // from `start`, so small delays do not add up from one change to the next.
        for (auto at = 4s; at + 2s <= length; at += 3s) {
            runFor(io, start + at - std::chrono::steady_clock::now());
            showing = showing == 'r' ? 'b' : 'r';
            stream->show(ServedPhoto{UUID::random(), "Next", showing == 'r' ? red : blue});
            changes.emplace_back(std::chrono::steady_clock::now(), showing);
        }
        runFor(io, start + length - std::chrono::steady_clock::now());
        const double elapsed = secondsBetween(start, std::chrono::steady_clock::now());
        // Read while the encoder is still running, because its /proc entry, and with it the time,
        // goes when the process does.
        const double encoderSeconds = encoder ? processSeconds(*encoder) : -1;
        // The decoder's feeding and the reading of its pictures also happen in this process, so
        // they are part of this figure.
        const double ownSeconds = processorSeconds() - processorBefore;
        stream->close();
        decoder.close();
        // Without the guard the loop returns as soon as the remaining work is done, so 5 seconds
        // is an upper limit and not a fixed wait.
        guard.reset();
        runFor(io, 5s);

        const auto& pictures = decoder.pictures();
        std::vector<double> delays;
        // The colours alternate, so a late picture of the previous photo does not match. The delay
        // includes encoding, decoding and both pipes. A change whose colour never came adds no
        // delay and shows as a gap between "changes_seen" and "changes".
        for (const auto& [when, colour] : changes) {
            const auto seen = std::find_if(pictures.begin(), pictures.end(), [&](const auto& picture) {
                return picture.at > when && picture.colour == colour;
            });
            if (seen != pictures.end())
                delays.push_back(secondsBetween(when, seen->at));
        }
        // -1 marks a value that was not measured, here because no byte came.
        state.counters["first_byte_s"] = decoder.firstByte ? secondsBetween(start, *decoder.firstByte) : -1;
        state.counters["first_picture_s"] = pictures.empty() ? -1 : secondsBetween(start, pictures.front().at);
        // Processor seconds per second of stream: 2 seconds used in a run of 20 give 0.1.
        state.counters["encoder_cpu_s_per_s"] = encoderSeconds / elapsed;
        state.counters["feed_cpu_s_per_s"] = ownSeconds / elapsed;
        state.counters["pictures_per_s"] = static_cast<double>(pictures.size()) / elapsed;
        state.counters["show_delay_median_s"] = median(delays);
        state.counters["show_delay_max_s"] = delays.empty() ? -1 : *std::max_element(delays.begin(), delays.end());
        state.counters["changes_seen"] = static_cast<double>(delays.size());
        state.counters["changes"] = static_cast<double>(changes.size());
    }
    std::filesystem::remove_all(folder);
}

// The same output line with FFmpeg reading the photo itself: the least this encoder line costs.
void ffmpegLoopedPhoto(benchmark::State& state) {
    const FFmpeg::ScopedLocation location(systemFFmpeg);
    const auto folder = std::filesystem::temp_directory_path() / ("slideshow-peer-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // The returned bytes are not needed here; the call is made for the file it leaves in the
    // folder, which FFmpeg reads below.
    photo(folder, "red");
    auto arguments = SlideshowStream::encoderArguments();
    // "-f image2pipe -framerate 5 -i pipe:0" becomes the looped file.
    const auto input = std::find(arguments.begin(), arguments.end(), "image2pipe") - 1;
    // The range starts at the "-f" before "image2pipe" and ends just past "pipe:0", so it covers
    // the whole input part. Both words must be present in encoderArguments(), or the iterators
    // would not form a valid range.
    const auto output = std::find(input, arguments.end(), "pipe:0") + 1;
    const std::vector<std::string> looped{"-re", "-loop", "1", "-framerate", "5", "-i", (folder / "red.jpg").string()};
    // erase() returns the place where the input stood, and the new input goes in there. The order
    // matters to FFmpeg, which applies options to the next file named after them; the output
    // options behind it stay untouched.
    arguments.insert(arguments.erase(input, output), looped.begin(), looped.end());
    for (auto _ : state) {
        asio::io_context io;
        auto guard = asio::make_work_guard(io);
        Decoder decoder(io.get_executor());
        ChildProcessOptions options;
        options.pipeOutput = true;
        // Taken before the process is created, so FFmpeg's start is part of the time to the first
        // byte.
        const auto start = std::chrono::steady_clock::now();
        auto encoder = std::make_shared<ChildProcess>(io.get_executor(), SystemClock::shared(), *FFmpeg::executable(),
                                                      arguments, std::move(options));
        // The lambda captures nothing and gets its values as parameters, which live in the
        // coroutine. Captures would belong to the temporary lambda, gone after this statement
        // while the coroutine still runs.
        asio::co_spawn(
            io,
            [](std::shared_ptr<ChildProcess> encoder, Decoder& decoder) -> asio::awaitable<void> {
                for (;;) {
                    // Uses the slideshow stream's own read size, so the size of the reads does not
                    // set the two measurements apart.
                    const auto chunk = co_await encoder->readOutput(SlideshowStream::readSize);
                    if (chunk.empty())
                        break;
                    co_await decoder.write(chunk);
                }
            }(encoder, decoder),
            asio::detached);
        runFor(io, start + runLength() - std::chrono::steady_clock::now());
        const double elapsed = secondsBetween(start, std::chrono::steady_clock::now());
        // As above, read before the process is asked to end.
        const double encoderSeconds = processSeconds(encoder->pid());
        encoder->requestTermination();
        decoder.close();
        guard.reset();
        runFor(io, 5s);
        const auto& pictures = decoder.pictures();
        state.counters["first_byte_s"] = decoder.firstByte ? secondsBetween(start, *decoder.firstByte) : -1;
        state.counters["first_picture_s"] = pictures.empty() ? -1 : secondsBetween(start, pictures.front().at);
        state.counters["encoder_cpu_s_per_s"] = encoderSeconds / elapsed;
        state.counters["pictures_per_s"] = static_cast<double>(pictures.size()) / elapsed;
    }
    std::filesystem::remove_all(folder);
}

// One iteration is a full run of many seconds, and the counters are set anew on each pass, so a
// second iteration would only overwrite the first.
BENCHMARK(slideshowEncoder)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(ffmpegLoopedPhoto)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
