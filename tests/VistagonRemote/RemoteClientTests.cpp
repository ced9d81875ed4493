/*
 * Runs RemoteClient against a fake server on loopback and checks both ends: what a call returns or
 * throws, and what the server noted about each request. A test makes a client, drives its
 * coroutines to their end on the fixture's io context, then reads the server's list of requests in
 * order of arrival. Ports in that list tell whether two requests shared a connection. The test
 * outside the fixture just builds requests and sends nothing.
 */
#include "RemoteProtocol/RemoteClient.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "tests/VistagonRemote/FakeRemoteServer.h"
#include "tests/VistagonRemote/TestCertificates.h"
#include "tests/support/AsyncTestSupport.h"
#include "tests/support/LoopbackHttp.h"

namespace vistagon::remote {
namespace {

namespace asio = boost::asio;
using asio::awaitable;

using test::FakeRemoteServer;
using test::sampleState;
using test::token;

// Members are initialised in the order they are declared, and that order matters: the certificate
// is made in the folder, and the pin and the server both need the certificate.
class RemoteClientTest : public testing::Test {
protected:
    vistagon::test::TemporaryFolder folder;
    test::Certificate certificate = test::makeCertificate(folder, "server");
    // Computed from the certificate without the client's help, so comparing it with the pin the
    // client saw is an independent check.
    std::string pin = test::pinByOpenssl(folder, certificate);
    FakeRemoteServer server{certificate};
    asio::io_context io;

    // Each call makes a separate client with the right pin. Passing no value for the token gives
    // an unpaired one.
    RemoteClient client(std::optional<std::string> withToken = token) {
        return RemoteClient(io.get_executor(), server.baseURL(), pin, std::move(withToken));
    }
    // Drives the io context until the operation ends and hands back its result. An exception from
    // the coroutine comes out of this call, which the try blocks in the tests rely on.
    template <typename T>
    T run(awaitable<T> operation) {
        return vistagon::test::runAwaitable(io, std::move(operation));
    }
};

TEST_F(RemoteClientTest, SendsTheBearerOnlyWithATokenAndThePairingCodeAsDigits) {
    auto unpaired = client(std::nullopt);
    EXPECT_EQ(run(unpaired.info()).name, "Box");
    // The blanks, the dash and the letter are dropped before sending, so the body checked below
    // holds 123456.
    const auto paired = run(unpaired.pair("12 34-5a6", "Phone", "dev-1"));
    EXPECT_EQ(paired.token, token);
    auto withToken = client();
    EXPECT_EQ(run(withToken.state()), sampleState());

    // The list follows the calls: info, pair, state. The first two come from the client without a
    // token and so carry no bearer, although pairing has just returned one.
    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].authorization, std::nullopt);
    EXPECT_EQ(seen[1].authorization, std::nullopt);
    EXPECT_EQ(seen[1].contentType, "application/json");
    EXPECT_EQ(seen[1].body, R"({"code":"123456","deviceID":"dev-1","deviceName":"Phone"})");
    EXPECT_EQ(seen[2].authorization, "Bearer tok-1");
    EXPECT_EQ(withToken.delegate().seenPin(), pin);
}

TEST_F(RemoteClientTest, TurnsFailedAnswersIntoTheServersErrorOrTheBareStatus) {
    auto remote = client();
    try {
        // The fake server chooses its answer by the television's identifier, so "busy" and "empty"
        // select failures here.
        run(remote.perform(RemoteCommand{command::Pause{}}, "busy"));
        ADD_FAILURE() << "no error";
    } catch (const RemoteError& error) {
        // An error body that can be read becomes a RemoteError with the server's own reason and
        // message.
        EXPECT_EQ(error, RemoteError(RemoteError::Reason::busy, "The Mac is busy."));
    }
    try {
        run(remote.library());
        ADD_FAILURE() << "no error";
    } catch (const RemoteHTTPStatusError& error) {
        // Where no such error can be read from the answer, the status number is what the caller
        // gets.
        EXPECT_EQ(error.status(), 502);
    }
    try {
        run(remote.perform(RemoteCommand{command::Pause{}}, "empty"));
        ADD_FAILURE() << "no error";
    } catch (const RemoteHTTPStatusError& error) {
        EXPECT_EQ(error.status(), 401);
    }
    // A success status is not enough where a value is expected: the missing JSON counts as a
    // decoding failure.
    EXPECT_THROW(run(remote.tracks("tv")), DecodingError) << "a 2xx answer with an empty body";
    EXPECT_NO_THROW(run(remote.stopListening("tv")));
    // A frame comes back as raw bytes. FF D8 is neither JSON nor UTF-8, so any decoding on the way
    // would break it.
    EXPECT_EQ(run(remote.frame("v-1", 90)), "\xff\xd8 frame 90");
    EXPECT_EQ(run(remote.perform(RemoteCommand{command::Pause{}}, "tv/1?x#y")).message, "Paused.");

    const auto seen = server.seen();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().path, "/api/v1/televisions/tv%2F1%3Fx%23y/commands");
    EXPECT_EQ(seen.back().body, R"({"type":"pause"})");
    for (const auto& each : seen)
        EXPECT_EQ(each.authorization, "Bearer tok-1") << each.path;
    // The identifier is refused with the same error that building its path gives.
    EXPECT_THROW(run(remote.perform(RemoteCommand{command::Pause{}}, "\xff")), InvalidIdentifierError);
}

