// A stand-in caller of the power helper for tests that need a second program or another user: sends each argument
// after the socket path as one line, prints each answer line, and exits 0 when every line got its answer, 3 when the
// helper closed the connection first, 2 when it could not connect.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("Usage: vistagon-powerhelper-client SOCKET [LINE...]\n", stderr);
        return 64;
    }
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, argv[1], sizeof address.sun_path - 1);
    if (descriptor < 0 || ::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("connect");
        return 2;
    }
    std::string pending;
    for (int index = 2; index < argc; ++index) {
        const std::string line = std::string(argv[index]) + "\n";
        if (::send(descriptor, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
            return 3;
        for (;;) {
            const auto newline = pending.find('\n');
            if (newline != std::string::npos) {
                std::fwrite(pending.data(), 1, newline + 1, stdout);
                std::fflush(stdout);
                pending.erase(0, newline + 1);
                break;
            }
            char chunk[4096];
            const ssize_t read = ::recv(descriptor, chunk, sizeof chunk, 0);
            if (read <= 0)
                return 3;
            pending.append(chunk, static_cast<std::size_t>(read));
        }
    }
    ::close(descriptor);
    return 0;
}
