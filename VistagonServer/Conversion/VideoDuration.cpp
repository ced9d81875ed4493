/*
 * Finds a video's playing time by trying cheap header reads first and an FFmpeg probe last. The
 * header step also returns the file's size, which the probe's answer is later checked against. A
 * header step that fails or finds nothing leads to the probe.
 */
#include "VistagonServer/Conversion/VideoDuration.h"

#include <cstdint>
#include <system_error>
#include <utility>

#include "Platform/Text.h"
#include "Platform/ThreadPool.h"
#include "VistagonServer/Conversion/FFmpeg.h"
#include "VistagonServer/Conversion/detail/MovieFrameDecoder.h"
#include "VistagonServer/Media/MediaTracks.h"

namespace vistagon {

namespace {

struct HeaderReading {
    std::optional<double> duration;
    /// The file's size, which bounds every duration claimed for it.
    std::uint64_t bytes = 0;
};

std::uint64_t sizeOf(const std::filesystem::path& file) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    return error ? 0 : size;
}

HeaderReading readHeader(const std::filesystem::path& file) {
    HeaderReading reading{std::nullopt, sizeOf(file)};
    const auto extension = text::lowercased(file.extension().string());
    // Tracks that load without a duration still fall through to the movie header for the three
    // listed extensions.
    if (const auto tracks = MediaTracks::load(file); tracks && tracks->duration)
        reading.duration = tracks->duration;
    else if (extension == ".mp4" || extension == ".m4v" || extension == ".mov")
        reading.duration = MediaTracks::credibleDuration(detail::MovieFrameDecoder::duration(file), reading.bytes);
    return reading;
}

}  // namespace

boost::asio::awaitable<std::optional<double>> videoDuration(std::filesystem::path file, ThreadPool* blocking,
                                                            Clock& clock) {
    std::optional<HeaderReading> reading;
    try {
        if (blocking) {
            // Capturing the path by reference works because it lives in this coroutine's frame,
            // which stays suspended until the job has finished; the path is moved away only later.
            auto running = blocking->run([&file] { return readHeader(file); });
            reading = co_await std::move(running);
        } else {
            reading = readHeader(file);
        }
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        // A pool that shut down reads nothing; the probe below may still know.
    }
    if (reading && reading->duration)
        co_return reading->duration;
    // The size is read again only if the header step gave no result. This must come before the
    // next line, which moves the path.
    const auto bytes = reading ? reading->bytes : sizeOf(file);
    auto probing = FFmpeg::duration(std::move(file), clock);
    const auto probed = co_await std::move(probing);
    co_return MediaTracks::credibleDuration(probed, bytes);
}

}  // namespace vistagon
