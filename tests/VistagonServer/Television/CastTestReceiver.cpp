/*
 * Gives the tests two Cast receivers on loopback: one in this process that says what the test
 * tells it to, and one run as a node program. The first has an io_context on its own thread, which
 * accepts a connection, splits the incoming bytes into messages and records them, and writes
 * queued replies one after another. The heard messages and the connection count cross threads
 * under a mutex; the stream, the queue and the two flags belong to the context's thread, so the
 * test's calls are posted there. The second is followed through its printed output, which gives
 * first its port and then what it heard.
 */
#include "tests/VistagonServer/Television/CastTestReceiver.h"

#include <deque>
#include <mutex>
#include <sstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "Platform/JsonCoding.h"
#include "tests/support/Commands.h"
#include "tests/support/Eventually.h"
#include "tests/support/TestSupport.h"

namespace vistagon::test {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;

CastCertificate makeCastCertificate(const std::filesystem::path& folder, const std::string& name) {
    CastCertificate made{folder / (name + ".pem"), folder / (name + "-key.pem")};
    // "-nodes" leaves the key without a passphrase, so the receiver can load it unattended. If
    // openssl fails, the test is marked as failed but the two paths are still returned.
    const auto result = runCommand({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                    "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj", "/CN=" + name,
                                    "-keyout", made.key.string(), "-out", made.certificate.string()});
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    return made;
}

// The receiver, its thread and the jobs posted by the destructor and disconnect() hold this by
// shared_ptr. The coroutines and write() use a plain `this`, and so rely on the destructor joining
// the thread before it lets go.
struct CastTestReceiver::State {
    // Port 0 lets the system choose a free port. The acceptor listens as soon as it is built, so
    // endpoint() is valid, and a sender can connect, before serve() has begun to accept.
    explicit State(const CastCertificate& certificate)
        : guard(context.get_executor()), acceptor(context, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        tls.use_certificate_chain_file(certificate.certificate.string());
        tls.use_private_key_file(certificate.key.string(), ssl::context::pem);
    }

    // Serves one connection until it ends, then accepts the next; a second sender waits in the
    // backlog meanwhile. An accept error, as when the destructor closes the acceptor, ends the
    // loop.
    asio::awaitable<void> serve() {
        for (;;) {
            boost::system::error_code error;
            auto socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, error));
            if (error)
                co_return;
            connected = false;
            stream = std::make_unique<ssl::stream<tcp::socket>>(std::move(socket), tls);
            co_await stream->async_handshake(ssl::stream_base::server,
                                             asio::redirect_error(asio::use_awaitable, error));
            // A failed handshake is not counted, so waitForConnection() does not see it, and the
            // next sender gets its turn.
            if (error)
                continue;
            {
                const std::lock_guard guard(mutex);
                ++connections;
            }
            connected = true;
            // Messages queued before the handshake was done go out now.
            startDraining();
            std::string chunk(4096, '\0');
            // Lives as long as the connection, because a message may be split over several reads
            // and one read may hold several messages.
            CastFrameBuffer buffer;
            for (;;) {
                const auto count = co_await stream->async_read_some(asio::buffer(chunk),
                                                                    asio::redirect_error(asio::use_awaitable, error));
                buffer.append(std::string_view(chunk.data(), count));
                try {
                    auto messages = CastMessage::frames(buffer);
                    // The lock covers just the recording and is released before the next co_await,
                    // so the test's thread is not kept waiting for network input.
                    const std::lock_guard guard(mutex);
                    for (auto& message : messages)
                        heard.push_back(std::move(message));
                } catch (const std::exception&) {
                    // Bytes that cannot be read as messages end the connection the same way a read
                    // error does.
                    error = asio::error::invalid_argument;
                }
                if (error)
                    break;
            }
            connected = false;
        }
    }

    // One TLS write at a time beside the pending read, in the order the test asked for them.
    void write(std::string bytes) {
        // Posted because the queue and its flags have no lock: they are touched on the context's
        // thread alone.
        asio::post(context, [this, bytes = std::move(bytes)]() mutable {
            outgoing.push_back(std::move(bytes));
            startDraining();
        });
    }

    // Only once the handshake is done: TLS records must not go out in the middle of it.
    void startDraining() {
        // If a drain is running it will pick up the new entry itself; if there is no connection,
        // serve() calls again after the handshake.
        if (writing || !connected || outgoing.empty())
            return;
        // Set here and not inside drain(), so that a call arriving before the coroutine has begun
        // cannot start a second one and overlap two TLS writes.
        writing = true;
        asio::co_spawn(context, drain(), asio::detached);
    }

    asio::awaitable<void> drain() {
        // When the connection goes, entries not yet taken stay in the queue for the next
        // connection. The one being written is lost, as its error is ignored.
        while (!outgoing.empty() && connected) {
            // async_write does not copy the bytes, so they are kept in a local of the coroutine
            // until the write is over.
            const auto bytes = std::move(outgoing.front());
            outgoing.pop_front();
            boost::system::error_code ignored;
            co_await asio::async_write(*stream, asio::buffer(bytes),
                                       asio::redirect_error(asio::use_awaitable, ignored));
        }
        writing = false;
    }

    // Declared first because the guard and the acceptor are built from it, and it must outlive
    // them.
    asio::io_context context;
    // Keeps run() from returning while no operation is pending.
    asio::executor_work_guard<asio::io_context::executor_type> guard;
    ssl::context tls{ssl::context::tls_server};
    tcp::acceptor acceptor;
    std::unique_ptr<ssl::stream<tcp::socket>> stream;
    std::deque<std::string> outgoing;
    bool writing = false;
    bool connected = false;
    std::thread thread;
    // Guards `heard` and `connections`, the two members the test's thread reads while the context
    // runs.
    mutable std::mutex mutex;
    std::vector<CastMessage> heard;
    int connections = 0;
};

