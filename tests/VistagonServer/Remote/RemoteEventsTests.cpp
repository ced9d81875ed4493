#include "tests/VistagonServer/Remote/RemoteServerFixture.h"

#include "tests/support/Eventually.h"

namespace vistagon::remote {
namespace {

using test::RemoteServerFixture;

class RemoteEventsTests : public RemoteServerFixture {
protected:
    void SetUp() override { startServer(); }

    std::unique_ptr<WebSocketClientConnection> open(const std::string& token) {
        return phone.await(client(token).openEvents());
    }

    std::optional<RemoteEvent> next(WebSocketClientConnection& socket) {
        const auto message = phone.await(socket.receive());
        if (!message)
            return std::nullopt;
        return RemoteEvent::decode(*message);
    }

    static RemoteEvent stateEvent(RemoteState state) { return RemoteEvent{RemoteEvent::State{std::move(state)}}; }

    // Reads a socket until it closes, on the phone's loop beside other readers: the server closes sockets in an
    // order of its own and waits for each phone's answer.
    std::future<std::vector<std::string>> readToClose(WebSocketClientConnection& socket) {
        return boost::asio::co_spawn(
            phone.executor(),
            [&socket]() -> boost::asio::awaitable<std::vector<std::string>> {
                std::vector<std::string> messages;
                while (auto message = co_await socket.receive())
                    messages.push_back(std::move(*message));
                co_return messages;
            },
            boost::asio::use_future);
    }
};

TEST_F(RemoteEventsTests, ASocketGetsTheStateFirstThenEveryPush) {
    const auto token = pairPhone();
    auto socket = open(token);
    const auto first = next(*socket);
    ASSERT_TRUE(first);
    EXPECT_EQ(std::get<RemoteEvent::State>(first->value).state.televisions.at(0).id, "tv-1");
    ASSERT_TRUE(vistagon::test::eventually([&] { return server->connectedSocketCount() == 1; }));

    auto changed = phone.await(client(token).state());
    changed.libraryRevision = 7;
    backend->setState(changed);
    serverAwait(server->pushState());
    EXPECT_EQ(next(*socket), stateEvent(changed));
    serverAwait(server->publishLibraryChanged(8));
    EXPECT_EQ(next(*socket), (RemoteEvent{RemoteEvent::LibraryChanged{8}}));
}

TEST_F(RemoteEventsTests, PushingWithNoSocketOpenNeverAsksTheBackend) {
    pairPhone();
    const auto before = backend->calls().size();
    serverAwait(server->pushState());
    EXPECT_EQ(backend->calls().size(), before);
}

TEST_F(RemoteEventsTests, AHandshakeWithoutAPairedTokenIsRefused) {
    for (const auto& token : {std::string(), std::string("not-a-token")}) {
        try {
            phone.await(RemoteClient(phone.executor(), baseURL(), server->identity().publicKeyPin,
                                     token.empty() ? std::nullopt : std::optional(token))
                            .openEvents());
            ADD_FAILURE() << "the socket opened";
        } catch (const RemoteHTTPStatusError& error) {
            EXPECT_EQ(error.status(), 403);
        }
    }
    EXPECT_EQ(server->connectedSocketCount(), 0u);
}

TEST_F(RemoteEventsTests, UnpairingRevokesThatPhonesSocketsAndLeavesOthersOpen) {
    const auto anna = pairPhone("phone-a", "Anna");
    const auto ben = pairPhone("phone-b", "Ben");
    auto annaFirst = open(anna);
    auto annaSecond = open(anna);
    auto benSocket = open(ben);
    for (auto* socket : {annaFirst.get(), annaSecond.get(), benSocket.get()})
        ASSERT_TRUE(next(*socket));
    ASSERT_TRUE(vistagon::test::eventually([&] { return server->connectedSocketCount() == 3; }));

    auto firstMessages = readToClose(*annaFirst);
    auto secondMessages = readToClose(*annaSecond);
    serverAwait(server->unpair("phone-a"));
    for (auto* messages : {&firstMessages, &secondMessages})
        EXPECT_EQ(messages->get(), std::vector<std::string>{R"({"type":"revoked"})"});
    EXPECT_EQ(annaFirst->closeCode(), 1001);
    EXPECT_EQ(annaSecond->closeCode(), 1001);
    EXPECT_EQ(server->connectedSocketCount(), 1u);
    EXPECT_THROW(phone.await(client(anna).state()), RemoteError);
    serverAwait(server->publishLibraryChanged(2));
    EXPECT_EQ(next(*benSocket), (RemoteEvent{RemoteEvent::LibraryChanged{2}}));
}

TEST_F(RemoteEventsTests, UnpairingClosesTheSocketsAlsoWhenTheRemovalCouldNotBeSaved) {
    const auto token = pairPhone();
    auto socket = open(token);
    ASSERT_TRUE(next(*socket));
    ASSERT_TRUE(vistagon::test::eventually([&] { return server->connectedSocketCount() == 1; }));
    // A file where the folder was: the removal cannot be saved.
    std::filesystem::rename(folder / "Remote", folder / "Moved");
    vistagon::test::writeFile(folder / "Remote", "x");
    auto messages = readToClose(*socket);
    EXPECT_ANY_THROW(serverAwait(server->unpair("phone-1")));
    EXPECT_EQ(messages.get(), std::vector<std::string>{R"({"type":"revoked"})"});
    EXPECT_EQ(server->connectedSocketCount(), 0u);
    EXPECT_THROW(phone.await(client(token).state()), RemoteError);
}

TEST_F(RemoteEventsTests, PairingAgainClosesTheOldTokensSockets) {
    const auto old = pairPhone();
    auto socket = open(old);
    ASSERT_TRUE(next(*socket));
    ASSERT_TRUE(vistagon::test::eventually([&] { return server->connectedSocketCount() == 1; }));
    const auto code = server->openPairing("h").code;
    auto messages = readToClose(*socket);
    const auto renewed = phone.await(client().pair(code, "Phone", "phone-1")).token;
    EXPECT_TRUE(messages.get().empty());
    EXPECT_EQ(socket->closeCode(), 1001);
    auto fresh = open(renewed);
    EXPECT_TRUE(next(*fresh));
    ASSERT_TRUE(vistagon::test::eventually([&] { return server->connectedSocketCount() == 1; }));
}

TEST_F(RemoteEventsTests, AFrameOver16KiBClosesTheSocket) {
    auto socket = open(pairPhone());
    ASSERT_TRUE(next(*socket));
    ASSERT_TRUE(vistagon::test::eventually([&] { return server->connectedSocketCount() == 1; }));
    phone.await(socket->send(std::string(16 * 1024, 'x')));
    phone.await(socket->send(std::string(16 * 1024 + 1, 'x')));
    EXPECT_FALSE(phone.await(socket->receive()));
    EXPECT_TRUE(vistagon::test::eventually([&] { return server->connectedSocketCount() == 0; }));
}

TEST_F(RemoteEventsTests, StoppingClosesEverySocketWithGoingAwayAndClosesPairing) {
    auto first = open(pairPhone("phone-a"));
    auto second = open(pairPhone("phone-b"));
    ASSERT_TRUE(next(*first));
    ASSERT_TRUE(next(*second));
    server->openPairing("h");
    auto firstMessages = readToClose(*first);
    auto secondMessages = readToClose(*second);
    serverAwait(server->stop());
    EXPECT_TRUE(firstMessages.get().empty());
    EXPECT_TRUE(secondMessages.get().empty());
    EXPECT_EQ(first->closeCode(), 1001);
    EXPECT_EQ(second->closeCode(), 1001);
    EXPECT_EQ(server->connectedSocketCount(), 0u);
    EXPECT_FALSE(server->isPairingOpen());
}

}  // namespace
}  // namespace vistagon::remote
