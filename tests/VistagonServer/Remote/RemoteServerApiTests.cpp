#include "tests/VistagonServer/Remote/RemoteServerFixture.h"

#include "RemoteProtocol/ListeningDownload.h"
#include "RemoteProtocol/RemoteCoding.h"
#include "RemoteProtocol/RemoteListeningSource.h"
#include "VistagonServer/Conversion/FFmpeg.h"
#include "tests/support/Eventually.h"
#include "tests/support/ExternalTools.h"
#include "tests/support/LoopbackHttp.h"

namespace vistagon::remote {
namespace {

using test::RemoteServerFixture;
using Reason = RemoteError::Reason;

class RemoteServerApiTests : public RemoteServerFixture {
protected:
    void SetUp() override { startServer(); }
};

TEST_F(RemoteServerApiTests, APairedPhoneReadsAndCommandsThroughTheProtocolClient) {
    const auto info = phone.await(client().info());
    EXPECT_EQ(info, (RemoteServerInfo{server->identity().serverID, "Test Box", RemotePlatform::linux(), 1, "0.1"}));

    const auto token = pairPhone("phone-1", "Anna's iPhone");
    auto paired = client(token);
    EXPECT_EQ(phone.await(paired.state()).televisions.at(0).name, "Living Room");
    EXPECT_EQ(phone.await(paired.library()).folders.at(0).videos.at(0).title, "Arrival");
    EXPECT_EQ(phone.await(paired.perform(RemoteCommand{command::Pause{}}, "tv/1 é")).message, "Done.");
    phone.await(paired.perform(RemoteLibraryCommand{RemoteLibraryCommand::MarkWatched{"v-0000000000000001", true}}));
    EXPECT_EQ(phone.await(paired.tracks("tv-1")).folderName, "Films");
    EXPECT_EQ(phone.await(paired.listeningPosition("tv-1")).position, 12.5);
    phone.await(paired.stopListening("tv-1"));
    EXPECT_EQ(phone.await(paired.frame("v-0000000000000001", 7)), "\xff\xd8\xff\xe0 fake jpeg");

    EXPECT_EQ(backend->calls(),
              (std::vector<std::string>{"confirmPairing Anna's iPhone", "state", "library", "perform tv/1 é pause",
                                        "markWatched v-0000000000000001 true", "tracks tv-1", "position tv-1 phone-1",
                                        "stopListening tv-1 phone-1", "frame v-0000000000000001 7"}));
    ASSERT_EQ(server->pairedDevices().size(), 1u);
    EXPECT_EQ(server->pairedDevices()[0].name, "Anna's iPhone");
}

TEST_F(RemoteServerApiTests, OnlyABearerTokenOfAPairedPhoneGetsIn) {
    const auto token = pairPhone();
    const std::vector<std::pair<std::optional<std::string>, int>> cases = {
        {std::nullopt, 401},
        {"Basic " + token, 401},
        {"Bearer", 401},
        {"Bearer" + token, 401},
        {"Bearer " + token.substr(0, 42), 401},
        {"Bearer " + token + "x", 401},
        {"bearer " + token, 200},
        {"BeArEr  \t" + token + " \t", 200},
    };
    for (const auto& [header, status] : cases) {
        SCOPED_TRACE(header.value_or("(none)"));
        HttpHeaders headers;
        if (header)
            headers.set("Authorization", *header);
        const auto answer = request(HttpClientMethod::get, "/api/v1/state", headers);
        EXPECT_EQ(answer.status, status);
        if (status == 401) {
            EXPECT_EQ(answer.body, R"({"message":"Pair this device with Vistagon first.","reason":"unauthorized"})");
        }
    }
    // Neither info nor pairing asks for a token.
    EXPECT_EQ(request(HttpClientMethod::get, "/api/v1/info").status, 200);
    EXPECT_EQ(
        request(HttpClientMethod::post, "/api/v1/pair", {}, R"({"code":"1","deviceName":"a","deviceID":"b"})").status,
        409);
}

TEST_F(RemoteServerApiTests, EveryReasonAnswersWithItsStatusAndTheErrorAsTheBody) {
    const auto token = pairPhone();
    const std::map<Reason, int> statuses = {
        {Reason::unauthorized, 401},
        {Reason::pairingCodeInvalid, 401},
        {Reason::pairingNotOpen, 409},
        {Reason::pairingDeclined, 403},
        {Reason::unknownTelevision, 404},
        {Reason::unknownVideo, 404},
        {Reason::unsupportedVersion, 400},
        {Reason::notReady, 503},
        {Reason::televisionUnavailable, 409},
        {Reason::busy, 409},
        {Reason::unknownDuration, 409},
        {Reason::noNextVideo, 409},
        {Reason::noPreviousVideo, 409},
        {Reason::volumeUnsupported, 409},
        {Reason::notPlayingLibraryVideo, 409},
        {Reason::unknownTrack, 409},
        {Reason::subtitlesNotSendable, 409},
        {Reason::videoLostOnRestart, 409},
        {Reason::watchedMarkNotSaved, 500},
        {Reason::mediaNotAllowed, 403},
        {Reason::unsupportedMedia, 400},
        {Reason::unknownMedia, 404},
        {Reason::nothingToListenTo, 409},
        {Reason::liveStreamSound, 409},
        {Reason::failed, 500},
    };
    ASSERT_EQ(statuses.size(), RemoteError::allReasons().size());
    for (const auto& [reason, status] : statuses) {
        SCOPED_TRACE(std::string(rawValue(reason)));
        const RemoteError error(reason, "It did not work.");
        backend->setFailure(error);
        const auto answer =
            request(HttpClientMethod::post, "/api/v1/televisions/tv-1/commands", bearer(token), R"({"type":"pause"})");
        EXPECT_EQ(answer.status, status);
        EXPECT_EQ(answer.headers.get("Content-Type"), "application/json; charset=utf-8");
        EXPECT_EQ(RemoteCoding::decode<RemoteError>(answer.body), error);
    }
}

TEST_F(RemoteServerApiTests, BadBodiesAreRefusedBeforeTheBackendIsAsked) {
    const auto token = pairPhone();
    const auto before = backend->calls().size();
    struct Case {
        std::string path;
        bool withToken;
        std::string body;
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"/api/v1/televisions/tv-1/commands", false, "{not json", 401, "Pair this device with Vistagon first."},
        {"/api/v1/televisions/tv-1/commands", true, "{}", 400,
         "The request body is not a RemoteCommand this server understands."},
        {"/api/v1/televisions/tv-1/commands", true, R"({"type":"dance"})", 400,
         "The request body is not a RemoteCommand this server understands."},
        {"/api/v1/televisions/tv-1/commands", true, "", 400,
         "The request body is not a RemoteCommand this server understands."},
        {"/api/v1/library/commands", true, "[]", 400,
         "The request body is not a RemoteLibraryCommand this server understands."},
        {"/api/v1/pair", false, R"({"code":123456,"deviceName":"a","deviceID":"b"})", 400,
         "The request body is not a PairingRequest this server understands."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + c.body);
        const auto answer =
            request(HttpClientMethod::post, c.path, c.withToken ? bearer(token) : HttpHeaders{}, c.body);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(RemoteCoding::decode<RemoteError>(answer.body).message(), c.message);
    }
    EXPECT_EQ(backend->calls().size(), before);

