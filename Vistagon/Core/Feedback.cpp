/*
 * Builds a feedback mail and, with the user's consent, adds this run's log. The log is cut to the
 * application's own records, stripped of paths, addresses and device identifiers, and shown in
 * full in the consent alert before it is written to disk. A mail program known to take attachments
 * receives the file directly; otherwise the file is shown in its folder and a mailto link opens
 * with a note. The static helpers hold no state, so each step can be run alone; send() fixes their
 * order.
 */
#include "Vistagon/Core/Feedback.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "Platform/DesktopLauncher.h"
#include "Platform/Log.h"
#include "Platform/Paths.h"
#include "Platform/Regex.h"
#include "Platform/Text.h"
#include "Platform/UUID.h"
#include "Platform/UserError.h"
#include "Vistagon/Core/ServiceAlerts.h"
#include "VistagonServer/ResourceBundle.h"
#include "VistagonServer/VistagonLog.h"

namespace vistagon {

namespace {

// The prefixes the consent alert promises to leave out: the home folder and every place media and temporary files
// live on Linux. A library folder elsewhere (/data/Films) is added as "<path>" before this rule runs.
const Regex& pathRule() {
    // Takes everything to the end of the line because file names may hold blanks: "Opening ~/My
    // Films/a.mkv failed" becomes "Opening <path>". Words after the path are lost with it. A
    // prefix counts only with a slash behind it, so a lone "~" stays.
    static const Regex rule("(~|/home|/media|/mnt|/run/media|/srv|/tmp|/var/tmp|<path>)/[^\\n]*");
    return rule;
}
const Regex& addressRule() {
    static const Regex rule("\\b(?:\\d{1,3}\\.){3}\\d{1,3}(?::\\d+)?\\b");
    return rule;
}
const Regex& deviceRule() {
    // Stops at the first character that is neither a hex digit nor a hyphen: "uuid:12ab-34::x"
    // becomes "<device>::x".
    static const Regex rule("uuid:[0-9A-Fa-f-]+");
    return rule;
}

bool isNameCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-'; }

// Replaces `from` where it stands as a whole path: not inside a longer name on either side, so a home folder /root
// is not found in /home/root or /rootfs.
std::string replacingPath(std::string text, std::string_view from, std::string_view to) {
    // With /root as `from`, "/home/root /root/a" is first hit at 5, refused because an "e" stands
    // before it, then hit at 11 and replaced, giving "/home/root ~/a". `from` must not be empty,
    // since an empty text is found everywhere; anonymize() sees to that.
    for (std::size_t at = text.find(from); at != std::string::npos;) {
        const std::size_t end = at + from.size();
        const bool before = at == 0 || !isNameCharacter(text[at - 1]);
        const bool after = end == text.size() || !isNameCharacter(text[end]);
        if (before && after) {
            text.replace(at, from.size(), to);
            // Continues behind the inserted text, so a replacement is never searched again.
            at = text.find(from, at + to.size());
        } else {
            at = text.find(from, at + 1);
        }
    }
    return text;
}

std::string_view levelWord(LogLevel level) {
    switch (level) {
    case LogLevel::debug: return "debug";
    case LogLevel::info: return "info";
    case LogLevel::notice: return "notice";
    case LogLevel::error: return "error";
    case LogLevel::fault: return "fault";
    }
    // Reached only by a value outside the enumerators.
    return "-";
}

std::string percentEncoded(std::string_view text) {
    std::string encoded;
    // Works on bytes, so "é" in UTF-8 becomes "%C3%A9" and a line break "%0A". A blank becomes
    // "%20", not "+", which mail programs may show as a plus sign. The unsigned type keeps bytes
    // above 127 from reaching isalnum as negative numbers.
    for (const unsigned char byte : text) {
        if (std::isalnum(byte) || byte == '-' || byte == '.' || byte == '_' || byte == '~')
            encoded.push_back(static_cast<char>(byte));
        else
            encoded += fmt::format("%{:02X}", byte);
    }
    return encoded;
}

// Mail programs whose desktop entry `xdg-email --attach` hands the attachment to: Thunderbird by its -compose
// argument, the others through the "attach" field of the mailto link they read.
constexpr std::string_view attachingMailPrograms[] = {
    "thunderbird.desktop",
    "org.mozilla.Thunderbird.desktop",
    "net.thunderbird.Thunderbird.desktop",
    "icedove.desktop",
    "org.gnome.Evolution.desktop",
    "evolution.desktop",
    "org.kde.kmail2.desktop",
    "kmail.desktop",
    "kmail2.desktop",
};

// Built outside the coroutine: GCC 12 cannot keep an initializer list in a coroutine frame.
ServiceAlert consentAlert(const std::string& log) {
    // send() takes button 0 as consent, so "Include Log" must stay first. The log handed over here
    // is the text that is saved afterwards, which is what lets the alert say "This is all of it".
    return {localized("Include the log of this session?"),
            localized("It shows what Vistagon told your TVs and what they answered, with TV models, file types, and "
                      "error codes, which often tells why a video doesn't play. File names, folders, and network "
                      "addresses are left out. This is all of it:"),
            {localized("Include Log"), localized("Don't Include")},
            1,
            std::nullopt,
            log};
}

ServiceAlert notSavedAlert(const std::string& failure) {
    return {localized("Vistagon couldn't save the log"),
            localized("The mail opens without it. {}", failure),
            {localized("OK")},
            0,
            std::nullopt,
            std::nullopt};
}

// Names the file in words, so it has to change together with `logFileName`.
std::string logNote() {
    return localized("Vistagon saved the log as “Vistagon log.txt” and shows it in the file manager. Please attach "
                     "it to this mail.");
}

}  // namespace

Feedback::Feedback(Services services) : services_(std::move(services)) {}

std::string Feedback::systemSummary(const BundleInfo& bundle, const SystemDescription& system,
                                    const std::optional<std::string>& language, const FeedbackStatus& status) {
    std::vector<std::string> lines;
    lines.push_back(fmt::format("Vistagon {} ({})", bundle.version().value_or("?"), bundle.build().value_or("?")));
    std::string linux = "Linux";
    if (!system.distribution.empty())
        linux += " " + system.distribution;
    // Either part may be empty: "Linux Debian 12, kernel 6.1", "Linux kernel 6.1", "Linux Debian
    // 12" or just "Linux".
    if (!system.kernel.empty())
        linux += (system.distribution.empty() ? " kernel " : ", kernel ") + system.kernel;
    lines.push_back(std::move(linux));
    lines.push_back(fmt::format("Computer {} ({})", system.model, buildProcessorFamily()));
    lines.push_back("Language " + language.value_or("?"));
    std::string televisions;
    for (const auto& model : status.televisionModels)
        televisions += (televisions.empty() ? "" : ", ") + model;
    lines.push_back("TVs " + (televisions.empty() ? std::string("none found") : televisions));
    if (status.lastError)
        lines.push_back("Last error " + *status.lastError);
    std::string summary;
    for (const auto& line : lines)
        summary += (summary.empty() ? "" : "\n") + line;
    return summary;
}

std::string Feedback::anonymize(std::string_view text, std::string_view home,
                                const std::vector<std::string>& mediaFolders) {
    std::string result(text);
    std::vector<std::string> folders;
    for (auto folder : mediaFolders) {
        // A trailing slash would defeat replacingPath(): after "/data/Films/" comes the first
        // letter of a file name, which reads as a longer name. What is left as "/" or empty is
        // dropped, as it would match in nearly every path or everywhere.
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        if (folder.size() > 1)
            folders.push_back(std::move(folder));
    }
    // A folder inside another is replaced first, so no part of it is left behind.
    std::sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    for (const auto& folder : folders)
        result = replacingPath(std::move(result), folder, "<path>");
    // Must run before the path rule, which does not list homes such as /root: "/root/a.mkv" turns
    // into "~/a.mkv" here and into "<path>" below.
    if (home.size() > 1)
        result = replacingPath(std::move(result), home, "~");
    result = pathRule().replaceAll(result, "<path>");
    result = addressRule().replaceAll(result, "<address>");
    return deviceRule().replaceAll(result, "<device>");
}

std::string Feedback::logLine(const LogRecord& record) {
    return fmt::format("{} {} {} {}", logging::logTimeOfDay(record.time), text::repairedUTF8(record.category),
                       levelWord(record.level), text::repairedUTF8(record.message));
}

std::optional<std::string> Feedback::sessionLog(const std::vector<LogRecord>& records, std::string_view home,
                                                const std::vector<std::string>& mediaFolders) {
    std::vector<const LogRecord*> own;
    // Keeps pointers into `records` rather than copies; they are used only within this call.
    for (const auto& record : records)
        if (record.subsystem == VistagonLog::subsystem)
            own.push_back(&record);
    if (own.empty())
        return std::nullopt;
    // With 3200 own records the first 200 are skipped and 200 to 3199 are kept. Counting happens
    // after the filter, so other subsystems' records don't use up the limit.
    const std::size_t first = own.size() > logLimit ? own.size() - logLimit : 0;
    std::string log;
    for (std::size_t index = first; index < own.size(); ++index) {
        if (index > first)
            log.push_back('\n');
        log += logLine(*own[index]);
    }
    // The line breaks must be in place by now, because the path rule erases up to the next one.
    return anonymize(log, home, mediaFolders);
}

std::filesystem::path Feedback::saveLog(std::string_view log, const std::filesystem::path& temporaryFolder) {
    const auto failed = [] { return UserError("Vistagon couldn’t write the log to the temporary folder."); };
    std::error_code error;
    // The error is ignored on purpose: if the folder is still not there, mkdir below fails and
    // reports it.
    std::filesystem::create_directories(temporaryFolder, error);
    const auto folder = temporaryFolder / UUID::random().uuidString();
    // Creating the folder with its mode in one call leaves no moment when others could enter it,
    // and a name that already exists counts as failure instead of being reused.
    if (::mkdir(folder.c_str(), 0700) != 0)
        throw failed();
    const auto file = folder / logFileName;
    // O_EXCL insists on a new file, and O_CLOEXEC keeps the descriptor out of programs started
    // meanwhile.
    const int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0)
        throw failed();
    std::size_t written = 0;
    // write may take only part of the data, so the loop goes on from `written`. An interrupted
    // call is repeated; a count of 0 is a failure, as it could otherwise loop forever.
    while (written < log.size()) {
        const ssize_t count = ::write(descriptor, log.data() + written, log.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            ::close(descriptor);
            throw failed();
        }
        written += static_cast<std::size_t>(count);
    }
    // Some file systems report a failed write only on closing, so the result counts.
    if (::close(descriptor) != 0)
        throw failed();
    return file;
}

