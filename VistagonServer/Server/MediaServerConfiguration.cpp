/*
 * Prepares what a media server needs before it listens and interprets a failed start. Address text
 * goes through one parser, shared by the address check and the TCP probe, so both accept the same
 * spelling. Device identifiers come from the defaults for ports that have a key and are random for
 * others. The catalogue is built by resolving the folders, walking each one, sorting by relative
 * path and filling two parallel vectors. A start failure that does not itself say the address is
 * taken is settled by the probe.
 */
#include "VistagonServer/Server/MediaServerConfiguration.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "Platform/Defaults.h"
#include "Platform/FileDescriptor.h"
#include "Platform/FinderSortKeys.h"
#include "Platform/Http/HttpError.h"
#include "Platform/Text.h"
#include "Platform/UUID.h"
#include "VistagonServer/Library/LibraryFolders.h"
#include "VistagonServer/Library/MovieCatalog.h"
#include "VistagonServer/ResourceBundle.h"
#include "VistagonServer/VistagonLog.h"

namespace vistagon::server {

InvalidLocalAddress::InvalidLocalAddress() : UserError(localized("Enter a valid IPv4 address for this Mac.")) {}

PortInUse::PortInUse(std::int64_t port)
    : UserError(localized("Another app is using port {}. Quit it, or another copy of Vistagon, and try again.", port)),
      port_(port) {}

namespace MediaServerConfiguration {

namespace {

std::optional<in_addr> ipv4Address(std::string_view text) {
    // inet_pton needs a terminating NUL, which a string_view does not guarantee.
    const std::string terminated(text);
    in_addr address{};
    // inet_pton takes exactly four dotted decimal parts, each at most 255, nothing around them.
    if (::inet_pton(AF_INET, terminated.c_str(), &address) != 1)
        return std::nullopt;
    return address;
}

std::string newDeviceIdentifier() { return text::lowercased(UUID::random().uuidString()); }

/// The path below `folder` + "/" of a file the walk of the resolved folder found: the walk joins listed names,
/// enters no linked folder and takes no link, so nothing in that part needs resolving.
std::optional<std::string_view> walkedRelativePath(std::string_view file, std::string_view folderWithSlash) {
    // An empty remainder counts as no match. A served folder that is itself a disc, "/a/Disc",
    // does not begin with "/a/Disc/" either, so its path comes from `relativePath`, which yields
    // "Disc".
    if (!file.starts_with(folderWithSlash) || file.size() == folderWithSlash.size())
        return std::nullopt;
    return file.substr(folderWithSlash.size());
}

std::string withTrailingSlash(std::string path) {
    // The slash makes the prefix test end at a component: "/Movies/" does not match
    // "/Movies2/a.mkv". The root "/" stays a single slash.
    if (path.empty() || path.back() != '/')
        path += '/';
    return path;
}

}  // namespace

void checkAddress(std::string_view address) {
    const auto parsed = ipv4Address(address);
    if (!parsed || parsed->s_addr == htonl(INADDR_ANY))
        throw InvalidLocalAddress();
}

std::string baseURL(std::string_view address, int port) {
    return "http://" + std::string(address) + ":" + std::to_string(port);
}

std::optional<std::string> deviceIDKey(int port) {
    if (port == applicationPort)
        return "deviceID";
    if (port == applicationPort + 1 || port == applicationPort + 2)
        return "deviceID-" + std::to_string(port);
    return std::nullopt;
}

std::string deviceIdentifier(int port, Defaults& suite) {
    const auto key = deviceIDKey(port);
    if (!key)
        return newDeviceIdentifier();
    auto identifier = suite.stringValue(*key);
    // The value goes into descriptions and SSDP headers: anything but a UUID is replaced, never served.
    if (!identifier || !UUID::parse(*identifier))
        identifier = newDeviceIdentifier();
    try {
        // Written on both ways, whether the value was read or newly made. A UserError is only
        // logged, so the caller still gets an identifier.
        suite.setString(*key, *identifier);
    } catch (const UserError& error) {
        // The server still works; TVs only meet it under a new identity next time.
        VistagonLog::serving().error("Could not keep the media server’s device identifier: {}", error.what());
    }
    return *identifier;
}

std::string deviceIdentifier(int port) {
    if (!deviceIDKey(port))
        return newDeviceIdentifier();
    return deviceIdentifier(port, Defaults::suite(defaultsSuite));
}

Catalogue buildCatalogue(const std::vector<std::filesystem::path>& folders) {
    std::vector<std::filesystem::path> resolved;
    resolved.reserve(folders.size());
    // Resolving once up front lets the walked file paths be cut with a plain prefix comparison
    // instead of resolving every file.
    for (const auto& folder : folders)
        resolved.emplace_back(LibraryFolders::canonicalPath(folder));
    const auto names = LibraryFolders::displayNames(resolved);
    // Depends on the number of folders, so adding a second one changes all paths: "Alien.mkv"
    // becomes "Films/Alien.mkv".
    const bool prefixed = folders.size() > 1;

    Catalogue catalogue;
    for (std::size_t index = 0; index < std::min(resolved.size(), names.size()); ++index) {
        const auto& folder = resolved[index];
        auto movies = MovieCatalog::collectMovies(folder);
        const auto folderWithSlash = withTrailingSlash(folder.native());
        std::vector<std::string> paths;
        paths.reserve(movies.size());
        for (const auto& movie : movies) {
            const auto walked = walkedRelativePath(movie.file.native(), folderWithSlash);
            paths.push_back(walked ? std::string(*walked) : relativePath(movie.file, folder));
        }
        // The views point into the strings of `paths`, which must stay unchanged until finderOrder
        // has run. Strings are moved out only in the loop below.
        const std::vector<std::string_view> sortedBy(paths.begin(), paths.end());
        for (const auto position : text::finderOrder(sortedBy)) {
            // Movie and path are taken at the same position, which keeps the two vectors aligned
            // index by index.
            catalogue.movies.push_back(std::move(movies[position]));
            catalogue.catalogPaths.push_back(prefixed ? names[index] + "/" + paths[position]
                                                      : std::move(paths[position]));
        }
    }
    return catalogue;
}

std::string relativePath(const std::filesystem::path& file, const std::filesystem::path& folder) {
    const auto filePath = LibraryFolders::canonicalPath(file);
    const auto folderPath = withTrailingSlash(LibraryFolders::canonicalPath(folder));
    if (filePath.starts_with(folderPath))
        return filePath.substr(folderPath.size());
    // Uses the name as passed in, not the resolved one: a link "a.mkv" to a file outside the
    // folder is still called "a.mkv".
    return file.filename().string();
}

bool acceptsConnections(std::string_view address, std::int64_t port, std::chrono::milliseconds timeout) {
    const auto parsed = ipv4Address(address);
    if (!parsed)
        return false;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr = *parsed;
    // Clamped before narrowing, because a bare cast would wrap 70000 to port 4464; here it becomes
    // 65535.
    target.sin_port = htons(static_cast<std::uint16_t>(std::clamp<std::int64_t>(port, 0, 65535)));
    const FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (socket.get() < 0)
        return false;
    // Not blocking without limit: an address that drops packets would hold the start for minutes.
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0)
        return true;
    // EINPROGRESS is the normal answer of a non-blocking connect. Another error, such as a
    // refusal, already settles that nothing accepts.
    if (errno != EINPROGRESS)
        return false;
    pollfd waiting{socket.get(), POLLOUT, 0};
    int ready = 0;
    // A signal may interrupt the wait, which says nothing about the connection, so poll runs
    // again. A result of 0 is the timeout.
    do
        ready = ::poll(&waiting, 1, static_cast<int>(timeout.count()));
    while (ready < 0 && errno == EINTR);
    if (ready <= 0)
        return false;
    // A refused connection also makes the socket writable, so readiness alone proves nothing.
    // SO_ERROR holds the outcome, with 0 for connected.
    int error = 0;
    socklen_t length = sizeof error;
    return ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

void rethrowStartFailure(std::exception_ptr failure, std::string_view address, std::int64_t port) {
    try {
        // Rethrowing is how the stored exception's type can be matched by the handlers. `failure`
        // must not be null.
        std::rethrow_exception(failure);
    } catch (const HttpAddressInUseError&) {
        throw PortInUse(port);
    } catch (...) {
        // Runs inside the handler, so the plain `throw` below still passes on the original
        // exception. The probe can hold the caller for its default two seconds.
        if (acceptsConnections(address, port))
            throw PortInUse(port);
        throw;
    }
}

}  // namespace MediaServerConfiguration

}  // namespace vistagon::server