    // The Content-Type is not looked at; a body over 16 KiB never reaches the handler.
    auto headers = bearer(token);
    headers.set("Content-Type", "text/plain");
    EXPECT_EQ(
        request(HttpClientMethod::post, "/api/v1/televisions/tv-1/commands", headers, R"({"type":"pause"})").status,
        200);
    const auto large = R"({"type":"pause","padding":")" + std::string(16 * 1024, 'x') + R"("})";
    EXPECT_EQ(request(HttpClientMethod::post, "/api/v1/televisions/tv-1/commands", bearer(token), large).status, 413);
    EXPECT_EQ(backend->calls().size(), before + 1);
}

TEST_F(RemoteServerApiTests, WithTheBackendGoneTokenRoutesAreNotReadyAndInfoStillAnswers) {
    const auto token = pairPhone();
    backend.reset();
    for (const auto& path :
         {"/api/v1/state", "/api/v1/library", "/api/v1/televisions/tv-1/tracks", "/api/v1/televisions/tv-1/position",
          "/api/v1/televisions/tv-1/listen", "/api/v1/videos/v-1/frame"}) {
        SCOPED_TRACE(path);
        const auto answer = request(HttpClientMethod::get, path, bearer(token));
        EXPECT_EQ(answer.status, 503);
        EXPECT_EQ(answer.headers.get("Content-Type"), "application/json; charset=utf-8");
        EXPECT_EQ(answer.body, R"({"message":"Vistagon is not ready.","reason":"notReady"})");
        EXPECT_EQ(request(HttpClientMethod::get, path).status, 401);
    }
    EXPECT_EQ(request(HttpClientMethod::get, "/api/v1/info").status, 200);
}

TEST_F(RemoteServerApiTests, FramesAskForWholeNonNegativeSecondsAndAreCachedAnHour) {
    const auto token = pairPhone();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "0"},           {"?seconds=-5", "0"}, {"?seconds=abc", "0"}, {"?seconds=12.5", "0"},
        {"?seconds=7", "7"}, {"?seconds=+3", "3"},
    };
    for (const auto& [query, asked] : cases) {
        SCOPED_TRACE(query);
        const auto answer =
            request(HttpClientMethod::get, "/api/v1/videos/v-0000000000000001/frame" + query, bearer(token));
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.headers.get("Content-Type"), "image/jpeg");
        EXPECT_EQ(answer.headers.get("Cache-Control"), "public, max-age=3600");
        EXPECT_EQ(backend->calls().back(), "frame v-0000000000000001 " + asked);
    }
    const auto missing = request(HttpClientMethod::get, "/api/v1/videos/v-unknown/frame?seconds=3", bearer(token));
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, R"({"message":"No frame for that video.","reason":"unknownVideo"})");
}