CastTestReceiver::CastTestReceiver(const CastCertificate& certificate) : state_(std::make_shared<State>(certificate)) {
    asio::co_spawn(state_->context, state_->serve(), asio::detached);
    state_->thread = std::thread([state = state_] { state->context.run(); });
}

CastTestReceiver::~CastTestReceiver() {
    // Closed on the context's thread, since that thread may be using the sockets. stop() makes
    // run() return even with coroutines still waiting, and without it the join below could hang.
    asio::post(state_->context, [state = state_] {
        boost::system::error_code ignored;
        state->acceptor.close(ignored);
        if (state->stream)
            state->stream->next_layer().close(ignored);
        state->guard.reset();
        state->context.stop();
    });
    state_->thread.join();
}

CastHostEndpoint CastTestReceiver::endpoint() const { return {"127.0.0.1", state_->acceptor.local_endpoint().port()}; }

// Counts finished handshakes since the start, so it stays true after the sender has gone.
bool CastTestReceiver::waitForConnection() {
    return eventually([&] {
        const std::lock_guard guard(state_->mutex);
        return state_->connections > 0;
    });
}

// If the wait runs out, this returns the fewer messages heard so far; callers must check the size
// before indexing.
std::vector<CastMessage> CastTestReceiver::waitForMessages(std::size_t count) {
    eventually([&] {
        const std::lock_guard guard(state_->mutex);
        return state_->heard.size() >= count;
    });
    return heard();
}

std::vector<CastMessage> CastTestReceiver::heard() const {
    const std::lock_guard guard(state_->mutex);
    return state_->heard;
}

void CastTestReceiver::send(const CastMessage& message) { state_->write(message.framed()); }

void CastTestReceiver::sendRaw(std::string bytes) { state_->write(std::move(bytes)); }

void CastTestReceiver::reply(const CastMessage& request, nlohmann::json payload) {
    // The payload is a copy, so the caller's JSON stays as it was. A request without an id is
    // answered with 0.
    payload["requestId"] = request.requestID().value_or(0);
    // Source and destination change places: a request from "sender-0" to "web-1" is answered from
    // "web-1" to "sender-0".
    send({request.destinationID, request.sourceID, request.namespace_, JsonCoding::encode(payload), std::nullopt});
}

// The acceptor stays open, so serve() sees its read fail and goes back to accepting, and a sender
// may connect again.
void CastTestReceiver::disconnect() {
    asio::post(state_->context, [state = state_] {
        boost::system::error_code ignored;
        if (state->stream)
            state->stream->next_layer().close(ignored);
    });
}

// When something is missing, the test fails and the object stays empty: ready() is false, and
// heard() and log() return nothing.
CastPeerReceiver::CastPeerReceiver(const std::filesystem::path& folder, const CastCertificate& certificate,
                                   std::vector<std::string> flags) {
    const auto source = sourceFolder();
    if (!haveProgram("node")) {
        ADD_FAILURE() << "node is missing: run scripts/install-dependencies";
        return;
    }
    if (!std::filesystem::exists(source / "node_modules/castv2")) {
        ADD_FAILURE() << "the castv2 package is missing: run npm ci in " << source;
        return;
    }
    std::vector<std::string> argv{"node", (source / "tests/peers/cast-receiver.mjs").string(),
                                  certificate.certificate.string(), certificate.key.string()};
    argv.insert(argv.end(), flags.begin(), flags.end());
    std::filesystem::create_directories(folder);
    program_ = std::make_unique<BackgroundProgram>(argv, folder);
    // Each try reads the output from its beginning, where "listening 40123" would set the port to
    // 40123. A program that has exited ends the wait early, and its error output explains the
    // failure below.
    eventually([&] {
        std::istringstream lines(program_->standardOutput());
        std::string word;
        unsigned port = 0;
        if (lines >> word >> port && word == "listening")
            port_ = static_cast<std::uint16_t>(port);
        return port_ != 0 || !program_->running();
    });
    EXPECT_NE(port_, 0) << program_->standardError();
}

std::vector<nlohmann::json> CastPeerReceiver::heard(const std::string& namespace_) const {
    std::vector<nlohmann::json> payloads;
    if (!program_)
        return payloads;
    std::istringstream lines(program_->standardOutput());
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("heard ", 0) != 0)
            continue;
        // Skips the six characters of "heard ". A line that does not decode is passed over.
        const auto entry = JsonCoding::tryDecode(line.substr(6));
        if (!entry || (!namespace_.empty() && entry->value("namespace", "") != namespace_))
            continue;
        // The payload is itself JSON held in a string, hence the second decoding. One that does
        // not decode becomes an empty object, so the message still counts and shows its source and
        // destination.
        auto payload = JsonCoding::tryDecode(entry->value("payload", "")).value_or(nlohmann::json::object());
        payload["_source"] = entry->value("source", "");
        payload["_destination"] = entry->value("destination", "");
        payloads.push_back(std::move(payload));
    }
    return payloads;
}

std::string CastPeerReceiver::log() const {
    return program_ ? program_->standardOutput() + program_->standardError() : std::string();
}

}  // namespace vistagon::test
