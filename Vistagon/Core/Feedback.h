#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Platform/BundleInfo.h"
#include "Platform/Log.h"
#include "Platform/SystemDescription.h"

namespace vistagon {

class DesktopLauncher;
class ServiceAlerts;

/// What Feedback reads of the application's status: one text per known TV and the model's last error.
struct FeedbackStatus {
    std::vector<std::string> televisionModels;
    std::optional<std::string> lastError;
};

/// "Send Feedback…": a mail to the support address in the user's own mail program, with a summary of the system and,
/// when the user agrees, this run's log with file paths, addresses and device identifiers left out. Used on the main
/// executor.
class Feedback {
public:
    struct Services {
        BundleInfo bundle;
        ServiceAlerts& alerts;
        DesktopLauncher& launcher;
        /// The application's status (AppStatus); none: no TVs, no error.
        std::function<FeedbackStatus()> status = {};
        /// Counts the feature "feedback" (Analytics).
        std::function<void()> featureUsed = {};
        /// This run's log records.
        std::function<std::vector<LogRecord>()> records = logging::recentRecords;
        /// The library folders ("mediaFolders"), left out of the log wherever they stand.
        std::function<std::vector<std::string>()> mediaFolders = {};
        SystemDescription system = SystemDescription::current();
        /// The user's first preferred language ("en-US"); none: "?".
        std::optional<std::string> language = {};
        /// Where the log's folder is made; empty: `$TMPDIR`, else /tmp.
        std::filesystem::path temporaryFolder = {};
        /// The home folder; empty: the user's.
        std::string home = {};
    };

    /// The log's file name.
    static constexpr std::string_view logFileName = "Vistagon log.txt";
    /// The most log records a mail carries (the last ones).
    static constexpr std::size_t logLimit = 3000;

    explicit Feedback(Services services);

    /// The whole flow: count the feature, ask whether the log may go, save it, hand the mail (with the log
    /// attached where the mail program takes attachments, else with a note and the file shown in its folder) to the
    /// mail program. Nothing without a support address. Never throws.
    boost::asio::awaitable<void> send();

    /// The support address of the bundle, when it names one.
    std::optional<std::string> supportAddress() const { return services_.bundle.supportAddress(); }

    /// The system summary, five or six lines.
    static std::string systemSummary(const BundleInfo& bundle, const SystemDescription& system,
                                     const std::optional<std::string>& language, const FeedbackStatus& status);
    /// Leaves out of `text`, in this order: the library folders (each as "<path>"), the home folder (as "~"; both only
    /// where they stand as whole paths, so a home folder /root is not found inside /home/root), every
    /// path under ~, /home, /media, /mnt, /run/media, /srv, /tmp, /var/tmp or a library folder to the end of its line
    /// ("<path>"), IPv4 addresses with their ports ("<address>") and "uuid:" identifiers ("<device>").
    static std::string anonymize(std::string_view text, std::string_view home,
                                 const std::vector<std::string>& mediaFolders);
    /// "14:03:22.318 Playback notice Starting video mkv on unknown": time of day in UTC, category, level word and
    /// message (invalid UTF-8 as U+FFFD).
    static std::string logLine(const LogRecord& record);
    /// The last 3000 records of the application's own subsystem, one line each, anonymized; none when there are none.
    static std::optional<std::string> sessionLog(const std::vector<LogRecord>& records, std::string_view home,
                                                 const std::vector<std::string>& mediaFolders);
    /// Writes the log as "Vistagon log.txt" into a new folder named by a random UUID (mode 0700) in
    /// `temporaryFolder`; the file's path. Throws `UserError`.
    static std::filesystem::path saveLog(std::string_view log, const std::filesystem::path& temporaryFolder);
    /// Whether `xdg-email --attach` reaches the mail program of this desktop entry with its attachment.
    static bool takesAttachment(std::string_view desktopEntry);
    /// "mailto:<address>?subject=…&body=…", both percent-encoded.
    static std::string mailtoLink(std::string_view address, std::string_view subject, std::string_view body);
    /// `$TMPDIR` when it is an absolute path, else /tmp.
    static std::filesystem::path defaultTemporaryFolder();

private:
    Services services_;
};

}  // namespace vistagon
