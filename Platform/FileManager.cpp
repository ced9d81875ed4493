/*
 * Turns paths into URIs and passes them to the desktop's file manager over a session bus
 * connection opened for that one call. The coroutine runs this blocking exchange on the pool and
 * starts `xdg-open` only when it reports failure.
 */
#include "Platform/FileManager.h"

#include <cctype>

#include <fmt/format.h>

#include "Platform/ThreadPool.h"
#include "Platform/XdgDesktopLauncher.h"
#include "Platform/detail/SdBus.h"

namespace vistagon::FileManager {

std::string fileURI(const std::filesystem::path& file) {
    std::string uri = "file://";
    // Unsigned, because `isalnum` is undefined for negative values. Multi-byte characters are
    // encoded byte by byte: "é" in UTF-8 becomes "%C3%A9", a space "%20".
    for (const unsigned char byte : file.native()) {
        if (std::isalnum(byte) || byte == '/' || byte == '-' || byte == '.' || byte == '_' || byte == '~')
            uri.push_back(static_cast<char>(byte));
        else
            uri += fmt::format("%{:02X}", byte);
    }
    return uri;
}

bool showItemsOnSessionBus(const std::vector<std::filesystem::path>& files) {
    sd_bus* opened = nullptr;
    if (sd_bus_open_user(&opened) < 0)
        return false;
    const detail::Bus bus(opened);
    sd_bus_set_method_call_timeout(bus.get(), detail::busCallTimeoutMicroseconds);
    sd_bus_message* made = nullptr;
    if (sd_bus_message_new_method_call(bus.get(), &made, "org.freedesktop.FileManager1",
                                       "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems")
        < 0)
        return false;
    const detail::BusMessage request(made);
    // `result` carries the first failure through the building steps: once negative, the later
    // appends are skipped and nothing is sent.
    int result = sd_bus_message_open_container(request.get(), 'a', "s");
    for (const auto& file : files) {
        if (result < 0)
            break;
        result = sd_bus_message_append(request.get(), "s", fileURI(file).c_str());
    }
    // The array must be closed before the second argument, a plain string beside it, can be
    // appended.
    if (result >= 0)
        result = sd_bus_message_close_container(request.get());
    if (result >= 0)
        result = sd_bus_message_append(request.get(), "s", "");
    if (result < 0)
        return false;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // A timeout of 0 here means the connection's own default, set above.
    result = sd_bus_call(bus.get(), request.get(), 0, &error, &reply);
    const detail::BusMessage answer(reply);
    sd_bus_error_free(&error);
    return result >= 0;
}

boost::asio::awaitable<bool> showItems(ThreadPool& pool, std::vector<std::filesystem::path> files) {
    if (files.empty())
        co_return false;
    // Named before the wait: GCC 12 destroys a capturing temporary in a co_await expression twice.
    auto ask = [&files] { return showItemsOnSessionBus(files); };
    // `files` lives in this coroutine's frame, so the reference captured by `ask` stays valid
    // while the pool works.
    if (co_await pool.run(std::move(ask)))
        co_return true;
    const std::vector<std::string> folder{files.front().parent_path().string()};
    co_return startDetached("xdg-open", folder);
}

}  // namespace vistagon::FileManager
