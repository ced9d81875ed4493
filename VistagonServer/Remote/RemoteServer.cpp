/*
 * Serves phones over TLS: it pairs them, recognises them by token and pushes events to their
 * WebSockets. A request with the right code uses up the pairing window, waits for the user's
 * answer and then receives a token, which authenticate later maps back to its device. Each event
 * socket is registered with its device and token hash, so pairing again or unpairing can pick out
 * that phone's sockets. One mutex guards the window, the sockets, the HTTP server and the
 * announcement; it is released before anything is awaited, so coroutines work on pointers copied
 * or moved out under it.
 */
#include "VistagonServer/Remote/RemoteServer.h"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "Platform/DnsSd/ServiceAdvertiser.h"
#include "Platform/Http/HttpRequest.h"
#include "Platform/Http/HttpRouter.h"
#include "Platform/Http/HttpServer.h"
#include "Platform/Http/WebSocket.h"
#include "Platform/Paths.h"
#include "Platform/Text.h"
#include "RemoteProtocol/RemoteError.h"
#include "VistagonServer/VistagonLog.h"

namespace vistagon::remote {

namespace asio = boost::asio;

namespace {

// The standard WebSocket code for an endpoint that goes away, used when the server stops and when
// a phone's token is replaced or removed.
constexpr std::uint16_t goingAway = 1001;
constexpr auto pingInterval = std::chrono::seconds(20);

[[noreturn]] void throwUnauthorized() {
    throw RemoteError(RemoteError::Reason::unauthorized, "Pair this device with Vistagon first.");
}

[[noreturn]] void throwPairingDeclined() {
    throw RemoteError(RemoteError::Reason::pairingDeclined, "Pairing was declined on the Mac.");
}

}  // namespace

// The server has to be owned by a shared_ptr, because connected gives weak_from_this() to the
// close handlers.
std::shared_ptr<RemoteServer> RemoteServer::make(asio::any_io_executor executor, Configuration configuration,
                                                 std::weak_ptr<RemoteBackend> backend,
                                                 std::shared_ptr<ServiceAdvertiser> advertiser, const Clock& clock) {
    return std::shared_ptr<RemoteServer>(new RemoteServer(std::move(executor), std::move(configuration),
                                                          std::move(backend), std::move(advertiser), clock));
}

// Loading the identity may create and save it, so construction itself touches the disk and throws
// when the identity can be neither read nor saved.
RemoteServer::RemoteServer(asio::any_io_executor executor, Configuration configuration,
                           std::weak_ptr<RemoteBackend> backend, std::shared_ptr<ServiceAdvertiser> advertiser,
                           const Clock& clock)
    : executor_(std::move(executor)), configuration_(std::move(configuration)), backend_(std::move(backend)),
      advertiser_(std::move(advertiser)), clock_(clock),
      identity_(RemoteIdentity::load(configuration_.directory, clock)),
      devices_(configuration_.directory / "devices.json", clock) {}

RemoteServer::~RemoteServer() = default;

RemoteServerInfo RemoteServer::info() const {
    return RemoteServerInfo{identity_.serverID, configuration_.name, RemotePlatform::linux(), RemoteProtocol::version,
                            configuration_.appVersion};
}

void RemoteServer::start() {
    const std::lock_guard lock(mutex_);
    // A call while the server runs changes nothing. The lock is held to the end of the method, so
    // two simultaneous calls cannot both start a server.
    if (http_)
        return;
    auto router = std::make_shared<HttpRouter>();
    // The routes are complete before the server is created, so no request can meet a half-filled
    // router.
    registerRoutes(*router);
    HttpServerConfiguration http;
    http.address = configuration_.address;
    http.port = configuration_.port;
    http.tls = identity_.tlsConfiguration();
    http.readTimeout = configuration_.readTimeout;
    http.log = VistagonLog::serverLogHook();
    auto server = std::make_unique<HttpServer>(executor_, std::move(router), std::move(http));
    // A failed start leaves nothing behind: the server object goes with the exception.
    server->start();
    http_ = std::move(server);
    // Only once the port is ours: a second server that fails to start leaves the uploads of the running one alone.
    removeUploadLeftovers();
    // The port comes from the running server and not from the configuration, so phones are told
    // the one really in use.
    advertise(http_->port());
}

// start calls this with mutex_ held, so it must not lock it itself.
void RemoteServer::advertise(std::uint16_t port) {
    if (!configuration_.advertises || !advertiser_)
        return;
    ServiceRegistration registration;
    registration.name = configuration_.name;
    registration.type = std::string(RemoteProtocol::serviceType);
    registration.port = port;
    registration.txt =
        TxtRecord{{std::string(RemoteProtocol::TXTKey::id), identity_.serverID},
                  {std::string(RemoteProtocol::TXTKey::version), std::to_string(RemoteProtocol::version)},
                  {std::string(RemoteProtocol::TXTKey::platform), RemotePlatform::linux().rawValue}};
    try {
        // The handle is kept because stop ends the announcement by destroying it.
        advertisement_ = advertiser_->advertise(std::move(registration));
    } catch (const std::exception&) {
        // Phones still reach the server by the invitation's address; it runs without the announcement.
    }
}

bool RemoteServer::isRunning() const {
    const std::lock_guard lock(mutex_);
    return http_ != nullptr;
}

std::uint16_t RemoteServer::port() const {
    const std::lock_guard lock(mutex_);
    return http_ ? http_->port() : 0;
}

// The announcement goes first so that no further phone is led here, then the sockets are closed
// while the HTTP server still runs, and the server stops last. Each part is moved out under the
// lock and ended outside it, so a second call finds nothing left to do.
asio::awaitable<void> RemoteServer::stop() {
    std::unique_ptr<ServiceAdvertisement> advertisement;
    {
        const std::lock_guard lock(mutex_);
        advertisement = std::move(advertisement_);
    }
    advertisement.reset();
    for (const auto& socket : takeSockets([](const EventSocket&) { return true; }))
        co_await socket->close(goingAway);
    std::unique_ptr<HttpServer> http;
    {
        const std::lock_guard lock(mutex_);
        pairing_.reset();
        http = std::move(http_);
    }
    if (http)
        co_await http->stop();
}

// ---- Pairing ----

PairingInvitation RemoteServer::openPairing(std::string host) {
    const std::lock_guard lock(mutex_);
    // Replaces a window that is still open: its code stops working, and the five minutes and the
    // count of wrong codes begin again.
    pairing_ = RemotePairingWindow{PairingCode::generate(), clock_.now(), 0};
    // An invitation made before start can only name the configured port.
    const auto port = http_ ? http_->port() : configuration_.port;
    return PairingInvitation{identity_.serverID, configuration_.name,   RemotePlatform::linux(), std::move(host), port,
                             pairing_->code,     identity_.publicKeyPin};
}

void RemoteServer::closePairing() {
    const std::lock_guard lock(mutex_);
    pairing_.reset();
}

bool RemoteServer::isPairingOpen() const {
    const std::lock_guard lock(mutex_);
    return pairing_ && pairing_->isOpen(clock_.now());
}

// The checks and the closing of the window happen under one lock, so two requests with the right
// code cannot both pass. The wait for the user comes after it is released, and a refusal does not
// reopen the window.
asio::awaitable<PairingResponse> RemoteServer::pair(PairingRequest request) {
    {
        const std::lock_guard lock(mutex_);
        // One reading of the clock serves both checks, so the window cannot run out between them.
        const auto now = clock_.now();
        if (!pairing_ || !pairing_->isOpen(now)) {
            pairing_.reset();
            throw RemoteError(RemoteError::Reason::pairingNotOpen,
                              "Pairing is not open. Choose Pair a Device in Vistagon's Settings.");
        }
        if (PairingCode::digits(request.code) != pairing_->code) {
            ++pairing_->failures;
            // The fifth wrong code raises failures from 4 to 5, and isOpen turns false because 5 <
            // 5 does not hold. The window goes at once, so even the right code is then answered
            // with pairingNotOpen.
            if (!pairing_->isOpen(now))
                pairing_.reset();
            throw RemoteError(RemoteError::Reason::pairingCodeInvalid, "The pairing code is not correct.");
        }
        // One window admits one pairing; a second phone with the same code meanwhile finds it closed.
        pairing_.reset();
    }
    // Without a backend there is nobody to ask, which counts as a refusal.
    const auto backend = backend_.lock();
    if (!backend)
        throwPairingDeclined();
    const auto answer = co_await backend->confirmPairing(request.deviceName);
    const auto* approved = std::get_if<PairingAnswer::Approved>(&answer.value);
    if (approved == nullptr)
        throwPairingDeclined();
    const auto token = devices_.pair(request.deviceID, request.deviceName);
    // Has to follow pair, since renaming an id that is not recorded yet changes nothing.
    if (approved->name)
        devices_.rename(request.deviceID, *approved->name);
    // The phone's old token stopped working: its sockets must not keep receiving events.
    const auto hash = RemoteDevices::tokenHash(token);
    for (const auto& socket : takeSockets(
             [&](const EventSocket& entry) { return entry.device == request.deviceID && entry.tokenHash != hash; }))
        co_await socket->close(goingAway);
    co_return PairingResponse{token, info()};
}

// ---- Devices ----

std::vector<RemoteDevice> RemoteServer::pairedDevices() {
    auto devices = devices_.devices();
    // The stable sort leaves phones with the same pairing time in the store's order.
    std::stable_sort(devices.begin(), devices.end(),
                     [](const RemoteDevice& a, const RemoteDevice& b) { return a.pairedAt < b.pairedAt; });
    return devices;
}

void RemoteServer::rename(const std::string& device, const std::string& name) { devices_.rename(device, name); }

asio::awaitable<void> RemoteServer::unpair(std::string device) {
    std::exception_ptr saveFailure;
    try {
        devices_.remove(device);
    } catch (...) {
        // The removal holds in memory, so the token is refused already; the phone's sockets go all the same.
        saveFailure = std::current_exception();
    }
    const auto revoked = eventText(RemoteEvent{RemoteEvent::Revoked{}});
    // The sockets leave the map before the first await, so broadcasts that begin later skip them.
    // Each phone is told of the removal before its socket closes.
    for (const auto& socket : takeSockets([&](const EventSocket& entry) { return entry.device == device; })) {
        co_await socket->send(revoked);
        co_await socket->close(goingAway);
    }
    // Thrown only now, so the caller learns that the removal was not saved, yet the sockets are
    // closed in either case.
    if (saveFailure)
        std::rethrow_exception(saveFailure);
}

RemoteDevice RemoteServer::authenticate(const HttpRequest& request) {
    // A copy of its own, because token below is a view into it. A missing header becomes an empty
    // string and fails the length check.
    const auto header = std::string(request.header("Authorization").value_or(""));
    // The space belongs to the comparison: "Bearer" alone is too short and "Bearerabc" does not
    // match. From "BEARER  abc " the first seven characters are cut, and trimming the rest leaves
    // "abc".
    constexpr std::string_view scheme = "bearer ";
    if (header.size() < scheme.size()
        || !text::equalsIgnoringASCIICase(std::string_view(header).substr(0, scheme.size()), scheme))
        throwUnauthorized();
    auto token = std::string_view(header).substr(scheme.size());
    while (!token.empty() && (token.front() == ' ' || token.front() == '\t'))
        token.remove_prefix(1);
    while (!token.empty() && (token.back() == ' ' || token.back() == '\t'))
        token.remove_suffix(1);
    auto device = devices_.device(token);
    if (!device)
        throwUnauthorized();
    return std::move(*device);
}

// The returned pointer keeps the backend alive while the caller uses it. pushState and connected
// do without a missing backend; callers of this method get an error instead.
std::shared_ptr<RemoteBackend> RemoteServer::requireBackend() const {
    auto backend = backend_.lock();
    if (!backend)
        throw RemoteError(RemoteError::Reason::notReady, "Vistagon is not ready.");
    return backend;
}

// ---- Events ----

std::string RemoteServer::eventText(const RemoteEvent& event) {
    try {
        return RemoteCoding::encode(event);
    } catch (const std::exception&) {
        return {};
    }
}

// Removing and collecting under one lock gives each socket to a single caller, who closes it with
// the lock released. Its later close notice finds no entry and changes nothing. The predicate runs
// with mutex_ held and must not lock it.
template <typename Predicate>
std::vector<std::shared_ptr<WebSocket>> RemoteServer::takeSockets(Predicate matches) {
    const std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<WebSocket>> taken;
    for (auto entry = sockets_.begin(); entry != sockets_.end();) {
        if (matches(entry->second)) {
            taken.push_back(entry->second.socket);
            // erase returns the following entry, so the iterator is advanced by hand only when
            // nothing was removed.
            entry = sockets_.erase(entry);
        } else {
            ++entry;
        }
    }
    return taken;
}

// A snapshot that lets send await without the lock. The shared pointers keep a socket object alive
// even if its entry is removed meanwhile.
std::vector<std::shared_ptr<WebSocket>> RemoteServer::openSockets() const {
    const std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<WebSocket>> sockets;
    sockets.reserve(sockets_.size());
    for (const auto& [key, entry] : sockets_)
        sockets.push_back(entry.socket);
    return sockets;
}

std::size_t RemoteServer::connectedSocketCount() const {
    const std::lock_guard lock(mutex_);
    return sockets_.size();
}

asio::awaitable<void> RemoteServer::send(RemoteEvent event) {
    // Encoded once for all sockets, which then receive it one after another: each send is awaited
    // before the next begins.
    const auto text = eventText(event);
    for (const auto& socket : openSockets())
        co_await socket->send(text);
}

asio::awaitable<void> RemoteServer::publish(RemoteState state) {
    // Named, not temporary: g++ 12 mishandles temporaries with destructors inside co_await expressions.
    RemoteEvent event{RemoteEvent::State{std::move(state)}};
    co_await send(std::move(event));
}

asio::awaitable<void> RemoteServer::publishLibraryChanged(std::int64_t revision) {
    RemoteEvent event{RemoteEvent::LibraryChanged{revision}};
    co_await send(std::move(event));
}

asio::awaitable<void> RemoteServer::pushState() {
    // With nobody connected, the backend is not asked for its state at all.
    if (connectedSocketCount() == 0)
        co_return;
    const auto backend = backend_.lock();
    if (!backend)
        co_return;
    auto state = co_await backend->state();
    co_await publish(std::move(state));
}

asio::awaitable<void> RemoteServer::connected(std::shared_ptr<WebSocket> socket, RemoteDevice device) {
    const WebSocket* key = socket.get();
    {
        const std::lock_guard lock(mutex_);
        // Registered before the state is fetched below, so a change published during that wait
        // reaches this phone too.
        sockets_[key] = EventSocket{device.id, device.tokenHash, socket};
    }
    socket->setPingInterval(pingInterval);
    // Both pointers are weak: a shared one to the socket inside its own handler would keep it
    // alive forever, and the handler must not prolong the server's life either. The raw key serves
    // for the lookup only and is never dereferenced.
    socket->onClose([weakServer = weak_from_this(), weakSocket = std::weak_ptr(socket), key](std::uint16_t) {
        if (const auto server = weakServer.lock())
            server->socketClosed(key, weakSocket.lock());
    });
    // A socket that closed before its close notice was asked for would otherwise stay registered.
    if (!socket->isOpen()) {
        socketClosed(key, socket);
        co_return;
    }
    if (const auto backend = backend_.lock()) {
        auto state = co_await backend->state();
        auto text = eventText(RemoteEvent{RemoteEvent::State{std::move(state)}});
        co_await socket->send(std::move(text));
    }
}

// May run twice for one socket, from its close handler and from the check in connected; the second
// call finds nothing. A null socket means the object is already gone, and then the address alone
// decides.
void RemoteServer::socketClosed(const WebSocket* key, const std::shared_ptr<WebSocket>& socket) {
    const std::lock_guard lock(mutex_);
    const auto found = sockets_.find(key);
    // A newer socket at the same address keeps its entry.
    if (found != sockets_.end() && (!socket || found->second.socket == socket))
        sockets_.erase(found);
}

std::filesystem::path RemoteServer::uploadFolder() const {
    if (!configuration_.uploadDirectory.empty())
        return configuration_.uploadDirectory;
    return Paths::cachesFolder() / "Vistagon Remote Media";
}

void RemoteServer::registerRoutes(HttpRouter& router) {
    registerJsonRoutes(router);
    registerUploadRoute(router);
    registerEventsRoute(router);
}

}  // namespace vistagon::remote
