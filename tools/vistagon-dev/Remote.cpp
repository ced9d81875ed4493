// vistagon-dev remote …: a terminal client for a running Vistagon's phone remote, as a paired phone drives it.
#include "tools/vistagon-dev/Servers.h"
#include "tools/vistagon-dev/Subcommands.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "Platform/AtomicFile.h"
#include "Platform/JsonCoding.h"
#include "Platform/Paths.h"
#include "Platform/UUID.h"
#include "Platform/UserError.h"
#include "RemoteProtocol/RemoteClient.h"

namespace {

namespace asio = boost::asio;
using namespace vistagon;
using namespace vistagon::remote;

// Where `remote pair` keeps what later subcommands need, readable by this user only (like a phone's keychain).
std::filesystem::path pairingFile() { return Paths::configHome() / "vistagon-dev" / "remote.json"; }

struct Pairing {
    std::string baseURL;
    std::string pin;
    std::string token;
};

void savePairing(const Pairing& pairing) {
    const auto file = pairingFile();
    Paths::createPrivateFolder(file.parent_path());
    const JsonCoding::Json json{{"baseURL", pairing.baseURL}, {"pin", pairing.pin}, {"token", pairing.token}};
    AtomicFile::write(file, JsonCoding::encode(json), 0600);
}

Pairing loadPairing() {
    const auto text = AtomicFile::readIfPresent(pairingFile());
    if (!text)
        throw UserError("This machine is not paired with a server yet; run “vistagon-dev remote pair” first.");
    const auto json = JsonCoding::decode(*text);
    return {JsonCoding::requireString(json, "baseURL"), JsonCoding::requireString(json, "pin"),
            JsonCoding::requireString(json, "token")};
}

template <typename T>
T await(asio::io_context& io, asio::awaitable<T> operation) {
    auto future = asio::co_spawn(io, std::move(operation), asio::use_future);
    // Only until this operation ends: an open socket keeps its own timers running.
    io.restart();
    while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        io.run_one();
    return future.get();
}

// Flushed line by line: `events` runs until it is ended, and its reader follows it as it goes.
void print(const std::string& json) {
    std::printf("%s\n", json.c_str());
    std::fflush(stdout);
}

std::string baseURLOf(const std::string& host, std::int64_t port) {
    const bool ipv6 = host.find(':') != std::string::npos;
    return "https://" + (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

int pair(const std::vector<std::string>& arguments) {
    std::string host, code;
    std::optional<int> port;
    std::optional<std::string> pin;
    if (arguments.size() == 1) {
        const auto invitation = PairingInvitation::fromURL(arguments[0]);
        if (!invitation)
            throw UserError("The text is not a valid pairing invitation.");
        host = invitation->host;
        port = static_cast<int>(invitation->port);
        code = invitation->code;
        pin = invitation->publicKeyPin;
    } else {
        for (std::size_t index = 0; index + 1 < arguments.size(); index += 2) {
            const auto& name = arguments[index];
            const auto& value = arguments[index + 1];
            if (name == "--host")
                host = value;
            else if (name == "--port")
                port = dev::portNumber(value);
            else if (name == "--code")
                code = value;
            else
                throw UserError("The pairing arguments are not understood.");
        }
        if (host.empty() || !port || code.empty() || arguments.size() % 2 != 0)
            throw UserError("Give an invitation URL, or --host, --port and --code.");
    }
    asio::io_context io;
    const auto baseURL = baseURLOf(host, *port);
    RemoteClient client(io.get_executor(), baseURL, pin, std::nullopt);
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    const auto response =
        await(io, client.pair(code, std::string("vistagon-dev on ") + name, UUID::random().uuidString()));
    const auto seen = client.delegate().seenPin().value_or("");
    if (!pin)
        std::fprintf(stderr, "The server's key: %s. Check that the server shows the same.\n",
                     PublicKeyPin::shortForm(seen).c_str());
    savePairing({baseURL, seen, response.token});
    print(JsonCoding::encode(JsonCoding::Json{
        {"baseURL", baseURL}, {"pin", seen}, {"server", JsonCoding::decode(RemoteCoding::encode(response.server))}}));
    return 0;
}

int events(RemoteClient& client, asio::io_context& io) {
    auto connection = await(io, client.openEvents());
    while (auto message = await(io, connection->receive())) {
        try {
            if (const auto event = RemoteEvent::decode(*message))
                print(RemoteCoding::encode(*event));
        } catch (const DecodingError& error) {
            std::fprintf(stderr, "An event could not be read: %s\n", error.what());
        }
    }
    return 0;
}

int runRemote(const std::vector<std::string>& arguments) {
    if (arguments.empty())
        throw UserError("Name what to do: pair, state, library, command or events.");
    const auto& action = arguments.front();
    const std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
    if (action == "pair")
        return pair(rest);
    const auto pairing = loadPairing();
    asio::io_context io;
    RemoteClient client(io.get_executor(), pairing.baseURL, pairing.pin, pairing.token);
    if (action == "state" && rest.empty()) {
        print(RemoteCoding::encode(await(io, client.state())));
    } else if (action == "library" && rest.empty()) {
        print(RemoteCoding::encode(await(io, client.library())));
    } else if (action == "command" && rest.size() == 2) {
        const auto command = RemoteCoding::decode<RemoteCommand>(rest[1]);
        print(RemoteCoding::encode(await(io, client.perform(command, rest[0]))));
    } else if (action == "events" && rest.empty()) {
        return events(client, io);
    } else {
        throw UserError("The remote arguments are not understood.");
    }
    return 0;
}

}  // namespace

namespace vistagon::dev {

int remote(const std::vector<std::string>& arguments) {
    try {
        return runRemote(arguments);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}

}  // namespace vistagon::dev