TEST_F(RemoteClientTest, TimeOutsAreWaitsForMoreDataNotLimitsOnTheWholeAnswer) {
    // The library's 15 s: an answer that takes 20 s but never pauses for long is read whole. The position's 5 s:
    // an answer that stops after its first bytes fails.
    server.trickleLibrary(std::chrono::seconds(20));
    auto remote = client();
    // Both requests are started before either is waited for, so they run side by side. The future
    // holds a result or exception until get() is called.
    auto library = asio::co_spawn(io, remote.library(), asio::use_future);
    auto position = asio::co_spawn(io, remote.listeningPosition("stalled"), asio::use_future);
    // A wait of zero seconds just asks whether the future is done. Blocking on it instead would
    // hold up the thread that has to run the io context.
    const auto ready = [](const auto& future) {
        return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    };
    ASSERT_TRUE(vistagon::test::runUntil(
        io, [&] { return ready(library) && ready(position); }, std::chrono::minutes(3)));
    EXPECT_EQ(library.get(), test::sampleLibrary());
    try {
        position.get();
        ADD_FAILURE() << "no error";
    } catch (const HttpClientError& error) {
        EXPECT_EQ(error.kind(), HttpClientError::Kind::timedOut);
    }
}

TEST_F(RemoteClientTest, RequestsOfAllCopiesShareOneKeptConnection) {
    auto remote = client();
    auto copy = remote;
    run(remote.state());
    run(copy.perform(RemoteCommand{command::Pause{}}, "tv"));
    // An error answer must not cost the connection: the state request after it still has to come
    // from the same port.
    EXPECT_THROW(run(remote.perform(RemoteCommand{command::Pause{}}, "busy")), RemoteError);
    run(copy.state());
    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), 4u);
    for (const auto& each : seen)
        EXPECT_EQ(each.remotePort, seen.front().remotePort) << each.path;

    // Invalidating closes it: a new client starts on a connection of its own.
    remote.invalidate();
    // The earlier list was copied before this request, so its first port can be compared with the
    // port of the newest entry.
    run(client().state());
    EXPECT_NE(server.seen().back().remotePort, seen.front().remotePort);
}

TEST_F(RemoteClientTest, RefusesAServerWithAnotherPin) {
    std::string other = pin;
    // Changes one character and keeps the length: an 'a' becomes 'b' and anything else becomes
    // 'a', so the result differs whatever the pin is.
    other[0] = other[0] == 'a' ? 'b' : 'a';
    RemoteClient remote(io.get_executor(), server.baseURL(), other, token);
    try {
        run(remote.state());
        ADD_FAILURE() << "no error";
    } catch (const HttpClientError& error) {
        EXPECT_EQ(error.kind(), HttpClientError::Kind::certificateRejected);
    }
    // The pin the server showed is noted even though it was refused, so a caller can still learn
    // which one it met.
    EXPECT_EQ(remote.delegate().seenPin(), pin);
    EXPECT_TRUE(server.seen().empty()) << "nothing was sent to the refused server";
}

