#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace vistagon {

/// A mail handed to the user's mail program, which the user then sends.
struct MailDraft {
    std::string to;
    std::string subject;
    std::string body;
    std::optional<std::filesystem::path> attachment;
    bool operator==(const MailDraft&) const = default;
};

/// The desktop's programs: the mail program, the file manager and the default handler of links. Each operation
/// resumes on the awaiting coroutine's executor and never blocks it; none throws.
class DesktopLauncher {
public:
    virtual ~DesktopLauncher() = default;

    /// The desktop entry that opens "mailto:" links ("thunderbird.desktop"), absent when none is set.
    virtual boost::asio::awaitable<std::optional<std::string>> defaultMailHandler() = 0;
    /// Opens a new message in the mail program with the attachment; whether it was handed over.
    virtual boost::asio::awaitable<bool> composeMail(MailDraft draft) = 0;
    /// Shows the file selected in the file manager, else opens its folder; whether either was handed over.
    virtual boost::asio::awaitable<bool> showInFolder(std::filesystem::path file) = 0;
    /// Opens a link (https, mailto) with its default handler; whether it was handed over.
    virtual boost::asio::awaitable<bool> openURL(std::string url) = 0;
};

}  // namespace vistagon
