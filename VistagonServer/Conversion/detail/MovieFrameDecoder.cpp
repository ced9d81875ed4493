#include "VistagonServer/Conversion/detail/MovieFrameDecoder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

namespace vistagon::detail {

namespace fs = std::filesystem;

namespace {

// Packets read after the seek before giving up: enough for any decoder's delay and a damaged stretch.
constexpr int maximumPackets = 2000;
// Decoded pictures larger than this are refused rather than scaled.
constexpr int maximumDecodedSide = 16384;

struct FormatClose {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecFree {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct ScaleFree {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};

using Deadline = std::chrono::steady_clock::time_point;

int pastDeadline(void* opaque) {
    return std::chrono::steady_clock::now() > *static_cast<const Deadline*>(opaque) ? 1 : 0;
}

// The libraries would otherwise write their complaints about damaged files to standard error.
void quietLibraries() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

/// The display matrix's turn and mirror as signs: a decoded pixel (x, y) shows at (a·x + c·y, b·x + d·y), moved
/// back into the picture. Only quarter turns and mirrors count; any other matrix leaves the picture as decoded.
struct Orientation {
    int a = 1;
    int b = 0;
    int c = 0;
    int d = 1;

    bool swapsSides() const { return a == 0; }
};

Orientation orientation(const AVStream* stream) {
    std::size_t size = 0;
    const auto* data = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (!data || size < 9 * sizeof(std::int32_t))
        return {};
    std::int32_t matrix[9];
    std::memcpy(matrix, data, sizeof matrix);
    // 16.16 fixed point; a scaled matrix still has its signs.
    const auto sign = [](std::int32_t value) { return std::abs(value) < (1 << 12) ? 0 : value < 0 ? -1 : 1; };
    const Orientation turned{sign(matrix[0]), sign(matrix[1]), sign(matrix[3]), sign(matrix[4])};
    const bool straight = turned.a != 0 && turned.d != 0 && turned.b == 0 && turned.c == 0;
    const bool quarter = turned.a == 0 && turned.d == 0 && turned.b != 0 && turned.c != 0;
    return straight || quarter ? turned : Orientation{};
}

/// `source` (RGB) laid out as `turn` shows it.
Bitmap oriented(const Bitmap& source, const Orientation& turn) {
    if (turn.a == 1 && turn.d == 1)
        return source;
    Bitmap result;
    result.channels = 3;
    result.width = turn.swapsSides() ? source.height : source.width;
    result.height = turn.swapsSides() ? source.width : source.height;
    result.pixels.resize(source.pixels.size());
    // The smallest shown coordinates, so the turned picture starts at (0, 0).
    const int lowX = std::min(turn.a, 0) * (source.width - 1) + std::min(turn.c, 0) * (source.height - 1);
    const int lowY = std::min(turn.b, 0) * (source.width - 1) + std::min(turn.d, 0) * (source.height - 1);
    for (int y = 0; y < source.height; ++y) {
        for (int x = 0; x < source.width; ++x) {
            const int shownX = turn.a * x + turn.c * y - lowX;
            const int shownY = turn.b * x + turn.d * y - lowY;
            const auto from = (static_cast<std::size_t>(y) * source.width + x) * 3;
            const auto to = (static_cast<std::size_t>(shownY) * result.width + shownX) * 3;
            std::memcpy(&result.pixels[to], &source.pixels[from], 3);
        }
    }
    return result;
}

/// The first picture the decoder gives after the demuxer's position; nothing at the end or on a read error.
std::unique_ptr<AVFrame, FrameFree> firstPicture(AVFormatContext& format, AVCodecContext& decoder, int streamIndex) {
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    if (!packet || !frame)
        return nullptr;
    bool draining = false;
    for (int packets = 0; packets < maximumPackets;) {
        if (!draining) {
            const int read = av_read_frame(&format, packet.get());
            if (read == AVERROR_EOF) {
                draining = true;
                avcodec_send_packet(&decoder, nullptr);
            } else if (read < 0) {
                return nullptr;
            } else {
                const bool ours = packet->stream_index == streamIndex;
                // A damaged packet is skipped; the decoder may still find a picture in the next ones.
                if (ours)
                    avcodec_send_packet(&decoder, packet.get());
                av_packet_unref(packet.get());
                if (!ours)
                    continue;
                ++packets;
            }
        }
        const int received = avcodec_receive_frame(&decoder, frame.get());
        if (received == 0)
            return frame;
        if (received != AVERROR(EAGAIN) || draining)
            return nullptr;
    }
    return nullptr;
}

/// The picture as RGB of `width` × `height`, its colours read by its own matrix and range.
std::optional<Bitmap> scaled(const AVFrame& frame, int width, int height) {
    std::unique_ptr<SwsContext, ScaleFree> scaler(
        sws_getContext(frame.width, frame.height, static_cast<AVPixelFormat>(frame.format), width, height,
                       AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!scaler)
        return std::nullopt;
    // Refused (and harmless) for pictures that are not YUV.
    sws_setColorspaceDetails(scaler.get(), sws_getCoefficients(frame.colorspace), frame.color_range == AVCOL_RANGE_JPEG,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    std::uint8_t* planes[4] = {};
    int lineSizes[4] = {};
    // Aligned and padded: the scaler writes whole vectors.
    if (av_image_alloc(planes, lineSizes, width, height, AV_PIX_FMT_RGB24, 64) < 0)
        return std::nullopt;
    const int rows = sws_scale(scaler.get(), frame.data, frame.linesize, 0, frame.height, planes, lineSizes);
    std::optional<Bitmap> bitmap;
    if (rows == height) {
        bitmap.emplace();
        bitmap->width = width;
        bitmap->height = height;
        bitmap->channels = 3;
        bitmap->pixels.resize(static_cast<std::size_t>(width) * height * 3);
        for (int row = 0; row < height; ++row)
            std::memcpy(&bitmap->pixels[static_cast<std::size_t>(row) * width * 3], planes[0] + row * lineSizes[0],
                        static_cast<std::size_t>(width) * 3);
    }
    av_freep(&planes[0]);
    return bitmap;
}

Deadline deadlineFromNow() {
    return std::chrono::steady_clock::now()
           + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
               std::chrono::duration<double>(MovieFrameDecoder::timeLimit));
}

// The file opened as MP4/QuickTime, its reads interrupted once `deadline` (which must outlive the context) passed.
std::unique_ptr<AVFormatContext, FormatClose> openMovie(const fs::path& file, Deadline& deadline) {
    quietLibraries();
    AVFormatContext* opening = avformat_alloc_context();
    if (!opening)
        return nullptr;
    opening->interrupt_callback.callback = pastDeadline;
    opening->interrupt_callback.opaque = &deadline;
    AVDictionary* options = nullptr;
    // A file's contents never make us open anything but files (no network, no pipes, no devices).
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    std::error_code error;
    const auto absolute = fs::absolute(file, error);
    const std::string url = "file:" + (error ? file : absolute).string();
    const int opened = avformat_open_input(&opening, url.c_str(), av_find_input_format("mov"), &options);
    av_dict_free(&options);
    if (opened < 0)
        return nullptr;  // the context is freed on failure
    return std::unique_ptr<AVFormatContext, FormatClose>(opening);
}

}  // namespace

std::optional<double> MovieFrameDecoder::duration(const fs::path& file) {
    Deadline deadline = deadlineFromNow();
    const auto format = openMovie(file, deadline);
    // The movie header's duration, as the file states it; no packet is read.
    if (!format || format->duration == AV_NOPTS_VALUE || format->duration <= 0)
        return std::nullopt;
    return static_cast<double>(format->duration) / AV_TIME_BASE;
}

std::optional<Bitmap> MovieFrameDecoder::frame(const fs::path& file, double seconds, int maximumSide) {
    if (maximumSide < 1 || !std::isfinite(seconds))
        return std::nullopt;
    Deadline deadline = deadlineFromNow();
    auto format = openMovie(file, deadline);
    if (!format)
        return std::nullopt;
    if (avformat_find_stream_info(format.get(), nullptr) < 0)
        return std::nullopt;

    const AVCodec* codec = nullptr;
    const int streamIndex = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (streamIndex < 0 || !codec)
        return std::nullopt;
    for (unsigned index = 0; index < format->nb_streams; ++index)
        if (static_cast<int>(index) != streamIndex)
            format->streams[index]->discard = AVDISCARD_ALL;
    AVStream* stream = format->streams[streamIndex];

    std::unique_ptr<AVCodecContext, CodecFree> decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0)
        return std::nullopt;
    // One picture: threads would only add delay.
    decoder->thread_count = 1;
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return std::nullopt;

