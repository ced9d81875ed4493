#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Vistagon/ClosedLid/PowerHelperService.h"

namespace vistagon {

/// `PowerHelperService` over systemd: registering copies the helper's socket and service units from the
/// installation into the system's unit folder, reloads systemd and enables the socket; unregistering undoes that.
/// Writing the unit folder needs root rights; without them the status is `requiresApproval`.
class SystemdPowerHelperService final : public PowerHelperService {
public:
    /// Runs systemctl with these arguments; throws `UserError` when it fails.
    using Systemctl = std::function<void(const std::vector<std::string>&)>;

    struct Folders {
        /// Where the installation keeps the units.
        std::filesystem::path unitSource;
        /// Where systemd reads the system's own units.
        std::filesystem::path unitFolder = "/etc/systemd/system";
    };

    static Folders defaultFolders();
    /// Runs /usr/bin/systemctl (or /bin/systemctl) to its end.
    static void runSystemctl(const std::vector<std::string>& arguments);

    /// Whether this process may write to a folder; the kernel's answer unless a test says otherwise.
    using MayWrite = std::function<bool(const std::filesystem::path&)>;
    static bool mayWrite(const std::filesystem::path& folder);

    explicit SystemdPowerHelperService(Folders folders = defaultFolders(), Systemctl systemctl = runSystemctl,
                                       MayWrite mayWrite = SystemdPowerHelperService::mayWrite);

    Status status() const override;
    void registerService() override;
    asio::awaitable<void> unregisterService() override;

    /// How to install the helper by hand, as one sentence.
    std::string approvalSentence() const;

    static constexpr const char* socketUnit = "app.norvedal.vistagon.powerhelper.socket";
    static constexpr const char* serviceUnit = "app.norvedal.vistagon.powerhelper.service";

private:
    bool unitFolderWritable() const;

    Folders folders_;
    Systemctl systemctl_;
    MayWrite mayWrite_;
};

}  // namespace vistagon
