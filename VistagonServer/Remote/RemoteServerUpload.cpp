// The phone API's media upload: a streamed body written to a private file, handed to the backend once complete.
#include "VistagonServer/Remote/RemoteServer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <system_error>
#include <vector>

#include "Platform/FileDescriptor.h"
#include "Platform/Http/HttpRouter.h"
#include "Platform/Http/RequestBodyReader.h"
#include "Platform/Text.h"
#include "Platform/UUID.h"
#include "VistagonServer/Remote/RemoteFiles.h"
#include "VistagonServer/Remote/detail/RemoteResponses.h"

namespace vistagon::remote {

namespace asio = boost::asio;
using asio::awaitable;

namespace {

// The most one read can bring, and the memory an upload's buffer takes however large the file is:
// 262144 bytes, so 16 GiB needs at least 65536 reads.
constexpr std::size_t chunkSize = 256 * 1024;

// Shared by the check of the declared length and the running count, so both refusals give the
// phone the same answer.
[[noreturn]] void throwTooLarge() {
    throw RemoteError(RemoteError::Reason::unsupportedMedia, "The file is larger than 16 GiB.");
}

// "type/subtype" in lower case, parameters dropped; empty when there is no header.
std::string mediaType(const HttpRequest& request) {
    // Without a semicolon find gives npos and substr keeps the whole header. "Video/MP4; x=1"
    // becomes "video/mp4", the spelling the extension table uses.
    const auto header = request.header("Content-Type").value_or("");
    return text::asciiLowercased(text::trimmed(header.substr(0, header.find(';'))));
}

// The declared length when the header is a whole decimal number (a sign allowed); nothing otherwise.
std::optional<std::int64_t> declaredLength(const HttpRequest& request) {
    auto text = request.header("Content-Length").value_or("");
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    std::int64_t length = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
    // A length too big for 64 bits also reads as undeclared, so the upload is not refused up
    // front; the running count in receiveUpload then sets the limit.
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return length;
}

// write may take fewer bytes than it is given, so this loops until all are written. If 100000 of
// 262144 bytes go out, the next round starts 100000 further on with 162144 left.
void writeAll(int descriptor, const char* data, std::size_t size) {
    while (size > 0) {
        const auto written = ::write(descriptor, data, size);
        if (written < 0) {
            // A signal interrupted the call before anything was written, so the same range is
            // tried again.
            if (errno == EINTR)
                continue;
            // A std::system_error, not the Boost type that respond passes on, so a full disk is
            // answered with 500 and logged.
            throw std::system_error(errno, std::generic_category(), "writing an upload");
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

// Removes the upload's file unless it was handed over.
class PartialFile {
public:
    explicit PartialFile(std::filesystem::path path) : path_(std::move(path)) {}
    // Also runs when an exception leaves the coroutine or its frame is destroyed while waiting.
    // The result of unlink is ignored, as a destructor has nobody to tell.
    ~PartialFile() {
        if (!path_.empty())
            ::unlink(path_.c_str());
    }
    // With two copies, the one not told to keep the file would still delete it.
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;
    const std::filesystem::path& path() const { return path_; }
    void keep() { path_.clear(); }

private:
    // Empty means handed over: the destructor then leaves the file alone.
    std::filesystem::path path_;
};

}  // namespace

const std::map<std::string, std::string, std::less<>>& RemoteServer::uploadFileExtensions() {
    // Built once, on first use. The values also serve removeUploadLeftovers to recognise its
    // files, so dropping an extension leaves old files of that kind in the folder.
    static const std::map<std::string, std::string, std::less<>> table = {
        {"image/jpeg", "jpg"}, {"image/heic", "heic"},     {"image/heif", "heif"},
        {"image/png", "png"},  {"video/quicktime", "mov"}, {"video/mp4", "mp4"},
    };
    return table;
}

void RemoteServer::registerUploadRoute(HttpRouter& router) {
    HttpRouteOptions options;
    options.bodyMode = HttpBodyMode::stream;
    // The handler counts and refuses; the HTTP layer's own limit would answer before the phone's error is known.
    options.bodyLimit = std::nullopt;
    const auto weak = weak_from_this();
    router.add(
        "POST", "/api/v1/media",
        [weak](HttpRequest& request) -> awaitable<HttpResponse> {
            const auto server = weak.lock();
            if (!server)
                co_return detail::errorResponse(RemoteError(RemoteError::Reason::notReady, "Vistagon is not ready."));
            // Named, not temporary: g++ 12 mishandles temporaries with destructors inside co_await expressions.
            auto body = [](std::shared_ptr<RemoteServer> server, HttpRequest& request) -> awaitable<HttpResponse> {
                // The token, the backend, the setting and the media type are checked in this order
                // before receiveUpload reads the body, so a refused upload writes nothing to disk.
                server->authenticate(request);
                const auto backend = server->requireBackend();
                const bool accepted = co_await backend->acceptsMedia();
                if (!accepted)
                    throw RemoteError(RemoteError::Reason::mediaNotAllowed,
                                      "Photos and videos from phones are turned off in Vistagon's Settings.");
                const auto type = mediaType(request);
                const auto kind = RemoteMediaUpload::kinds().find(type);
                const auto extension = uploadFileExtensions().find(type);
                // Both tables must know the type: one gives the kind for the backend and the
                // answer, the other the file's extension. A type added to just one is still
                // refused.
                if (kind == RemoteMediaUpload::kinds().end() || extension == uploadFileExtensions().end())
                    throw RemoteError(RemoteError::Reason::unsupportedMedia,
                                      "Send a JPEG, HEIC, or PNG photo, or a QuickTime or MP4 video.");
                const auto file = co_await server->receiveUpload(request, extension->second);
                // receiveUpload has given up its own guard by now, so this one takes over and
                // removes the file if the backend throws.
                PartialFile partial(file);
                auto mediaID = co_await backend->keepUploadedMedia(file, kind->second);
                // The backend moved the file away; it is no longer ours to remove.
                partial.keep();
                const RemoteMediaUpload answer{std::move(mediaID), kind->second};
                co_return detail::jsonResponse(answer);
            }(server, request);
            // The lambda object is already gone when its body first runs here. It therefore takes
            // the server and request as parameters, which the coroutine frame holds; captures
            // would dangle.
            auto response = co_await detail::respond(request, std::move(body));
            co_return response;
        },
        options);
}

void RemoteServer::removeUploadLeftovers() const {
    const auto folder = uploadFolder();
    const auto& extensions = uploadFileExtensions();
    // Only the names uploads are given (a UUID and an accepted extension): nothing else is ours to remove.
    const auto isUpload = [&](const std::filesystem::path& name) {
        const auto stem = name.stem().string();
        const auto uuid = UUID::parse(stem);
        const auto extension = name.extension().string();
        // The stem must be spelled exactly as uuidString writes it. The extension comes with its
        // dot, so ".mov" is compared as "mov", and a bare dot is ruled out by the size check.
        return uuid && uuid->uuidString() == stem && extension.size() > 1
               && std::any_of(extensions.begin(), extensions.end(),
                              [&](const auto& entry) { return entry.second == extension.substr(1); });
    };
    std::error_code error;
    // If the folder cannot be opened, for example because no upload ever made it, the iterator
    // equals the end and nothing happens.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::error_code ignored;
        if (isUpload(entry.path().filename()) && entry.is_regular_file(ignored))
            ::unlink(entry.path().c_str());
    }
}

awaitable<std::filesystem::path> RemoteServer::receiveUpload(HttpRequest& request, const std::string& extension) {
    const auto cap = configuration_.maxUploadSize;
    // Refuses early, before a folder or file is made. A length equal to the cap passes, and the
    // declared value is not relied on later.
    if (const auto length = declaredLength(request); length && *length > cap)
        throwTooLarge();
    const auto folder = uploadFolder();
    RemoteFiles::preparePrivateFolder(folder);
    PartialFile partial(folder / (UUID::random().uuidString() + "." + extension));
    // O_EXCL makes an existing name an error instead of overwriting it, O_NOFOLLOW refuses a
    // symbolic link, and 0600 limits the file to its owner.
    FileDescriptor file(::open(partial.path().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) {
        // Nothing was created, so whatever may sit at that path belongs to someone else and must
        // not be unlinked.
        partial.keep();
        throw RemoteError(RemoteError::Reason::failed, "Vistagon could not save the file.");
    }
    std::vector<char> buffer(chunkSize);
    std::int64_t total = 0;
    // Each chunk goes to disk as it arrives; a failed read (the phone hung up) leaves through `partial`.
    while (const auto count = co_await request.bodyReader->read(buffer)) {
        // Checked before writing, so the file never grows past the cap: with a cap of 100 and 90
        // written, a chunk of 20 makes 110 and is refused.
        if (total + static_cast<std::int64_t>(count) > cap)
            throwTooLarge();
        writeAll(file.get(), buffer.data(), count);
        total += static_cast<std::int64_t>(count);
    }
    // The empty file already exists here; the throw lets the guard remove it.
    if (total == 0)
        throw RemoteError(RemoteError::Reason::unsupportedMedia, "The request has no file.");
    file.reset();
    // The path must be copied before keep, which clears it. From then on the caller has to remove
    // the file.
    auto path = partial.path();
    partial.keep();
    co_return path;
}

}  // namespace vistagon::remote