    if (seconds > 0) {
        const auto offset =
            av_rescale_q(std::llround(std::min(seconds, 1e9) * AV_TIME_BASE), AV_TIME_BASE_Q, stream->time_base);
        const auto start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
        // Any key frame at or before the time will do.
        if (av_seek_frame(format.get(), streamIndex, start + offset, AVSEEK_FLAG_BACKWARD) < 0)
            return std::nullopt;
    }
    const auto picture = firstPicture(*format, *decoder, streamIndex);
    if (!picture || picture->width <= 0 || picture->height <= 0 || picture->width > maximumDecodedSide
        || picture->height > maximumDecodedSide)
        return std::nullopt;

    AVRational aspect = picture->sample_aspect_ratio;
    if (aspect.num <= 0 || aspect.den <= 0)
        aspect = stream->sample_aspect_ratio;
    const double pixelAspect = aspect.num > 0 && aspect.den > 0 ? av_q2d(aspect) : 1.0;
    const double shownWidth = picture->width * std::clamp(pixelAspect, 0.1, 10.0);
    const double shownHeight = picture->height;
    // The box is square, so it bounds the turned picture as well as the decoded one.
    const double scale = std::min(1.0, maximumSide / std::max(shownWidth, shownHeight));
    const int width = std::clamp(static_cast<int>(std::lround(shownWidth * scale)), 1, maximumSide);
    const int height = std::clamp(static_cast<int>(std::lround(shownHeight * scale)), 1, maximumSide);
    const auto bitmap = scaled(*picture, width, height);
    if (!bitmap)
        return std::nullopt;
    return oriented(*bitmap, orientation(stream));
}

}  // namespace vistagon::detail
