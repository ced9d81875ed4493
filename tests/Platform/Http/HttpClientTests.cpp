/*
 * Runs the client against scripted local servers and checks what it sends, how it finds the end of
 * a body, and how limits, redirects, cancellation and failures end a request. Most tests go
 * through fetch, which completes one request on an event loop of its own, or through failureOf,
 * which turns the resulting error into its kind. The scripts choose a reply from the request text,
 * and some trickle it byte by byte or give none at all, to bring the time limits into play.
 */
#include "Platform/Http/HttpClient.h"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include "tests/Platform/Http/ScriptedServer.h"

namespace vistagon {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::ScriptedServer;
using Kind = HttpClientError::Kind;

// The loop runs in the calling thread and returns once the request has finished, so the future is
// ready by then. Its get() either gives the response or rethrows what the coroutine threw.
HttpClientResponse fetch(HttpClientRequest request, HttpClientTls tls = {}) {
    asio::io_context io;
    HttpClient client(io.get_executor(), std::move(tls));
    auto response = asio::co_spawn(io, client.send(std::move(request)), asio::use_future);
    io.run();
    return response.get();
}

// An empty result means the request succeeded. Exceptions of other types are not caught here and
// fail the test.
std::optional<Kind> failureOf(HttpClientRequest request, HttpClientTls tls = {}) {
    try {
        fetch(std::move(request), std::move(tls));
    } catch (const HttpClientError& error) {
        return error.kind();
    }
    return std::nullopt;
}

HttpHeaders fields(std::initializer_list<HttpHeaders::Field> list) {
    HttpHeaders headers;
    for (const auto& [name, value] : list)
        headers.add(name, value);
    return headers;
}

std::string chunk(const std::string& data) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + data + "\r\n";
}

// Adds the blank line that ends the head but no Content-Length, so each script decides how its
// body is framed, including a length that does not match.
ScriptedServer::Answer reply(const std::string& head, const std::string& body = {}) {
    return {head + "\r\n\r\n" + body};
}

TEST(HttpClient, PostsHeadersAndBodyAndReturnsAnyStatus) {
    ScriptedServer server([](const std::string&) {
        return reply("HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/xml\r\nContent-Length: 7", "<fault>");
    });
    HttpClientRequest request =
        HttpClientRequest::post(server.url("/control?x=1"), fields({{"SOAPAction", "\"urn:x#Play\""}}), "<Play/>");
    const auto response = fetch(request);
    // An error status is still an answer: the client returns it instead of throwing.
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(response.headers.get("content-type"), "text/xml");
    EXPECT_EQ(response.body, "<fault>");
    EXPECT_EQ(response.url, request.url);

    const auto sent = server.requests().at(0);
    EXPECT_TRUE(sent.starts_with("POST /control?x=1 HTTP/1.1\r\n")) << sent;
    EXPECT_EQ(test::headerOf(sent, "Host"), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(test::headerOf(sent, "SOAPAction"), "\"urn:x#Play\"");
    EXPECT_EQ(test::headerOf(sent, "Content-Length"), "7");
    EXPECT_TRUE(sent.ends_with("\r\n\r\n<Play/>"));
}

TEST(HttpClient, ReadsChunkedBodiesBodiesUntilCloseAndHead) {
    ScriptedServer server([](const std::string& request) {
        // The length describes a body that a HEAD answer never carries, so the client must finish
        // without waiting for 1000 bytes.
        if (request.starts_with("HEAD"))
            return reply("HTTP/1.1 200 OK\r\nContent-Length: 1000");
        // An interim 100 answer comes first in the same reply and has to be skipped to reach the
        // real status.
        if (request.starts_with("GET /continue"))
            return reply("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.0 200 OK", "until the close");
        if (request.starts_with("GET /chunked"))
            return reply("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked", "5\r\nhello\r\n7\r\n, world\r\n0\r\n\r\n");
        // With neither a length nor chunks, the closing of the connection marks the end of the
        // body.
        return reply("HTTP/1.0 200 OK", "until the close");
    });
    EXPECT_EQ(fetch(HttpClientRequest::get(server.url("/chunked"))).body, "hello, world");
    EXPECT_EQ(fetch(HttpClientRequest::get(server.url("/plain"))).body, "until the close");
    const auto afterContinue = fetch(HttpClientRequest::get(server.url("/continue")));
    EXPECT_EQ(afterContinue.status, 200);
    EXPECT_EQ(afterContinue.body, "until the close");
    const auto head = fetch(HttpClientRequest::head(server.url("/movie")));
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.headers.get("Content-Length"), "1000");
    EXPECT_EQ(head.body, "");
}

