#include "VistagonServer/Conversion/VideoDuration.h"

#include <utility>

#include "Platform/Text.h"
#include "Platform/ThreadPool.h"
#include "VistagonServer/Conversion/FFmpeg.h"
#include "VistagonServer/Conversion/detail/MovieFrameDecoder.h"
#include "VistagonServer/Media/MediaTracks.h"

namespace vistagon {

namespace {

std::optional<double> headerDuration(const std::filesystem::path& file) {
    if (const auto tracks = MediaTracks::load(file); tracks && tracks->duration)
        return tracks->duration;
    const auto extension = text::lowercased(file.extension().string());
    if (extension == ".mp4" || extension == ".m4v" || extension == ".mov")
        return detail::MovieFrameDecoder::duration(file);
    return std::nullopt;
}

}  // namespace

boost::asio::awaitable<std::optional<double>> videoDuration(std::filesystem::path file, ThreadPool* blocking,
                                                            Clock& clock) {
    std::optional<double> duration;
    try {
        if (blocking) {
            auto reading = blocking->run([&file] { return headerDuration(file); });
            duration = co_await std::move(reading);
        } else {
            duration = headerDuration(file);
        }
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        // A pool that shut down reads nothing; the probe below may still know.
    }
    if (duration)
        co_return duration;
    co_return co_await FFmpeg::duration(std::move(file), clock);
}

}  // namespace vistagon
