#include "Vistagon/Core/PhoneRemote.h"

#include <span>

#include "Platform/Crypto.h"
#include "Platform/Defaults.h"
#include "Platform/Paths.h"

namespace vistagon {

namespace {

constexpr std::size_t videoIDBytes = 8;

}  // namespace

PhoneRemote::PhoneRemote(asio::any_io_executor executor, std::shared_ptr<Defaults> defaults, Lifecycle lifecycle)
    : executor_(std::move(executor)), defaults_(std::move(defaults)), lifecycle_(std::move(lifecycle)) {}

PhoneRemote::~PhoneRemote() {
    for (const auto& task : lifecycleTasks_)
        task.cancel();
}

bool PhoneRemote::isEnabled() const { return defaults_->boolValue("phoneRemoteEnabled").value_or(false); }

void PhoneRemote::applyEnabled() {
    std::erase_if(lifecycleTasks_, [](const ModelTask& task) { return task.finished(); });
    std::optional<ModelTask> previous;
    if (!lifecycleTasks_.empty())
        previous = lifecycleTasks_.back();
    lifecycleTasks_.push_back(ModelTask::start(
        executor_, [](PhoneRemote& remote, std::optional<ModelTask> previous) -> asio::awaitable<void> {
            // Each start or stop begins after the one before has ended, and acts on the setting of that moment.
            if (previous)
                co_await previous->wait();
            const bool enabled = remote.isEnabled();
            if (remote.lifecycle_)
                co_await remote.lifecycle_(remote, enabled);
        }(*this, std::move(previous))));
}

std::string PhoneRemote::videoID(std::string_view resolvedPath) {
    const auto digest = crypto::sha256(resolvedPath);
    return "v-" + crypto::hexString(std::span(digest).first(videoIDBytes));
}

void PhoneRemote::publishLibrary(const std::vector<std::filesystem::path>& files) {
    std::map<std::string, std::filesystem::path, std::less<>> table;
    for (const auto& file : files)
        table.try_emplace(videoID(Paths::canonicalPath(file)), file);
    filesByID_ = std::move(table);
}

std::optional<std::filesystem::path> PhoneRemote::file(std::string_view id) const {
    const auto found = filesByID_.find(id);
    if (found == filesByID_.end())
        return std::nullopt;
    return found->second;
}

}  // namespace vistagon
