#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "Platform/Clock.h"
#include "RemoteProtocol/Pairing.h"
#include "RemoteProtocol/RemoteAPI.h"
#include "RemoteProtocol/RemoteEvent.h"
#include "VistagonServer/Remote/RemoteBackend.h"
#include "VistagonServer/Remote/RemoteDevices.h"
#include "VistagonServer/Remote/RemoteIdentity.h"
#include "VistagonServer/Remote/RemotePairing.h"

namespace vistagon {
class HttpRouter;
class HttpServer;
class ServiceAdvertisement;
class ServiceAdvertiser;
class WebSocket;
struct HttpRequest;
}  // namespace vistagon

namespace vistagon::remote {

struct RemoteServerConfiguration {
    /// The computer's name as phones show it.
    std::string name;
    std::string appVersion;
    /// 8210 for the application; 0 gives an ephemeral port (tests), which `port()` tells.
    std::uint16_t port = 8210;
    /// The folder of "identity.json" and "devices.json" (the application's is "Vistagon/Remote" in the data home).
    std::filesystem::path directory;
    /// Whether starting also advertises the service on the local network.
    bool advertises = true;
    /// The IPv4 address to listen on: every interface for the application, loopback in tests.
    std::string address = "0.0.0.0";
    /// Where uploads are written while they arrive; empty: "Vistagon Remote Media" in the user's cache folder.
    /// Starting the server removes what an earlier run left there.
    std::filesystem::path uploadDirectory;
    /// The largest upload, declared or streamed, in bytes (tests lower it).
    std::int64_t maxUploadSize = RemoteAPI::maxUploadSize;
    /// How long one read of a request (the TLS handshake included) may wait.
    std::chrono::milliseconds readTimeout = std::chrono::seconds(30);
};

/// The server that paired phones talk to: the HTTPS API under "/api/v1" with bearer tokens, the events
/// WebSocket and the pairing window. It keeps no TV or library state: everything of the application comes from
/// its `RemoteBackend`, held weakly. Thread-safe: its own state sits under one lock that is never held across a
/// wait, so the backend, the device store and socket sends run with other requests in between.
class RemoteServer : public std::enable_shared_from_this<RemoteServer> {
public:
    using Configuration = RemoteServerConfiguration;

    /// Loads or creates the identity in `configuration.directory` and opens the device store. Throws when the
    /// identity can be neither read nor made. Connections run on strands of `executor`'s execution context.
    /// `advertiser` announces the running server when `configuration.advertises` is on (none: never).
    static std::shared_ptr<RemoteServer> make(boost::asio::any_io_executor executor, Configuration configuration,
                                              std::weak_ptr<RemoteBackend> backend,
                                              std::shared_ptr<ServiceAdvertiser> advertiser = nullptr,
                                              const Clock& clock = SystemClock::shared());
    ~RemoteServer();
    RemoteServer(const RemoteServer&) = delete;
    RemoteServer& operator=(const RemoteServer&) = delete;

    const RemoteIdentity& identity() const { return identity_; }
    const Configuration& configuration() const { return configuration_; }
    RemoteServerInfo info() const;

    /// Listens with TLS 1.2 and newer, removes the partial uploads of an earlier run, then announces "_vistagon._tcp"
    /// (a failed announcement is not reported: the server runs without it); does nothing while running. Throws
    /// (`HttpAddressInUseError` for a taken port) and leaves the server stopped, so a later call tries again.
    void start();
    bool isRunning() const;
    /// The bound port while running.
    std::uint16_t port() const;
    /// Withdraws the announcement, closes every event socket with 1001, closes pairing and shuts the HTTPS server
    /// down. Any state.
    boost::asio::awaitable<void> stop();

    /// Opens a new pairing window (dropping an open one) and gives its invitation for `host`.
    PairingInvitation openPairing(std::string host);
    void closePairing();
    bool isPairingOpen() const;
    /// Checks the window and code, asks the backend's user and records the phone. Throws `RemoteError`.
    boost::asio::awaitable<PairingResponse> pair(PairingRequest request);

    /// The paired phones, oldest pairing first.
    std::vector<RemoteDevice> pairedDevices();
    void rename(const std::string& device, const std::string& name);
    /// Removes the phone, then sends "revoked" to its event sockets and closes them with 1001 — also when saving
    /// the removal failed, which is then rethrown.
    boost::asio::awaitable<void> unpair(std::string device);

    /// Sends the backend's state to every event socket; nothing when none is open or the backend is gone.
    boost::asio::awaitable<void> pushState();
    boost::asio::awaitable<void> publish(RemoteState state);
    boost::asio::awaitable<void> publishLibraryChanged(std::int64_t revision);
    /// Encodes once and sends to every socket open when it began, in turn; failed sends are ignored.
    boost::asio::awaitable<void> send(RemoteEvent event);
    std::size_t connectedSocketCount() const;

    /// The paired device of a request's bearer token; throws `RemoteError` `unauthorized` otherwise.
    RemoteDevice authenticate(const HttpRequest& request);

    /// The text of one events message.
    static std::string eventText(const RemoteEvent& event);
    /// The file extension of each accepted upload content type.
    static const std::map<std::string, std::string, std::less<>>& uploadFileExtensions();

    /// Installs the route table on `router`; the handlers hold the server weakly.
    void registerRoutes(HttpRouter& router);

private:
    struct EventSocket {
        std::string device;
        std::string tokenHash;
        std::shared_ptr<WebSocket> socket;
    };

    RemoteServer(boost::asio::any_io_executor executor, Configuration configuration,
                 std::weak_ptr<RemoteBackend> backend, std::shared_ptr<ServiceAdvertiser> advertiser,
                 const Clock& clock);
    void advertise(std::uint16_t port);

    void registerJsonRoutes(HttpRouter& router);
    void registerUploadRoute(HttpRouter& router);
    void registerEventsRoute(HttpRouter& router);

    /// The backend, or `RemoteError` `notReady` when it is gone.
    std::shared_ptr<RemoteBackend> requireBackend() const;
    boost::asio::awaitable<void> connected(std::shared_ptr<WebSocket> socket, RemoteDevice device);
    void socketClosed(const WebSocket* key, const std::shared_ptr<WebSocket>& socket);
    /// Removes and gives the registered sockets that `matches` picks.
    template <typename Predicate>
    std::vector<std::shared_ptr<WebSocket>> takeSockets(Predicate matches);
    std::vector<std::shared_ptr<WebSocket>> openSockets() const;
    std::filesystem::path uploadFolder() const;
    /// Removes the files an earlier run was receiving when it ended (killed mid-upload): nothing owns them any more.
    void removeUploadLeftovers() const;
    /// Writes the streamed body to a new private file and gives its path; removes the file on any failure.
    boost::asio::awaitable<std::filesystem::path> receiveUpload(HttpRequest& request, const std::string& extension);

    const boost::asio::any_io_executor executor_;
    const Configuration configuration_;
    const std::weak_ptr<RemoteBackend> backend_;
    const std::shared_ptr<ServiceAdvertiser> advertiser_;
    const Clock& clock_;
    const RemoteIdentity identity_;
    RemoteDevices devices_;

    mutable std::mutex mutex_;
    std::unique_ptr<HttpServer> http_;
    std::unique_ptr<ServiceAdvertisement> advertisement_;
    std::optional<RemotePairingWindow> pairing_;
    std::map<const WebSocket*, EventSocket> sockets_;
};

}  // namespace vistagon::remote
