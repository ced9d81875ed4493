#pragma once

#include "Platform/Clock.h"
#include "Platform/DesktopLauncher.h"
#include "Platform/ThreadPool.h"

namespace vistagon {

/// The freedesktop.org way: `xdg-mime query default x-scheme-handler/mailto`, `xdg-email --attach`, the file
/// manager (`FileManager::showItems`) and `xdg-open`. Programs are found on PATH, started in a session of their own and
/// never waited for; bus calls and queries run on `pool`.
class XdgDesktopLauncher final : public DesktopLauncher {
public:
    XdgDesktopLauncher(ThreadPool& pool, Clock& clock);

    boost::asio::awaitable<std::optional<std::string>> defaultMailHandler() override;
    boost::asio::awaitable<bool> composeMail(MailDraft draft) override;
    boost::asio::awaitable<bool> showInFolder(std::filesystem::path file) override;
    boost::asio::awaitable<bool> openURL(std::string url) override;

    /// The `xdg-email` arguments of a draft (its attachment as `--attach`).
    static std::vector<std::string> mailArguments(const MailDraft& draft);

private:
    ThreadPool& pool_;
    Clock& clock_;
};

/// Starts a program found on PATH with `arguments`, in a session of its own, without waiting for it (a thread reaps
/// it). False when it cannot be started.
bool startDetached(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace vistagon