TEST(HttpClient, TheBodyCapRefusesOneByteMore) {
    constexpr std::size_t cap = 262'144;
    ScriptedServer server([](const std::string& request) {
        // The over case is 262,145 bytes, a single byte past the cap.
        const std::size_t size = request.find("/over") != std::string::npos ? cap + 1 : cap;
        const std::string body(size, 'x');
        // Neither chunk alone exceeds the cap: 100,000 and 162,145 bytes only pass it when added
        // up, so the client has to count across chunks.
        if (request.find("/chunked") != std::string::npos)
            return reply("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked",
                         chunk(body.substr(0, 100'000)) + chunk(body.substr(100'000)) + "0\r\n\r\n");
        if (request.find("/close") != std::string::npos)
            return reply("HTTP/1.0 200 OK", body);
        return reply("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size), body);
    });
    // A declared length gives the size away in the head, while the other two framings reveal it
    // only as the body is read.
    for (const std::string framing : {"/length", "/chunked", "/close"}) {
        SCOPED_TRACE(framing);
        HttpClientRequest fits = HttpClientRequest::get(server.url(framing + "/fits"));
        fits.maxBodyBytes = cap;
        EXPECT_EQ(fetch(fits).body.size(), cap);
        HttpClientRequest over = HttpClientRequest::get(server.url(framing + "/over"));
        over.maxBodyBytes = cap;
        EXPECT_EQ(failureOf(over), Kind::bodyTooLarge);
    }
}

TEST(HttpClient, StreamsTheBodyAndStopsWhenTheReaderHasEnough) {
    constexpr std::size_t size = 1'000'000;
    ScriptedServer server([](const std::string& request) {
        const std::string body(size, 'x');
        if (request.find("/chunked") != std::string::npos)
            return reply("HTTP/1.1 206 Partial Content\r\nTransfer-Encoding: chunked",
                         chunk(body.substr(0, 400'000)) + chunk(body.substr(400'000)) + "0\r\n\r\n");
        if (request.find("/close") != std::string::npos)
            return reply("HTTP/1.0 200 OK", body);
        // Promises 1,000,010 bytes and sends 1,000,000, so the connection ends ten bytes early.
        if (request.find("/cut") != std::string::npos)
            return reply("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size + 10), body);
        return reply("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size), body);
    });
    for (const std::string framing : {"/length", "/chunked", "/close"}) {
        SCOPED_TRACE(framing);
        for (const std::size_t wanted : {std::size_t{1}, std::size_t{262'144}, size}) {
            std::size_t received = 0;
            int heads = 0;
            HttpClientRequest request = HttpClientRequest::get(server.url(framing));
            request.maxBodyBytes = 10;  // not applied to a streamed body
            request.onHead = [&](const HttpClientResponse& head) {
                ++heads;
                EXPECT_EQ(head.status, framing == "/chunked" ? 206 : 200);
            };
            // Returning false tells the client to stop reading. With wanted at 1 that happens on
            // the first piece.
            request.onBody = [&](std::string_view piece) {
                received += piece.size();
                return received < wanted;
            };
            const auto response = fetch(request);
            EXPECT_EQ(heads, 1);
            EXPECT_EQ(response.body, "");
            // A piece arrives whole, so the count may go past what was wanted; only when
            // everything is wanted must it match exactly.
            EXPECT_GE(received, wanted);
            if (wanted == size) {
                EXPECT_EQ(received, size);
            }
        }
    }
    // A body cut short still delivered its head and what came before the failure.
    std::size_t received = 0;
    bool answered = false;
    HttpClientRequest cut = HttpClientRequest::get(server.url("/cut"));
    cut.onHead = [&](const HttpClientResponse&) { answered = true; };
    cut.onBody = [&](std::string_view piece) {
        received += piece.size();
        return true;
    };
    EXPECT_EQ(failureOf(cut), Kind::connectionFailed);
    EXPECT_TRUE(answered);
    EXPECT_EQ(received, size);
}

TEST(HttpClient, TheDeadlineCoversTheWholeRequest) {
    // This server takes the request and sends nothing, so only the time limit can end the wait.
    ScriptedServer silent([](const std::string&) { return ScriptedServer::Answer{{}, 0ms, true}; });
    HttpClientRequest request = HttpClientRequest::get(silent.url());
    request.timeout = 300ms;
    EXPECT_EQ(failureOf(request), Kind::timedOut);

    // Every single read gets a byte well within the time-out; only the overall deadline can end this.
    ScriptedServer trickling([](const std::string&) {
        // The 400 body bytes alone need about 4 s at 10 ms each, far beyond the 500 ms allowed.
        auto answer = reply("HTTP/1.1 200 OK\r\nContent-Length: 400", std::string(400, 'x'));
        answer.pausePerByte = 10ms;
        return answer;
    });
    HttpClientRequest slow = HttpClientRequest::get(trickling.url());
    slow.timeout = 500ms;
    EXPECT_EQ(failureOf(slow), Kind::timedOut);

    // A limit on each single wait ends a stalled answer long before the overall deadline.
    ScriptedServer stalling([](const std::string&) {
        auto answer = reply("HTTP/1.1 200 OK\r\nContent-Length: 2", "xy");
        answer.pausePerByte = 400ms;
        return answer;
    });
    HttpClientRequest stalled = HttpClientRequest::get(stalling.url());
    stalled.timeout = 60s;
    // Each byte comes 400 ms after the one before, so the first such wait already exceeds this
    // limit.
    stalled.idleTimeout = 100ms;
    EXPECT_EQ(failureOf(stalled), Kind::timedOut);
}

TEST(HttpClient, TheIdleLimitStartsAnewWithEveryPieceThatArrives) {
    // The head alone takes about 3 s to trickle in, the whole answer about 4 s; no single wait comes near 2 s.
    ScriptedServer trickling([](const std::string&) {
        auto answer = reply("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nX-Padding: " + std::string(250, 'p'),
                            std::string(100, 'x'));
        answer.pausePerByte = 10ms;
        return answer;
    });
    HttpClientRequest request = HttpClientRequest::get(trickling.url());
    request.timeout = 60s;
    // A limit counted from the start of the request would run out while the head is still
    // arriving, so the test passes only if each arrival resets it.
    request.idleTimeout = 2s;
    EXPECT_EQ(fetch(request).body, std::string(100, 'x'));
}

TEST(HttpClient, CancellingTheCallerClosesTheRequest) {
    ScriptedServer silent([](const std::string&) { return ScriptedServer::Answer{{}, 0ms, true}; });
    asio::io_context io;
    HttpClient client(io.get_executor());
    asio::cancellation_signal cancel;
    auto request = HttpClientRequest::get(silent.url());
    request.timeout = 60s;
    auto response =
        asio::co_spawn(io, client.send(request), asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
    asio::steady_timer soon(io, 100ms);
    // The timer shares the loop with the request, so the signal is emitted between its steps and
    // on the same thread. A spawned coroutine reacts to terminal cancellation by default.
    soon.async_wait([&](auto) { cancel.emit(asio::cancellation_type::terminal); });
    // Returns only when both the timer and the request are done; a request that ignored the signal
    // would hold it until the 60 s deadline.
    io.run();
    try {
        response.get();
        ADD_FAILURE() << "a cancelled request answered";
    } catch (const HttpClientError& error) {
        EXPECT_EQ(error.kind(), Kind::cancelled);
    }
}

TEST(HttpClient, RedirectsAreFollowedOnlyWhenAsked) {
    ScriptedServer server([](const std::string& request) {
        // Only a GET gets this answer. A POST sent on to the same path would fall through to the
        // last reply and be redirected again.
        if (request.starts_with("GET /final"))
            return reply("HTTP/1.1 200 OK\r\nContent-Length: 4", "done");
        if (request.find(" /loop ") != std::string::npos)
            return reply("HTTP/1.1 302 Found\r\nLocation: /loop\r\nContent-Length: 0");
        if (request.starts_with("POST /form"))
            return reply("HTTP/1.1 303 See Other\r\nLocation: final?from=form\r\nContent-Length: 0");
        return reply("HTTP/1.1 301 Moved Permanently\r\nLocation: /final\r\nContent-Length: 0");
    });
    // maxRedirects is left at its default here, and the single logged request shows that the 301
    // was handed back, not followed.
    const auto notFollowed = fetch(HttpClientRequest::get(server.url("/start")));
    EXPECT_EQ(notFollowed.status, 301);
    EXPECT_EQ(notFollowed.headers.get("Location"), "/final");
    EXPECT_EQ(server.requests().size(), 1u);

    HttpClientRequest followed = HttpClientRequest::get(server.url("/start"));
    followed.maxRedirects = 3;
    const auto response = fetch(followed);
    EXPECT_EQ(response.body, "done");
    // The response carries the address that finally answered, not the one first asked for.
    EXPECT_EQ(response.url, server.url("/final"));

    HttpClientRequest form =
        HttpClientRequest::post(server.url("/form"), fields({{"Content-Type", "text/plain"}}), "data");
    form.maxRedirects = 1;
    // The relative location final?from=form is resolved against /form, which gives
    // /final?from=form.
    EXPECT_EQ(fetch(form).url, server.url("/final?from=form"));
    const auto afterSeeOther = server.requests().back();
    // A 303 turns the POST into a GET, and the header that described the dropped body must go with
    // it.
    EXPECT_TRUE(afterSeeOther.starts_with("GET /final?from=form ")) << afterSeeOther;
    EXPECT_EQ(test::headerOf(afterSeeOther, "Content-Type"), "");

    HttpClientRequest loop = HttpClientRequest::get(server.url("/loop"));
    loop.maxRedirects = 3;
    // The path redirects to itself without end, so the limit of 3 is what stops the request, and
    // it does so with an error instead of the last 302.
    EXPECT_EQ(failureOf(loop), Kind::tooManyRedirects);
}

TEST(HttpClient, FailuresHaveDistinctKindsAndSentences) {
    ScriptedServer garbage([](const std::string&) { return ScriptedServer::Answer{"SSH-2.0-OpenSSH\r\n\r\n"}; });
    // Five of ten promised bytes arrive, which counts as a lost connection and not as a malformed
    // answer.
    ScriptedServer truncates(
        [](const std::string&) { return reply("HTTP/1.1 200 OK\r\nContent-Length: 10", "short"); });
    ScriptedServer hangsUp([](const std::string&) { return ScriptedServer::Answer{}; });
    std::uint16_t closedPort = 0;
    {
        // Borrows a port from a server that is gone when this block ends, so the connection
        // attempt below finds nobody listening.
        ScriptedServer gone([](const std::string&) { return ScriptedServer::Answer{}; });
        closedPort = gone.port();
    }
    // The invalid addresses cover an unsupported scheme, text that is no address, a missing host
    // and a port above 65535.
    const std::vector<std::pair<std::string, Kind>> cases{
        {garbage.url(), Kind::badResponse},
        {hangsUp.url(), Kind::connectionFailed},
        {truncates.url(), Kind::connectionFailed},
        {"http://127.0.0.1:" + std::to_string(closedPort) + "/", Kind::connectionFailed},
        {"ftp://127.0.0.1/file", Kind::invalidUrl},
        {"not a url", Kind::invalidUrl},
        {"http:///path", Kind::invalidUrl},
        {"http://127.0.0.1:99999/", Kind::invalidUrl},
    };
    for (const auto& [url, kind] : cases) {
        SCOPED_TRACE(url);
        EXPECT_EQ(failureOf(HttpClientRequest::get(url)), kind);
    }
    // An error built from a kind alone takes its message from that kind.
    const HttpClientError error(Kind::timedOut);
    EXPECT_STREQ(error.what(), "The server did not answer in time.");
    EXPECT_NE(HttpClientError::sentence(Kind::bodyTooLarge), HttpClientError::sentence(Kind::connectionFailed));
}

}  // namespace
}  // namespace vistagon
