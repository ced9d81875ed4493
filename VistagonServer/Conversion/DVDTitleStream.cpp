/*
 * Presents the scattered byte stretches of a DVD title as one continuous stream and feeds it to
 * FFmpeg. The reader turns a stream position into a piece, its file and an offset there, and keeps
 * files open between reads. Both feeds loop over it with one reused 1 MiB block, one writing to a
 * descriptor and the other awaiting a sink, and move on only once a block has been taken whole.
 * The argument list is for the process at the other end, which gets that stream on standard input.
 */
#include "VistagonServer/Conversion/DVDTitleStream.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

#include <fmt/format.h>

#include "VistagonServer/Conversion/StreamConversionCommand.h"

namespace vistagon {

// Only the file's name goes into the message, not its folder. The error is an errno value.
DVDFileError::DVDFileError(const std::filesystem::path& file, int error)
    : UserError(fmt::format("The DVD file “{}” could not be read ({}).", file.filename().string(),
                            std::generic_category().message(error))),
      error_(error) {}

DVDTitleStream::Reader::Reader(DVDVideo::Title title) : title_(std::move(title)) {}

void DVDTitleStream::Reader::close() { handles_.clear(); }

int DVDTitleStream::Reader::handle(const std::filesystem::path& url) {
    if (const auto found = handles_.find(url); found != handles_.end())
        return found->second.get();
    // A failed open throws before anything is stored, so a later read tries the file again.
    // O_CLOEXEC keeps the descriptor out of programs started meanwhile.
    FileDescriptor descriptor(::open(url.c_str(), O_RDONLY | O_CLOEXEC));
    if (!descriptor)
        throw DVDFileError(url, errno);
    return handles_.emplace(url, std::move(descriptor)).first->second.get();
}

std::vector<std::uint8_t> DVDTitleStream::Reader::read(std::int64_t position, std::int64_t count) {
    if (count <= 0 || position < 0 || position >= title_.byteLength())
        return {};
    // Capped at what the title still holds, so a huge count allocates no more than that. The
    // resize below then drops what a shortened file did not deliver.
    std::vector<std::uint8_t> data(static_cast<std::size_t>(std::min(count, title_.byteLength() - position)));
    data.resize(read(position, data));
    return data;
}

std::size_t DVDTitleStream::Reader::read(std::int64_t position, std::span<std::uint8_t> buffer) {
    const auto& pieces = title_.pieces;
    std::size_t done = 0;
    while (done < buffer.size() && position >= 0) {
        // Finds the first piece that starts after the position; the one before it is the
        // candidate, which needs the pieces sorted by start. With pieces starting at 0 and 1000,
        // position 1200 selects the second, and if that has offset 4096 the file is read from 4096
        // + 1200 - 1000 = 4296.
        auto next =
            std::upper_bound(pieces.begin(), pieces.end(), position,
                             [](std::int64_t value, const DVDVideo::Piece& piece) { return value < piece.start; });
        if (next == pieces.begin())
            break;
        const auto& piece = *std::prev(next);
        const std::int64_t pieceEnd = piece.start + piece.length;
        // Beyond the last piece or in a gap between two: what was gathered so far is the result.
        if (position >= pieceEnd)
            break;
        const int descriptor = handle(piece.url);
        // One read stays within its piece. The loop then continues with the next piece, perhaps in
        // another file, until the buffer is full.
        const auto want = static_cast<std::size_t>(
            std::min<std::int64_t>(pieceEnd - position, static_cast<std::int64_t>(buffer.size() - done)));
        const ssize_t count =
            ::pread(descriptor, buffer.data() + done, want, static_cast<off_t>(piece.offset + position - piece.start));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            // Bytes that earlier rounds already placed in the buffer go unreported when a later
            // round fails.
            throw DVDFileError(piece.url, errno);
        }
        if (count == 0)
            break;  // the file shrank after parsing
        done += static_cast<std::size_t>(count);
        position += count;
    }
    return done;
}

void DVDTitleStream::feed(const DVDVideo::Title& title, std::int64_t position, int output) {
    Reader reader(title);
    std::vector<std::uint8_t> block(static_cast<std::size_t>(feedBlockSize));
    try {
        while (position < title.byteLength()) {
            const std::size_t count = reader.read(position, block);
            if (count == 0)
                break;
            std::size_t written = 0;
            // A pipe may take less than the whole block, so the rest is offered again from where
            // it stopped.
            while (written < count) {
                const ssize_t result = ::write(output, block.data() + written, count - written);
                if (result < 0 && errno == EINTR)
                    continue;
                if (result <= 0)
                    return;  // the reader went away
                written += static_cast<std::size_t>(result);
            }
            position += static_cast<std::int64_t>(count);
        }
    } catch (const DVDFileError&) {
    }
}

boost::asio::awaitable<void> DVDTitleStream::feed(DVDVideo::Title title, std::int64_t position, AsyncSink write) {
    Reader reader(std::move(title));
    std::vector<std::uint8_t> block(static_cast<std::size_t>(feedBlockSize));
    while (position < reader.title().byteLength()) {
        std::size_t count = 0;
        try {
            count = reader.read(position, block);
        } catch (const DVDFileError&) {
            co_return;
        }
        if (count == 0)
            co_return;
        // The view points into the block, which the next round overwrites, so the sink must be
        // done with it on completion.
        const bool taken = co_await write(std::string_view(reinterpret_cast<const char*>(block.data()), count));
        if (!taken)
            co_return;
        position += static_cast<std::int64_t>(count);
    }
}

std::vector<std::string> DVDTitleStream::arguments(const std::optional<MediaTrack>& audio, bool convertsAudio) {
    // The title arrives on standard input: only the pipe may be opened, read as a program stream.
    std::vector<std::string> arguments = {"-v",      "error", "-fflags", "+genpts", "-protocol_whitelist",
                                          "pipe",    "-f",    "mpeg",    "-i",      "pipe:0",
                                          "-copyts", "-map",  "0:v:0"};
    // Once a "-map" is given FFmpeg picks no streams by itself, so without a chosen track the
    // output has no sound.
    if (audio) {
        // FFmpeg's program-stream reader names private-stream substreams by their identifier (0x80…) and MPEG
        // audio by its start code (0x1C0…).
        arguments.push_back("-map");
        // Number 0x80 becomes "0:i:0x80", while 0xC0 becomes "0:i:0x1c0".
        arguments.push_back(fmt::format("0:i:0x{:x}", audio->number < 0xC0 ? audio->number : audio->number + 0x100));
    }
    arguments.insert(arguments.end(), {"-c:v", "copy"});
    if (convertsAudio)
        StreamConversionCommand::appendAC3Arguments(arguments, audio ? &*audio : nullptr);
    else
        arguments.insert(arguments.end(), {"-c:a", "copy"});
    arguments.insert(arguments.end(), {"-f", "mpegts", "pipe:1"});
    return arguments;
}

}  // namespace vistagon
