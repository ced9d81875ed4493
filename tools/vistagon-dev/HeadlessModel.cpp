/*
 * Prepares the television model for use without a window: storage with a fixed server endpoint and
 * no search for Cast devices, and a library read that fills the model and then the phone remote.
 */
#include "tools/vistagon-dev/HeadlessModel.h"

#include <utility>

#include "Vistagon/Core/AppCore.h"
#include "Vistagon/Core/PhoneRemote.h"
#include "VistagonServer/Library/LibraryGroup.h"

namespace vistagon::dev {

TelevisionsModel::Storage headlessStorage(AppCore& core, const std::string& address, int port) {
    auto storage = TelevisionsModel::Storage::live(core);
    storage.server = TelevisionsModel::Storage::Endpoint{address, port};
    storage.findsCastDevices = false;
    return storage;
}

boost::asio::awaitable<void> loadLibrary(AppCore& core, TelevisionsModel& model,
                                         std::vector<std::filesystem::path> folders) {
    // Each await in a statement of its own: GCC 12 miscompiles awaits in conditions and braced initializers.
    auto groups = co_await LibraryGroup::load(std::move(folders), core.pool());
    // Moved into the model first; the file list below is gathered from there, in the order of the
    // groups.
    model.libraryGroups.set(std::move(groups));
    std::vector<std::filesystem::path> files;
    for (const auto& group : model.libraryGroups.get())
        files.insert(files.end(), group.files().begin(), group.files().end());
    core.phoneRemote().publishLibrary(files);
}

}  // namespace vistagon::dev