bool Feedback::takesAttachment(std::string_view desktopEntry) {
    // Compares the whole entry name, case included. An unlisted program gets the mailto link and
    // the note instead.
    return std::find(std::begin(attachingMailPrograms), std::end(attachingMailPrograms), desktopEntry)
           != std::end(attachingMailPrograms);
}

std::string Feedback::mailtoLink(std::string_view address, std::string_view subject, std::string_view body) {
    return fmt::format("mailto:{}?subject={}&body={}", percentEncoded(address), percentEncoded(subject),
                       percentEncoded(body));
}

std::filesystem::path Feedback::defaultTemporaryFolder() {
    const char* folder = std::getenv("TMPDIR");
    if (folder && folder[0] == '/')
        return folder;
    return "/tmp";
}

boost::asio::awaitable<void> Feedback::send() {
    const auto address = supportAddress();
    if (!address)
        co_return;
    // Counted only once a support address is known, but before the user has decided anything about
    // the log.
    if (services_.featureUsed)
        services_.featureUsed();
    const FeedbackStatus status = services_.status ? services_.status() : FeedbackStatus{};
    std::string body = localized("Describe what happened, and what you expected instead:") + "\n\n\n\n---\n"
                       + systemSummary(services_.bundle, services_.system, services_.language, status);
    const std::string subject = localized("Vistagon feedback");
    const std::string home = services_.home.empty() ? Paths::homeFolder().string() : services_.home;
    const auto folders = services_.mediaFolders ? services_.mediaFolders() : std::vector<std::string>{};
    // Taken once, before the alert: records logged while it is open get neither shown nor sent.
    const auto log = sessionLog(services_.records ? services_.records() : std::vector<LogRecord>{}, home, folders);
    if (log) {
        const auto answer = co_await services_.alerts.show(consentAlert(*log));
        if (answer.button == 0) {
            std::optional<std::filesystem::path> file;
            // Carries the message out of the handler, because co_await is not allowed inside a
            // catch block.
            std::string failure;
            try {
                file = saveLog(*log, services_.temporaryFolder.empty() ? defaultTemporaryFolder()
                                                                       : services_.temporaryFolder);
            } catch (const std::exception& error) {
                failure = error.what();
            }
            if (!file) {
                co_await services_.alerts.show(notSavedAlert(failure));
            } else {
                const auto handler = co_await services_.launcher.defaultMailHandler();
                // The draft gets its own copy of `body`, which is still needed below if the mail
                // program can't be given the attachment.
                MailDraft draft{*address, subject, body, *file};
                // The checks run left to right, so composeMail is tried only with a listed
                // handler. If it returns false, the flow falls back to showing the file.
                if (handler && takesAttachment(*handler) && co_await services_.launcher.composeMail(std::move(draft)))
                    co_return;
                co_await services_.launcher.showInFolder(*file);
                body = logNote() + "\n\n" + body;
            }
        }
    }
    // Reached without a log, after a refusal, after a failed save and after the fallback; only the
    // last has the note in `body`.
    co_await services_.launcher.openURL(mailtoLink(*address, subject, body));
}

}  // namespace vistagon
