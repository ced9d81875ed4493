#include "Vistagon/Desktop/QtConfirmationAlert.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QScreen>
#include <QSocketNotifier>
#include <xcb/xcb.h>

#include "Vistagon/Confirmations/AlertProtocol.h"
#include "Vistagon/Desktop/QtConfirmationPrompt.h"

namespace vistagon {

namespace {

// An X server that accepts a connection now: Qt's own attempt would end the program when it fails.
bool reachesX(const QtConfirmationAlert::Environment& environment) {
    const auto display = environment("DISPLAY");
    if (!display || display->empty())
        return false;
    xcb_connection_t* connection = xcb_connect(display->c_str(), nullptr);
    const bool connected = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return connected;
}

// A Wayland compositor listening where the client library looks: WAYLAND_DISPLAY, a socket name in the runtime
// folder or an absolute path. `fallback` is the name to try when WAYLAND_DISPLAY is not set.
bool reachesWayland(const QtConfirmationAlert::Environment& environment, std::optional<std::string> fallback) {
    // A connection the compositor handed over is taken at its word.
    if (const auto socket = environment("WAYLAND_SOCKET"); socket && !socket->empty())
        return true;
    auto name = environment("WAYLAND_DISPLAY");
    if (!name || name->empty())
        name = std::move(fallback);
    if (!name || name->empty())
        return false;
    std::string path = *name;
    if (!path.starts_with('/')) {
        const auto runtime = environment("XDG_RUNTIME_DIR");
        if (!runtime || runtime->empty())
            return false;
        path = *runtime + "/" + path;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return false;
    const bool connected = ::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(descriptor);
    return connected;
}

std::vector<std::string> entries(std::string_view list) {
    std::vector<std::string> found;
    while (!list.empty()) {
        const auto end = list.find(';');
        if (const auto entry = list.substr(0, end); !entry.empty())
            found.emplace_back(entry);
        list.remove_prefix(end == std::string_view::npos ? list.size() : end + 1);
    }
    return found;
}

std::optional<std::string> joined(const std::vector<std::string>& platforms) {
    if (platforms.empty())
        return std::nullopt;
    std::string list;
    for (const auto& platform : platforms)
        list += (list.empty() ? "" : ";") + platform;
    return list;
}

// The request line, read a byte at a time so nothing after it is taken from the stream.
std::optional<std::string> requestLine() {
    std::string line;
    char byte = 0;
    for (;;) {
        const ssize_t count = ::read(STDIN_FILENO, &byte, 1);
        if (count == 1 && byte == '\n')
            return line;
        if (count == 1)
            line += byte;
        else if (count < 0 && errno == EINTR)
            continue;
        else
            return std::nullopt;
    }
}

[[noreturn]] void answer(ConfirmationAnswer answer) {
    const auto line = AlertProtocol::answerLine(answer);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    // Nothing is left to tidy: the display connection and the toolkit go with the process.
    ::_exit(0);
}

}  // namespace

bool QtConfirmationAlert::showsNoWindow(const std::string& platform) {
    return platform == "offscreen" || platform == "minimal" || platform == "minimalegl";
}

std::optional<std::string> QtConfirmationAlert::platforms(const Environment& environment) {
    std::vector<std::string> chosen;
    const auto requested = environment("QT_QPA_PLATFORM");
    if (!requested || entries(*requested).empty()) {
        // Qt's own guess would try X even on a Wayland desktop, and end the program when it fails.
        if (reachesWayland(environment, std::nullopt))
            chosen.emplace_back("wayland");
        if (reachesX(environment))
            chosen.emplace_back("xcb");
        return joined(chosen);
    }
    for (auto& entry : entries(*requested)) {
        const std::string name = entry.substr(0, entry.find(':'));
        if (showsNoWindow(name))
            continue;
        if (name == "xcb" && !reachesX(environment))
            continue;
        if (name.starts_with("wayland") && !reachesWayland(environment, "wayland-0"))
            continue;
        // Any other platform draws on a screen of its own (eglfs, linuxfb) and is taken at its word.
        chosen.push_back(std::move(entry));
    }
    return joined(chosen);
}

int QtConfirmationAlert::run(int argc, char** argv) {
    const auto line = requestLine();
    const auto request = line ? AlertProtocol::request(*line) : std::nullopt;
    if (!request)
        return 2;
    // Held until Qt has connected: an X server whose last client leaves resets and drops the connections made
    // meanwhile, and the check's own connection would otherwise be that last client.
    xcb_connection_t* keeper = std::getenv("DISPLAY") != nullptr ? xcb_connect(nullptr, nullptr) : nullptr;
    const auto chosen = platforms([](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value == nullptr ? std::nullopt : std::optional<std::string>(value);
    });
    if (!chosen)
        answer(ConfirmationAnswer::declined);
    ::setenv("QT_QPA_PLATFORM", chosen->c_str(), 1);

    QApplication application(argc, argv);
    if (keeper != nullptr)
        xcb_disconnect(keeper);
    QApplication::setApplicationName(QStringLiteral("Vistagon"));
    QApplication::setQuitOnLastWindowClosed(false);
    // An alert nobody can see would wait forever.
    if (showsNoWindow(QGuiApplication::platformName().toStdString()) || QGuiApplication::primaryScreen() == nullptr)
        answer(ConfirmationAnswer::declined);

    QtConfirmationPrompt prompt;
    // Standard input ends when the session that asked has gone: the alert goes too.
    QSocketNotifier callerGone(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&callerGone, &QSocketNotifier::activated, [&callerGone, &prompt] {
        char byte = 0;
        if (::read(STDIN_FILENO, &byte, 1) > 0)
            return;
        callerGone.setEnabled(false);
        prompt.dismiss();
    });
    answer(prompt.ask(*request));
}

}  // namespace vistagon
