/*
 * Lets one process per runtime folder and name own the main window, by means of a Unix socket.
 * claim takes a file lock and tries to connect: if an instance of the same user answers, the files
 * go to it as JSON and claim returns false; otherwise it binds the socket, starts a Server and
 * returns true. The Server accepts and reads connections on its own loop and posts each message's
 * files to the main executor. When the protection cannot be set up, claim also returns true, so
 * the application still starts.
 */
#include "Vistagon/Desktop/SingleInstance.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "Platform/AsyncDeadline.h"
#include "Platform/BundleInfo.h"
#include "Platform/Clock.h"
#include "Platform/FileDescriptor.h"
#include "Platform/FileLock.h"
#include "Platform/JsonCoding.h"
#include "Platform/Log.h"
#include "Platform/LoopThread.h"
#include "Platform/Paths.h"

namespace vistagon {

namespace {

using Local = asio::local::stream_protocol;
using namespace std::chrono_literals;

const Logger& instanceLog() {
    static const Logger& logger = *new Logger("app.norvedal.vistagon", "SingleInstance");
    return logger;
}

// How long a start waits for another one holding the lock before it goes on without protection.
constexpr auto lockTimeout = 5s;

std::optional<sockaddr_un> socketAddress(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Equal length is refused too, to leave room for the terminating zero that the cleared struct
    // supplies: with Linux's 108-byte sun_path, a path of 107 bytes fits and one of 108 does not.
    if (path.native().size() >= sizeof(address.sun_path))
        return std::nullopt;
    std::memcpy(address.sun_path, path.c_str(), path.native().size());
    return address;
}

// Compares the user the kernel recorded for the other end with our effective user; a failed query
// counts as another user.
bool sameUser(int descriptor) {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    return ::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0
           && credentials.uid == ::geteuid();
}

// Writes the whole message within the time-out; a first instance too busy to take it is left alone.
void send(int descriptor, std::string_view message) {
    // One deadline covers the whole message, so a receiver that takes a few bytes at a time cannot
    // stretch it.
    const auto deadline = std::chrono::steady_clock::now() + SingleInstance::sendTimeout;
    while (!message.empty()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Also keeps a negative time-out from poll, which would take it as waiting without end.
        if (left <= 0ms)
            return;
        pollfd ready{descriptor, POLLOUT, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            return;
        // MSG_NOSIGNAL turns a receiver that has hung up into an error instead of a SIGPIPE that
        // ends the process; MSG_DONTWAIT keeps a full buffer from blocking past the deadline.
        const auto written = ::send(descriptor, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return;
        }
        // A write may take just a part: if 60 of 100 bytes went out, the next round sends the
        // other 40.
        message.remove_prefix(static_cast<std::size_t>(written));
    }
    ::shutdown(descriptor, SHUT_WR);
}

// Reads to the end of the stream: false once the message outgrows the limit.
asio::awaitable<bool> readAll(Local::socket& socket, std::string& bytes) {
    char buffer[65536];
    for (;;) {
        auto [error, read] = co_await socket.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
        bytes.append(buffer, read);
        // Checked after each read, so the text can pass the limit by at most one buffer, 65536
        // bytes, before reading stops.
        if (bytes.size() > SingleInstance::messageLimit)
            co_return false;
        // Messages carry no length; the sender's shutdown marks the end, so end of file means
        // complete and another error means cut short.
        if (error)
            co_return error == asio::error::eof;
    }
}

}  // namespace

struct SingleInstance::Server {
    Server(FileDescriptor listener, std::filesystem::path path, asio::any_io_executor main, Clock& clock,
           Received received)
        : acceptor(loop.context()), path(std::move(path)), main(std::move(main)), clock(clock),
          received(std::move(received)) {
        // Remembers which file this instance bound, for the destructor to compare with what is at
        // the path by then.
        struct stat status {};
        if (::stat(this->path.c_str(), &status) == 0)
            inode = status.st_ino;
        // release gives the descriptor to the acceptor, so that it is not closed twice.
        acceptor.assign(Local(), listener.release());
        asio::co_spawn(loop.executor(), accept(), asio::detached);
    }

    ~Server() {
        // The loop ends first; what it still held (the acceptor, connections being read) goes with it.
        loop.stop();
        // Removed only while it is still the one this instance made: a later instance may have replaced it.
        struct stat status {};
        if (inode && ::stat(path.c_str(), &status) == 0 && status.st_ino == *inode)
            ::unlink(path.c_str());
    }

