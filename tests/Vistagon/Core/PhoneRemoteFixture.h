#pragma once

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "RemoteProtocol/RemoteClient.h"
#include "Vistagon/Core/PairingPrompt.h"
#include "Vistagon/Core/PhoneRemote.h"
#include "VistagonServer/Remote/RemoteServer.h"
#include "tests/Vistagon/Core/ModelHarness.h"
#include "tests/support/BackgroundProgram.h"
#include "tests/support/Commands.h"
#include "tests/support/LoopThread.h"
#include "tests/support/TestSupport.h"

namespace vistagon::test {

/// A prompt that answers at once and notes whom it was asked about.
class AnsweringPrompt final : public PairingPrompt {
public:
    bool answer = true;
    std::vector<std::string> asked;

    boost::asio::awaitable<bool> ask(std::string deviceName) override {
        asked.push_back(std::move(deviceName));
        co_return answer;
    }
};

/// The harness's phone remote with its real server on loopback (on the harness's loop, turned by the test's thread),
/// this computer's address 127.0.0.1, and phones on a loop of their own. The remote's folders (its identity and
/// paired phones, the uploads) and the home folder are the test's own.
class PhoneRemoteTest : public testing::Test {
protected:
    PhoneRemoteTest() : PhoneRemoteTest(ModelHarness::Options{}) {}
    explicit PhoneRemoteTest(ModelHarness::Options options)
        : harness(withPhone(std::move(options))), data("XDG_DATA_HOME", (harness.folder / "data").string()),
          caches("XDG_CACHE_HOME", (harness.folder / "cache").string()),
          home("HOME", (harness.folder / "home").string()), remote(*harness.phone) {
        std::filesystem::create_directories(harness.folder / "home");
        remote.hostHandler = [] { return std::optional<std::string>("127.0.0.1"); };
        remote.prompt = prompt;
    }

    static ModelHarness::Options withPhone(ModelHarness::Options options) {
        options.phoneRemote = true;
        return options;
    }

    /// Turns the setting on and waits for the start's end.
    void turnOn() {
        remote.setEnabled(true);
        ASSERT_TRUE(harness.settleUntil([&] {
            return remote.status->state == PhoneRemote::Status::State::on
                   || remote.status->state == PhoneRemote::Status::State::failed;
        }));
        ASSERT_EQ(remote.status.get(), PhoneRemote::Status::on());
    }

    std::string baseURL() const { return "https://127.0.0.1:" + std::to_string(remote.server()->port()); }

    remote::RemoteClient client(std::optional<std::string> token = std::nullopt) {
        return remote::RemoteClient(phone.executor(), baseURL(), remote.server()->identity().publicKeyPin,
                                    std::move(token));
    }

    /// Starts a phone's pairing request with a client of its own; the test's thread must turn the harness until it is
    /// done.
    std::future<remote::PairingResponse> startPairing(std::string code, std::string name, std::string device) {
        return startOnPhone(pairing(client(), std::move(code), std::move(name), std::move(device)));
    }

    /// Starts a phone's request; the test's thread must turn the harness until it is done. The request's client must
    /// live until then.
    template <typename T>
    std::future<T> startOnPhone(boost::asio::awaitable<T> operation) {
        return boost::asio::co_spawn(phone.executor(), std::move(operation), boost::asio::use_future);
    }

    static boost::asio::awaitable<remote::PairingResponse> pairing(remote::RemoteClient client, std::string code,
                                                                   std::string name, std::string device) {
        co_return co_await client.pair(std::move(code), std::move(name), std::move(device));
    }

    template <typename T>
    static bool ready(const std::future<T>& future) {
        return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }

    /// A phone's request, with the harness turning meanwhile.
    template <typename T>
    T onPhone(boost::asio::awaitable<T> operation) {
        auto future = startOnPhone(std::move(operation));
        EXPECT_TRUE(harness.settleUntil([&] { return ready(future); }));
        return future.get();
    }

    /// Pairs a phone through the prompt (approving) and gives its token.
    std::string pairedToken(const std::string& name = "Anna's Phone", const std::string& device = "phone-1") {
        harness.run(remote.openPairing());
        const auto code = remote.invitation.get()->code;
        return onPhone(client().pair(code, name, device)).token;
    }

    /// The events socket of the npm "ws" client, connected and past the server's greeting.
    std::unique_ptr<BackgroundProgram> eventsPeer(const std::string& token) {
        const auto source = sourceFolder();
        EXPECT_TRUE(haveProgram("node")) << "node is missing: run scripts/install-dependencies";
        EXPECT_TRUE(std::filesystem::exists(source / "node_modules/ws")) << "run npm ci in " << source;
        const auto output = harness.folder / ("ws-" + std::to_string(++peers_));
        std::filesystem::create_directories(output);
        auto peer = std::make_unique<BackgroundProgram>(
            std::vector<std::string>{"node", (source / "tests/peers/remote-events.mjs").string(),
                                     "wss://127.0.0.1:" + std::to_string(remote.server()->port()) + "/api/v1/events",
                                     token},
            output);
        EXPECT_TRUE(harness.settleUntil([&] { return peer->standardOutput().find("message") != std::string::npos; }))
            << peer->standardError();
        return peer;
    }

    /// The messages the peer received that carry `part`.
    static std::size_t received(const BackgroundProgram& peer, const std::string& part) {
        const auto lines = peer.standardOutput();
        std::size_t count = 0;
        for (auto at = lines.find(part); at != std::string::npos; at = lines.find(part, at + part.size()))
            ++count;
        return count;
    }

    ModelHarness harness;
    ScopedEnvironment data;
    ScopedEnvironment caches;
    ScopedEnvironment home;
    PhoneRemote& remote;
    std::shared_ptr<AnsweringPrompt> prompt = std::make_shared<AnsweringPrompt>();
    LoopThread phone;

private:
    int peers_ = 0;
};

}  // namespace vistagon::test
