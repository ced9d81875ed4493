// A stand-in caller of the power helper for tests that need a second program or another user: sends each argument
// after the socket path as one line, prints each answer line, and exits 0 when every line got its answer, 3 when the
// helper closed the connection first, 2 when it could not connect.
//
// Two forms hand the connection on, as a caller that changes its program would:
//   --then-exec SOCKET LINE PROGRAM [ARG...]  sends LINE and prints its answer, then runs PROGRAM in its place with
//                                             the connection as descriptor 3;
//   --fork-exec SOCKET LINE PROGRAM [ARG...]  connects, then a child sends LINE and prints its answer (or "closed"),
//                                             while this process runs PROGRAM in its place, keeping the connection.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int connectTo(const char* path) {
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    if (descriptor < 0 || ::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("connect");
        return -1;
    }
    return descriptor;
}

// Sends one line and prints its answer; false when the helper closed the connection first.
bool call(int descriptor, const std::string& text, std::string& pending) {
    const std::string line = text + "\n";
    if (::send(descriptor, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
        return false;
    for (;;) {
        const auto newline = pending.find('\n');
        if (newline != std::string::npos) {
            std::fwrite(pending.data(), 1, newline + 1, stdout);
            std::fflush(stdout);
            pending.erase(0, newline + 1);
            return true;
        }
        char chunk[4096];
        const ssize_t read = ::recv(descriptor, chunk, sizeof chunk, 0);
        if (read <= 0)
            return false;
        pending.append(chunk, static_cast<std::size_t>(read));
    }
}

[[noreturn]] void runInstead(char** program) {
    ::execvp(program[0], program);
    std::perror("exec");
    std::_Exit(127);
}

int handOver(bool fork, int argc, char** argv) {
    if (argc < 5) {
        std::fputs("Usage: vistagon-powerhelper-client --then-exec|--fork-exec SOCKET LINE PROGRAM [ARG...]\n", stderr);
        return 64;
    }
    const int descriptor = connectTo(argv[2]);
    if (descriptor < 0)
        return 2;
    std::string pending;
    if (!fork) {
        if (!call(descriptor, argv[3], pending))
            return 3;
        // The connection stays open across the exec, as descriptor 3 (which it may be already).
        if ((descriptor != 3 && ::dup2(descriptor, 3) < 0) || ::fcntl(3, F_SETFD, 0) != 0)
            return 2;
        runInstead(argv + 4);
    }
    const pid_t child = ::fork();
    if (child < 0)
        return 2;
    if (child == 0) {
        if (!call(descriptor, argv[3], pending)) {
            std::puts("closed");
            std::fflush(stdout);
        }
        std::_Exit(0);
    }
    // This process keeps its copy of the connection open while it runs the other program.
    if (::fcntl(descriptor, F_SETFD, 0) != 0)
        return 2;
    runInstead(argv + 4);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && (std::strcmp(argv[1], "--then-exec") == 0 || std::strcmp(argv[1], "--fork-exec") == 0))
        return handOver(std::strcmp(argv[1], "--fork-exec") == 0, argc, argv);
    if (argc < 2) {
        std::fputs("Usage: vistagon-powerhelper-client SOCKET [LINE...]\n", stderr);
        return 64;
    }
    const int descriptor = connectTo(argv[1]);
    if (descriptor < 0)
        return 2;
    std::string pending;
    for (int index = 2; index < argc; ++index)
        if (!call(descriptor, argv[index], pending))
            return 3;
    ::close(descriptor);
    return 0;
}
