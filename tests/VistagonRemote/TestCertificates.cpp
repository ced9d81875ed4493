/*
 * Creates throwaway TLS material with the openssl program and serves it from a real openssl
 * server, so tests can compare their own results with an independent tool. makeCertificate writes
 * a certificate and key into the caller's folder and keeps both texts in memory; pinByOpenssl and
 * OpensslServer go back to the files by path, so the folder must still exist when they run. A
 * command that fails ends in std::runtime_error carrying what went wrong.
 */
#include "tests/VistagonRemote/TestCertificates.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/Commands.h"

extern char** environ;

namespace vistagon::remote::test {

namespace {

// Reads argv[1] for the error text, so a command needs at least a program and one argument.
void run(const std::vector<std::string>& argv) {
    const auto result = vistagon::test::runCommand(argv);
    if (result.exitStatus != 0)
        throw std::runtime_error(argv[0] + " " + argv[1] + " failed: " + result.standardError);
}

// The address is zeroed, so bind asks for port 0 and the kernel picks a free one, which
// getsockname then reports. Closing the socket gives the port up again: another process can take
// it before openssl does, which is why OpensslServer tries several times.
std::uint16_t freeLoopbackPort() {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    return ntohs(address.sin_port);
}

// Completes a TCP connect and hangs up without a TLS handshake. On loopback the connect is refused
// at once while nobody listens, so this can be polled.
bool accepts(std::uint16_t port) {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool connected = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    return connected;
}

}  // namespace

// Any keyType other than "ec" gives an RSA key. The key is stored without a passphrase (-nodes),
// so the later openssl commands can read it unattended.
Certificate makeCertificate(const vistagon::test::TemporaryFolder& folder, const std::string& name,
                            const std::string& keyType) {
    Certificate certificate{folder / (name + ".pem"), folder / (name + ".key"), {}, {}};
    std::vector<std::string> argv{"openssl", "req", "-x509", "-nodes", "-days", "2", "-subj", "/CN=" + name};
    if (keyType == "ec")
        argv.insert(argv.end(), {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"});
    else
        argv.insert(argv.end(), {"-newkey", "rsa:2048"});
    argv.insert(argv.end(), {"-keyout", certificate.keyFile.string(), "-out", certificate.certificateFile.string()});
    run(argv);
    // Read back after run, which throws on failure, so both texts come from a finished command.
    certificate.pem = vistagon::test::readFile(certificate.certificateFile);
    certificate.keyPem = vistagon::test::readFile(certificate.keyFile);
    return certificate;
}

std::string pinByOpenssl(const vistagon::test::TemporaryFolder& folder, const Certificate& certificate) {
    // Named after the key file: server.key gives server.spki.der in the same folder.
    const auto der = folder / (certificate.keyFile.stem().string() + ".spki.der");
    run({"openssl", "pkey", "-in", certificate.keyFile.string(), "-pubout", "-outform", "DER", "-out", der.string()});
    const auto digest = vistagon::test::runCommand({"sha256sum", der.string()});
    if (digest.exitStatus != 0)
        throw std::runtime_error("sha256sum failed");
    // sha256sum prints the digest first and the file name after it; 32 bytes in hexadecimal are 64
    // characters.
    return digest.standardOutput.substr(0, 64);
}

OpensslServer::OpensslServer(const Certificate& certificate) {
    // pid_ stays -1 until a child accepts connections, which ends the loop. With five attempts of
    // up to 20 s each, a server that hangs can hold the test for about 100 s.
    for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) {
        port_ = freeLoopbackPort();
        const std::vector<std::string> arguments{"openssl", "s_server",
                                                 "-quiet",  "-www",
                                                 "-accept", "127.0.0.1:" + std::to_string(port_),
                                                 "-cert",   certificate.certificateFile.string(),
                                                 "-key",    certificate.keyFile.string()};
        // These pointers refer into the strings of arguments, which must stay unchanged until the
        // spawn call returns.
        std::vector<char*> argv;
        for (const auto& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        // The child gets /dev/null for its three standard streams, so it neither reads the test's
        // input nor writes into its output.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        const int spawned = posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            throw std::runtime_error("openssl s_server could not be started");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!accepts(port_) && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            // WNOHANG returns 0 while the child runs. A match means that it has exited and been
            // reaped, so its identifier must not be signalled any more.
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;  // the port was taken meanwhile: try another
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (pid > 0 && accepts(port_))
            pid_ = pid;
        else if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    if (pid_ < 0)
        throw std::runtime_error("openssl s_server did not start listening");
}

// pid_ is a real child here: the constructor throws otherwise, and then no destructor runs.
// Waiting after the signal reaps the child, so the server is gone when this returns.
OpensslServer::~OpensslServer() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
}

}  // namespace vistagon::remote::test