    asio::awaitable<void> accept() {
        for (;;) {
            auto [error, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
            if (error == asio::error::operation_aborted || !acceptor.is_open())
                co_return;
            if (error)
                continue;
            if (!sameUser(socket.native_handle())) {
                instanceLog().error("A process of another user was turned away from the main window's socket");
                continue;
            }
            // Each connection is read in a coroutine of its own, so a slow sender does not hold up
            // the next one.
            asio::co_spawn(loop.executor(), read(std::move(socket)), asio::detached);
        }
    }

    // Calls received once per connection, even after a time-out or an unreadable message; the list
    // of files is then empty.
    asio::awaitable<void> read(Local::socket socket) {
        std::string bytes;
        const auto result = co_await withDeadline(clock, messageDeadline, readAll(socket, bytes));
        std::vector<std::filesystem::path> files;
        if (timedOut(result))
            instanceLog().error("A hand-over message did not arrive in time");
        else if (!std::get<0>(result))
            instanceLog().error("A hand-over message was too long");
        else if (auto decoded = decode(bytes))
            files = std::move(*decoded);
        else
            instanceLog().error("A hand-over message could not be read");
        // The handler carries its own copy of received and the files, so it needs nothing of the
        // Server when it runs on the main executor.
        asio::post(main, [received = received, files = std::move(files)]() mutable { received(std::move(files)); });
    }

    // Declared first, so it exists before the acceptor made on its context and is destroyed after
    // it.
    LoopThread loop;
    Local::acceptor acceptor;
    std::filesystem::path path;
    std::optional<ino_t> inode;
    asio::any_io_executor main;
    Clock& clock;
    Received received;
};

// Without an identifier in the bundle the name is "Vistagon.main-window".
std::string SingleInstance::portName(const BundleInfo& bundle) {
    return bundle.nonEmptyString(BundleKeys::identifier).value_or("Vistagon") + ".main-window";
}

std::string SingleInstance::encode(const std::vector<std::filesystem::path>& files) {
    nlohmann::json texts = nlohmann::json::array();
    for (const auto& file : files)
        texts.push_back(Paths::storedText(file));
    return JsonCoding::encode(nlohmann::json{{"files", std::move(texts)}});
}

std::optional<std::vector<std::filesystem::path>> SingleInstance::decode(std::string_view message) {
    const auto json = JsonCoding::tryDecode(message);
    if (!json || !json->is_object())
        return std::nullopt;
    const auto found = json->find("files");
    if (found == json->end() || !found->is_array())
        return std::nullopt;
    std::vector<std::filesystem::path> files;
    for (const auto& text : *found) {
        // An entry that is not text rejects the whole message, while a relative path below is
        // merely dropped: it would be resolved against this process's working directory, not the
        // sender's.
        if (!text.is_string())
            return std::nullopt;
        auto file = Paths::fromStoredText(text.get<std::string>());
        if (file.is_absolute())
            files.push_back(std::move(file));
    }
    return files;
}

SingleInstance::SingleInstance(std::string name, std::optional<std::filesystem::path> folder,
                               asio::any_io_executor main, Clock& clock)
    : name_(std::move(name)), folder_(std::move(folder)), main_(std::move(main)), clock_(clock) {}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::listening() const { return server_ != nullptr; }

// On true the files have not been passed to received; opening them is left to the caller.
bool SingleInstance::claim(const std::vector<std::filesystem::path>& files, Received received) {
    if (!folder_) {
        instanceLog().error("Running without single-instance protection: there is no runtime folder");
        return true;
    }
    const auto path = *folder_ / name_;
    const auto address = socketAddress(path);
    if (!address) {
        instanceLog().error("Running without single-instance protection: the runtime folder's path is too long");
        return true;
    }
    // Held until claim returns, across connecting, unlinking and binding. Without it, two starts
    // at once could both find no instance, and the second would remove the socket the first had
    // just made.
    std::optional<FileLock> lock;
    try {
        lock.emplace(path, lockTimeout);
    } catch (const std::exception& error) {
        instanceLog().error("Running without single-instance protection: {}", error.what());
        return true;
    }

    FileDescriptor client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!client) {
        instanceLog().error("Running without single-instance protection: no socket ({})", std::strerror(errno));
        return true;
    }
    const auto* raw = reinterpret_cast<const sockaddr*>(&*address);
    // A refused connection means a socket file nobody listens on, and ENOENT means no file; both
    // lead on to making a new socket, while other errors give up the protection.
    if (::connect(client.get(), raw, sizeof(*address)) == 0) {
        if (sameUser(client.get())) {
            send(client.get(), encode(files));
            // send reports no result, so this process gives way even if the message was not taken
            // in time.
            return false;
        }
        // Our private folder holds another user's socket: not an instance of ours, so it is replaced.
        instanceLog().error("The main window's socket belonged to another user and is replaced");
    } else if (errno != ECONNREFUSED && errno != ENOENT) {
        instanceLog().error("Running without single-instance protection: {}", std::strerror(errno));
        return true;
    }

    // No instance answers: a socket file left behind by one that crashed goes, under the lock.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        instanceLog().error("Running without single-instance protection: {}", std::strerror(errno));
        return true;
    }
    FileDescriptor listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The mode is set before listen, so no connection can be made while the file still has the
    // permissions bind gave it.
    if (!listener || ::bind(listener.get(), raw, sizeof(*address)) != 0 || ::chmod(path.c_str(), 0600) != 0
        || ::listen(listener.get(), 64) != 0) {
        instanceLog().error("Running without single-instance protection: {}", std::strerror(errno));
        return true;
    }
    socketPath_ = path;
    server_ = std::make_unique<Server>(std::move(listener), path, main_, clock_, std::move(received));
    return true;
}

}  // namespace vistagon