TEST_F(RemoteServerApiTests, StoppingToListenAnswersNoContent) {
    const auto token = pairPhone();
    const auto answer = request(HttpClientMethod::delete_, "/api/v1/televisions/tv-1/listen", bearer(token));
    EXPECT_EQ(answer.status, 204);
    EXPECT_TRUE(answer.body.empty());
    EXPECT_EQ(backend->calls().back(), "stopListening tv-1 phone-1");
}

// Six seconds of a tone, as a file and as a link on a loopback web server.
class RemoteListeningTests : public RemoteServerApiTests {
protected:
    static std::filesystem::path clip() {
        return vistagon::test::ffmpegFixture(
            "remote-listen-6s.wav", {"-f", "lavfi", "-i", "sine=frequency=440:duration=6", "-c:a", "pcm_s16le"});
    }
    static ListeningSound fileSound() {
        return ListeningSound{ListeningSound::File{clip(), std::nullopt, std::nullopt}};
    }
};

TEST_F(RemoteListeningTests, TheListenRouteStreamsWhatTheBackendSaysTheTelevisionPlays) {
    auto router = std::make_shared<HttpRouter>();
    router->add("GET", "/tone.wav", [](HttpRequest&) -> boost::asio::awaitable<HttpResponse> {
        co_return HttpResponse::text(200, vistagon::test::readFile(clip()), "audio/wav");
    });
    const vistagon::test::LoopbackHttpServer origin(router);
    const auto token = pairPhone();

    struct Case {
        ListeningSound sound;
        std::string query;
        double seconds;
    };
    const std::vector<Case> cases = {
        {fileSound(), "", 6.0},          {fileSound(), "?from=1.5", 4.5},
        {fileSound(), "?from=4", 2.0},   {fileSound(), "?from=-2", 6.0},
        {fileSound(), "?from=abc", 6.0}, {ListeningSound{ListeningSound::Stream{origin.url("/tone.wav")}}, "", 6.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query + (std::holds_alternative<ListeningSound::Stream>(c.sound.source) ? " link" : " file"));
        backend->setListeningSound(c.sound);
        const auto answer = request(HttpClientMethod::get, "/api/v1/televisions/tv-1/listen" + c.query, bearer(token));
        ASSERT_EQ(answer.status, 200);
        EXPECT_EQ(answer.headers.get("Content-Type"), "audio/L16;rate=48000;channels=2;endianness=little-endian");
        EXPECT_EQ(answer.headers.get("Cache-Control"), "no-store");
        EXPECT_FALSE(answer.headers.get("Content-Length"));
        EXPECT_EQ(answer.body.size() % 4, 0u);
        EXPECT_NEAR(static_cast<double>(answer.body.size()) / 192'000, c.seconds, 0.05);
        // Asking for the sound does not make the phone a listener: only position requests do.
        EXPECT_EQ(backend->calls().back(), "listeningSound tv-1");
    }

    // The phone's own reader, through the pinned client with its token, gets the same PCM.
    backend->setListeningSound(fileSound());
    const RemoteListeningSource source(client(token), "tv-1");
    std::mutex lock;
    std::string received;
    ListeningDownload download(source.request(source.listenURL()), source.sessionDelegate(),
                               [&](std::string_view frames) {
                                   const std::scoped_lock held(lock);
                                   received.append(frames);
                               });
    ASSERT_TRUE(vistagon::test::eventually([&] { return download.finished(); }));
    const std::scoped_lock held(lock);
    EXPECT_EQ(received, request(HttpClientMethod::get, "/api/v1/televisions/tv-1/listen", bearer(token)).body);
    EXPECT_NEAR(static_cast<double>(received.size()) / 192'000, 6.0, 0.05);
}

TEST_F(RemoteListeningTests, AListenRequestThatCannotBeAnsweredStartsNoSound) {
    const auto token = pairPhone();
    vistagon::test::TemporaryFolder folder;
    struct Case {
        std::string name;
        bool withToken;
        std::optional<ListeningSound> sound;
        std::optional<RemoteError> failure;
        bool withoutFFmpeg;
        int status;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"no token", false, fileSound(), std::nullopt, false, 401,
         R"({"message":"Pair this device with Vistagon first.","reason":"unauthorized"})"},
        {"nothing to listen to", true, std::nullopt, std::nullopt, false, 409,
         R"({"message":"Nothing plays on that TV from Vistagon.","reason":"nothingToListenTo"})"},
        {"unknown TV", true, fileSound(), RemoteError(Reason::unknownTelevision, "No such TV."), false, 404,
         R"({"message":"No such TV.","reason":"unknownTelevision"})"},
        {"no FFmpeg", true, fileSound(), std::nullopt, true, 503, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        backend->setListeningSound(c.sound);
        backend->setFailure(c.failure);
        std::optional<FFmpeg::ScopedLocation> missing;
        if (c.withoutFFmpeg)
            missing.emplace(folder / "no-ffmpeg");
        const auto calls = backend->calls().size();
        const auto answer = request(HttpClientMethod::get, "/api/v1/televisions/tv-1/listen?from=1",
                                    c.withToken ? bearer(token) : HttpHeaders{});
        EXPECT_EQ(answer.status, c.status);
        if (!c.body.empty()) {
            EXPECT_EQ(answer.body, c.body);
        }
        EXPECT_EQ(backend->calls().size(), calls + (c.withToken ? 1 : 0));
    }
}

TEST_F(RemoteServerApiTests, AFailureThatIsNotTheProtocolsAnswers500WithoutItsText) {
    struct Boom : std::runtime_error {
        Boom() : std::runtime_error("secret detail") {}
    };
    // A fake whose tracks throw something that is not a RemoteError.
    class Throwing : public vistagon::test::FakeRemoteBackend {
    public:
        boost::asio::awaitable<RemoteTracks> tracks(std::string) override { throw Boom(); }
    };
    auto throwing = std::make_shared<Throwing>();
    backend = throwing;
    serverAwait(server->stop());
    startServer();
    const auto answer = request(HttpClientMethod::get, "/api/v1/televisions/tv-1/tracks", bearer(pairPhone()));
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.body, R"({"error":true,"reason":"Something went wrong."})");
}

}  // namespace
}  // namespace vistagon::remote
