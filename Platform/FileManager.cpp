#include "Platform/FileManager.h"

#include <cctype>

#include <fmt/format.h>

#include "Platform/ThreadPool.h"
#include "Platform/XdgDesktopLauncher.h"
#include "Platform/detail/SdBus.h"

namespace vistagon::FileManager {

std::string fileURI(const std::filesystem::path& file) {
    std::string uri = "file://";
    for (const unsigned char byte : file.native()) {
        if (std::isalnum(byte) || byte == '/' || byte == '-' || byte == '.' || byte == '_' || byte == '~')
            uri.push_back(static_cast<char>(byte));
        else
            uri += fmt::format("%{:02X}", byte);
    }
    return uri;
}

bool showItemsOnSessionBus(const std::vector<std::filesystem::path>& files) {
    std::string noBus;
    const detail::Bus bus = detail::openBus(detail::BusKind::session, noBus);
    if (!bus)
        return false;
    const auto appendURIs = [&](sd_bus_message* request) {
        int result = sd_bus_message_open_container(request, 'a', "s");
        for (auto file = files.begin(); result >= 0 && file != files.end(); ++file)
            result = sd_bus_message_append(request, "s", fileURI(*file).c_str());
        if (result >= 0)
            result = sd_bus_message_close_container(request);
        return result < 0 ? result : sd_bus_message_append(request, "s", "");
    };
    detail::BusFailure failure;
    return detail::callMethod(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                              "org.freedesktop.FileManager1", "ShowItems", appendURIs, failure)
           != nullptr;
}

boost::asio::awaitable<bool> showItems(ThreadPool& pool, std::vector<std::filesystem::path> files) {
    if (files.empty())
        co_return false;
    // Named before the wait: GCC 12 destroys a capturing temporary in a co_await expression twice.
    auto ask = [&files] { return showItemsOnSessionBus(files); };
    if (co_await pool.run(std::move(ask)))
        co_return true;
    const std::vector<std::string> folder{files.front().parent_path().string()};
    co_return startDetached("xdg-open", folder);
}

}  // namespace vistagon::FileManager
