/*
 * Runs a real HTTPS server inside the test process and drives it from phone-side clients, so a
 * test covers the whole path from TLS to the fake backend. Two worker threads run the server's
 * io_context, the clients' coroutines run on a separate loop, and the test's own thread blocks on
 * either one through serverAwait or phone.await. startServer has to come first, because the URL,
 * the pinned key and the pairing code are all read from the running server. pairPhone then gives
 * the token that client and bearer carry.
 */
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "Platform/Http/HttpClient.h"
#include "Platform/Http/HttpError.h"
#include "Platform/Http/WebSocketClient.h"
#include "RemoteProtocol/RemoteClient.h"
#include "VistagonServer/Remote/RemoteServer.h"
#include "tests/fakes/FakeRemoteBackend.h"
#include "tests/fakes/ManualClock.h"
#include "tests/fakes/MemoryServiceNetwork.h"
#include "tests/support/LoopThread.h"
#include "tests/support/TestSupport.h"

namespace vistagon::remote::test {

/// A remote server on 127.0.0.1 (ephemeral port, two threads) with a fake backend and a manual clock that follows
/// the real time at its start, and phone-side clients on a loop of their own.
class RemoteServerFixture : public ::testing::Test {
protected:
    // The work guard keeps run() from returning while there is nothing to do, so both threads are
    // still there when a test starts its server.
    RemoteServerFixture() : work_(io_.get_executor()) {
        for (int i = 0; i < 2; ++i)
            threads_.emplace_back([this] { io_.run(); });
    }

    // The order matters. stop() is a coroutine that needs the worker threads, so it is awaited
    // while they still run; dropping the guard and stopping the context then let run() return, and
    // the joins finish before io_ itself is destroyed.
    ~RemoteServerFixture() override {
        if (server)
            serverAwait(server->stop());
        server.reset();
        work_.reset();
        io_.stop();
        for (auto& thread : threads_)
            thread.join();
    }

    RemoteServer::Configuration configuration() const {
        RemoteServer::Configuration configuration;
        configuration.name = "Test Box";
        configuration.appVersion = "0.1";
        // Port 0 lets the system pick a free port; baseURL() asks the server which one it got.
        configuration.port = 0;
        configuration.address = "127.0.0.1";
        configuration.directory = folder / "Remote";
        configuration.advertises = false;
        configuration.uploadDirectory = folder / "Uploads";
        return configuration;
    }

    // A second call replaces the server but hands over the same backend, network and clock. A test
    // that restarts awaits stop() on the earlier server first.
    void startServer(std::optional<RemoteServer::Configuration> custom = std::nullopt) {
        server = RemoteServer::make(io_.get_executor(), custom.value_or(configuration()), backend, network, clock);
        server->start();
    }

    std::string baseURL() const { return "https://127.0.0.1:" + std::to_string(server->port()); }

    // The pin comes straight from the running server, where a phone would take it from its
    // invitation. Without a token this is the client of a phone not yet paired, as pairPhone
    // needs.
    RemoteClient client(std::optional<std::string> token = std::nullopt) {
        return RemoteClient(phone.executor(), baseURL(), server->identity().publicKeyPin, std::move(token));
    }

    /// Pairs a phone through the API and gives its token.
    std::string pairPhone(const std::string& deviceID = "phone-1", const std::string& name = "Anna's iPhone") {
        const auto invitation = server->openPairing("127.0.0.1");
        return phone.await(client().pair(invitation.code, name, deviceID)).token;
    }

    /// One raw HTTPS request (any certificate trusted), for statuses, headers and bodies as they are sent.
    HttpClientResponse request(HttpClientMethod method, const std::string& path, HttpHeaders headers = {},
                               std::string body = {}) {
        HttpClientTls tls;
        tls.trustLeaf = [](std::string_view) { return true; };
        auto http = std::make_shared<HttpClient>(phone.executor(), tls);
        HttpClientRequest sent;
        sent.method = method;
        sent.url = baseURL() + path;
        sent.headers = std::move(headers);
        sent.body = std::move(body);
        return phone.await(http->send(std::move(sent)));
    }

    static HttpHeaders bearer(const std::string& token) {
        HttpHeaders headers;
        headers.set("Authorization", "Bearer " + token);
        return headers;
    }

    /// Runs an operation of the server on its threads and waits for it.
    template <typename T>
    T serverAwait(boost::asio::awaitable<T> operation) {
        // get() blocks the caller and rethrows what the operation threw. It belongs on the test's
        // thread: called on the server's own two threads, it would hold up the very threads the
        // operation needs.
        return boost::asio::co_spawn(io_.get_executor(), std::move(operation), boost::asio::use_future).get();
    }

    // Declared first because the backend's initializer builds a path from it. Members are
    // destroyed in reverse order, so the folder also outlasts them.
    vistagon::test::TemporaryFolder folder;
    vistagon::test::ManualClock clock{std::chrono::system_clock::now()};
    std::shared_ptr<vistagon::test::FakeRemoteBackend> backend =
        std::make_shared<vistagon::test::FakeRemoteBackend>(folder / "Kept");
    std::shared_ptr<vistagon::test::MemoryServiceNetwork> network =
        std::make_shared<vistagon::test::MemoryServiceNetwork>();
    vistagon::test::LoopThread phone;
    std::shared_ptr<RemoteServer> server;

private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
};

}  // namespace vistagon::remote::test
