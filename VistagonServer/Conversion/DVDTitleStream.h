#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Platform/FileDescriptor.h"
#include "Platform/UserError.h"
#include "VistagonServer/Media/DVDVideo.h"

namespace vistagon {

class ResponseBodyWriter;
class ThreadPool;

/// A file of a copied DVD that could not be opened, positioned or read.
class DVDFileError : public UserError {
public:
    DVDFileError(const std::filesystem::path& file, int error);
    int error() const { return error_; }

private:
    int error_;
};

/// A DVD title's pieces read one after the other: an MPEG-2 program stream.
struct DVDTitleStream {
    static constexpr std::int64_t feedBlockSize = 1 << 20;
    static constexpr std::int64_t packSize = 2048;

    /// Reads a title stream at any position. One user at a time; each file is opened once, on its first read.
    class Reader {
    public:
        explicit Reader(DVDVideo::Title title);

        const DVDVideo::Title& title() const { return title_; }

        /// Up to `count` bytes from `position`; fewer at the title's end, empty at or beyond it or when `count` ≤ 0.
        /// Throws `DVDFileError`.
        std::vector<std::uint8_t> read(std::int64_t position, std::int64_t count);
        /// The same into `buffer`; returns how many bytes arrived.
        std::size_t read(std::int64_t position, std::span<std::uint8_t> buffer);

        /// Closes every open file. Reading again opens them anew.
        void close();

    private:
        int handle(const std::filesystem::path& url);

        DVDVideo::Title title_;
        std::map<std::filesystem::path, FileDescriptor> handles_;
    };

    /// Writes the title stream from `position` to its end into the file descriptor `output` in 1 MiB blocks.
    /// Blocks the calling thread (never an event loop's); ends quietly on any read or write error and never throws.
    /// The caller closes `output`.
    static void feed(const DVDVideo::Title& title, std::int64_t position, int output);

    /// Takes one block; false when the reader has gone (a child's closed standard input).
    using AsyncSink = std::function<boost::asio::awaitable<bool>(std::string_view)>;
    /// The same feed into an asynchronous sink such as `ChildProcess::writeInput`, each block awaited before the
    /// next 1 MiB is read (file reads stay synchronous). Runs on the caller's executor; ends quietly on a read error
    /// or a refused block; cancelling ends it with `operation_aborted` from the sink.
    static boost::asio::awaitable<void> feed(DVDVideo::Title title, std::int64_t position, AsyncSink write);

    /// FFmpeg arguments that remux the program stream on standard input into MPEG-TS on standard output with the
    /// first video stream copied and the chosen audio copied or converted to AC-3.
    static std::vector<std::string> arguments(const std::optional<MediaTrack>& audio, bool convertsAudio);

    /// Writes the title-stream bytes `lower`…`upper` (both included) into `body`, each chunk awaited before the
    /// next is read. With `audio`, packets of every other audio stream become padding of the same size.
    /// `onCompleted` runs exactly once on every way out, after the files are closed. Runs on the caller's
    /// executor; the disc is read on `reads` (on the caller's executor when null). Throws `DVDFileError`, the
    /// body's write error or the pool's `operation_aborted`. Cancelling ends it at the next read or write.
    static boost::asio::awaitable<void> write(DVDVideo::Title title, std::int64_t lower, std::int64_t upper,
                                              std::optional<std::int64_t> audio, ResponseBodyWriter& body,
                                              std::function<void()> onCompleted, ThreadPool* reads = nullptr);

    /// Turns every audio packet of another stream than `audio` in the whole 2048-byte packs of `chunk` into a
    /// padding packet (stream 0xBE, payload 0xFF) of the same length. Malformed packs are left alone.
    static void keepAudio(std::span<std::uint8_t> chunk, std::int64_t audio);
};

}  // namespace vistagon