TEST_F(RemoteClientTest, UploadStreamsTheFileAndReportsProgressUpTo100Percent) {
    const auto file = folder / "clip.mp4";
    vistagon::test::writeFile(file, std::string(1'000'000, 'v'));
    std::vector<double> fractions;
    std::mutex mutex;
    auto remote = client();
    // The lock guards the list in case progress is reported from another thread than the one
    // running the test.
    const auto answer = run(remote.upload(file, "video/mp4", [&](double fraction) {
        const std::lock_guard held(mutex);
        fractions.push_back(fraction);
    }));
    EXPECT_EQ(answer, (RemoteMediaUpload{"m-1", RemoteMediaUpload::Kind::video}));
    EXPECT_EQ(server.uploadedBytes(), 1'000'000u);
    // At least one step before the end is required. Equal neighbours are allowed, but the fraction
    // may not fall and has to finish at exactly 1.
    ASSERT_GE(fractions.size(), 2u);
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
    EXPECT_EQ(server.seen().back().contentType, "video/mp4");

    const auto empty = folder / "empty.jpg";
    vistagon::test::writeFile(empty, "");
    fractions.clear();
    run(remote.upload(empty, "image/jpeg", [&](double fraction) { fractions.push_back(fraction); }));
    // With a length of zero there is no fraction to work out, so the callback is not called, not
    // even with 1.
    EXPECT_TRUE(fractions.empty()) << "no progress for a body of unknown or zero size";
}

TEST_F(RemoteClientTest, EventsSocketDeliversDecodedEventsAndDropsUnknownOnes) {
    auto remote = client();
    // The scheme changes from https to wss while host and port stay. The port is whatever follows
    // the last colon of the base URL.
    EXPECT_EQ(remote.eventsRequest().url,
              "wss://127.0.0.1:" + server.baseURL().substr(server.baseURL().rfind(':') + 1) + "/api/v1/events");
    auto events = run(remote.openEvents());
    std::vector<RemoteEvent> decoded;
    std::size_t failures = 0;
    // Four frames arrive and each has one of three outcomes: two decode into events, one throws,
    // and the remaining one yields no event because its type is unknown.
    for (int frame = 0; frame < 4; ++frame) {
        const auto message = run(events->receive());
        ASSERT_TRUE(message);
        try {
            if (auto event = RemoteEvent::decode(*message))
                decoded.push_back(*event);
        } catch (const DecodingError&) {
            ++failures;
        }
    }
    EXPECT_EQ(decoded, (std::vector<RemoteEvent>{RemoteEvent{RemoteEvent::State{sampleState()}},
                                                 RemoteEvent{RemoteEvent::LibraryChanged{9}}}));
    EXPECT_EQ(failures, 1u) << "the frame that is not JSON";
    run(events->close());

    // A refused socket handshake is reported by openEvents itself, as a status error, before there
    // is any socket to receive from.
    auto stranger = client("wrong");
    try {
        run(stranger.openEvents());
        ADD_FAILURE() << "no error";
    } catch (const RemoteHTTPStatusError& error) {
        EXPECT_EQ(error.status(), 403);
    }
}

TEST(RemoteClientRequests, ListenAndEventsRequestsCarryTheBearerOnlyWithAToken) {
    asio::io_context io;
    const RemoteClient paired(io.get_executor(), "https://phone-remote.test:8210", std::nullopt, token);
    const RemoteClient unpaired(io.get_executor(), "https://phone-remote.test:8210", std::nullopt, std::nullopt);
    EXPECT_EQ(paired.eventsRequest().url, "wss://phone-remote.test:8210/api/v1/events");
    EXPECT_EQ(paired.eventsRequest().headers.get("Authorization"), "Bearer tok-1");
    EXPECT_EQ(unpaired.eventsRequest().headers.get("Authorization"), std::nullopt);
    // The URL is passed in whole, query included, and the client adds the method, the timeout and
    // the bearer.
    const auto listen = paired.listenRequest("https://phone-remote.test:8210/api/v1/televisions/a/listen?from=3");
    EXPECT_EQ(listen.method, HttpClientMethod::get);
    EXPECT_EQ(listen.timeout, std::chrono::seconds(60));
    EXPECT_EQ(listen.headers.get("Authorization"), "Bearer tok-1");
    EXPECT_FALSE(unpaired.listenRequest("https://x/").headers.contains("Authorization"));
}

TEST_F(RemoteClientTest, AnInvalidatedClientSendsNothing) {
    auto remote = client();
    auto copy = remote;
    remote.invalidate();
    // Copies share the state that invalidate ends, so the copy fails too, though invalidate was
    // called on the other object.
    EXPECT_THROW(run(copy.state()), HttpClientError);
    EXPECT_TRUE(server.seen().empty());
}

}  // namespace
}  // namespace vistagon::remote
