// A DVD title's program stream served as it is, for a byte range, optionally with one audio track audible.
#include "VistagonServer/Conversion/DVDTitleStream.h"

#include <algorithm>
#include <string_view>

#include "Platform/Http/ResponseBodyWriter.h"
#include "Platform/ThreadPool.h"

namespace vistagon {
namespace {

constexpr std::uint8_t paddingStream = 0xBE;
// Private stream 1 carries a DVD's AC-3, DTS and PCM audio, but its subpictures too, so the
// identifier alone does not tell what a packet holds.
constexpr std::uint8_t privateStream1 = 0xBD;

/// Closes the reader and runs the completion action however the coroutine ends, also when its frame is
/// destroyed without resuming.
class CompletionGuard {
public:
    CompletionGuard(DVDTitleStream::Reader& reader, std::function<void()> onCompleted)
        : reader_(reader), onCompleted_(std::move(onCompleted)) {}
    // The files are closed before the action runs. An exception leaving a destructor would end the
    // program, so one thrown by the action is dropped here.
    ~CompletionGuard() {
        reader_.close();
        if (onCompleted_) {
            try {
                onCompleted_();
            } catch (...) {
            }
        }
    }
    CompletionGuard(const CompletionGuard&) = delete;
    CompletionGuard& operator=(const CompletionGuard&) = delete;

private:
    DVDTitleStream::Reader& reader_;
    std::function<void()> onCompleted_;
};

// Walks the packets of one pack and stops at the first that does not parse; packets blanked before
// that stay blanked. The first bytes are read without a size check, so the span must be a whole
// pack.
void keepAudioInPack(std::span<std::uint8_t> pack, std::int64_t audio) {
    if (pack[0] != 0 || pack[1] != 0 || pack[2] != 1 || pack[3] != 0xBA)
        return;
    // An MPEG-2 pack header has 01 in the top bits of byte 4 and is 14 bytes long plus up to 7
    // stuffing bytes, counted in byte 13; an MPEG-1 header has 12. Byte 13 = 0xF8 means no
    // stuffing, so the first packet starts at 14.
    std::size_t packet = (pack[4] >> 6) == 1 ? 14 + (pack[13] & 0x07) : 12;
    while (packet + 6 <= pack.size()) {
        if (pack[packet] != 0 || pack[packet + 1] != 0 || pack[packet + 2] != 1)
            return;
        // The length, high byte first, counts what follows the six-byte packet head. For a packet
        // at 14, length 0x07EC (2028) gives 2048, exactly the pack's end.
        const std::size_t end = packet + 6 + (static_cast<std::size_t>(pack[packet + 4]) << 8 | pack[packet + 5]);
        if (end > pack.size())
            return;
        const std::uint8_t stream = pack[packet + 3];
        std::optional<std::int64_t> number;
        if (stream >= 0xC0 && stream <= 0xDF) {
            number = stream;
        } else if (stream == privateStream1 && packet + 8 < pack.size()) {
            // The substream identifier is the first payload byte, behind a header extension of
            // variable size: with 5 in the length byte it lies at packet + 14. Subpictures use
            // lower identifiers than 0x80, get no number and stay as they are.
            const std::size_t substream = packet + 9 + pack[packet + 8];
            if (substream < end && pack[substream] >= 0x80 && pack[substream] <= 0xAF)
                number = pack[substream];
        }
        // The packet's length field is kept, so the packets after it are still found and byte
        // positions in the stream do not shift.
        if (number && *number != audio) {
            pack[packet + 3] = paddingStream;
            std::fill(pack.begin() + static_cast<std::ptrdiff_t>(packet + 6),
                      pack.begin() + static_cast<std::ptrdiff_t>(end), std::uint8_t{0xFF});
        }
        packet = end;
    }
}

}  // namespace

void DVDTitleStream::keepAudio(std::span<std::uint8_t> chunk, std::int64_t audio) {
    // A tail shorter than a pack is left unchanged.
    for (std::size_t pack = 0; pack + packSize <= chunk.size(); pack += packSize)
        keepAudioInPack(chunk.subspan(pack, packSize), audio);
}

boost::asio::awaitable<void> DVDTitleStream::write(DVDVideo::Title title, std::int64_t lower, std::int64_t upper,
                                                   std::optional<std::int64_t> audio, ResponseBodyWriter& body,
                                                   std::function<void()> onCompleted, ThreadPool* reads) {
    Reader reader(std::move(title));
    // Declared after the reader so that it is destroyed first, while the reader it closes still
    // exists.
    CompletionGuard guard(reader, std::move(onCompleted));
    std::int64_t position = std::max<std::int64_t>(lower, 0);
    // Reading starts on a pack boundary because the audio filter expects packs from the chunk's
    // first byte. For bytes 5000 to 9999 it starts at 4096 and reads 6144 bytes (5904 rounded up
    // to packs), then sends those from 904 up to 5904, which are the 5000 asked for.
    position -= position % packSize;
    std::vector<std::uint8_t> chunk;
    while (position <= upper) {
        const std::int64_t remaining = upper + 1 - position;
        const std::int64_t roundedUp = (remaining + packSize - 1) / packSize * packSize;
        chunk.resize(static_cast<std::size_t>(std::min(roundedUp, feedBlockSize)));
        if (reads) {
            auto reading = reads->run([&reader, &chunk, position] { return reader.read(position, chunk); });
            chunk.resize(co_await std::move(reading));
        } else {
            chunk.resize(reader.read(position, chunk));
        }
        if (chunk.empty())
            break;
        if (audio)
            keepAudio(chunk, *audio);
        const auto from = static_cast<std::size_t>(std::max<std::int64_t>(lower - position, 0));
        const auto to =
            static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(chunk.size()), remaining));
        if (from >= to)
            break;  // the title's files shrank below the range's start
        co_await body.write(std::string_view(reinterpret_cast<const char*>(chunk.data()) + from, to - from));
        position += static_cast<std::int64_t>(chunk.size());
    }
}

}  // namespace vistagon
