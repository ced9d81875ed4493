/*
 * Carries out desktop requests through helper programs and the file manager. Mail and links go
 * through startDetached, which reports only whether the program started, while the mail handler
 * query waits for its program's output. Both look the program up on PATH first, so a missing
 * helper becomes a plain negative answer rather than an exception.
 */
#include "Platform/XdgDesktopLauncher.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "Platform/ChildProcess.h"
#include "Platform/FileManager.h"
#include "Platform/Text.h"

extern char** environ;

namespace vistagon {

namespace {

std::optional<std::filesystem::path> findProgram(const std::string& program) {
    const char* path = std::getenv("PATH");
    // The fallback serves only an unset PATH; one that is set but empty has no folder to search
    // and finds nothing.
    std::string_view folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const auto colon = folders.find(':');
        const std::string_view folder = folders.substr(0, colon);
        // An empty entry, as in "/usr/bin::/bin", is skipped rather than read as the current
        // folder.
        if (!folder.empty()) {
            const auto candidate = std::filesystem::path(folder) / program;
            if (::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        if (colon == std::string_view::npos)
            return std::nullopt;
        folders.remove_prefix(colon + 1);
    }
}

}  // namespace

bool startDetached(const std::string& program, const std::vector<std::string>& arguments) {
    const auto executable = findProgram(program);
    if (!executable)
        return false;
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers aim into `words`, so it must be complete before this loop and stay unchanged
    // until the spawn returns.
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The new session detaches the program from this process's terminal. The mask and default
    // signals set below take effect only because their flags are given here.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec, so SIGPIPE is put back to its default for the
    // new program.
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    pid_t pid = 0;
    const int failed = ::posix_spawn(&pid, executable->c_str(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0)
        return false;
    // The program hands over to the desktop and ends; nobody needs its status, but it must not stay a zombie.
    std::thread([pid] {
        int status = 0;
        // Only a wait cut short by a signal is repeated. The thread holds its own copy of pid
        // because it outlives this call.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

XdgDesktopLauncher::XdgDesktopLauncher(ThreadPool& pool, Clock& clock) : pool_(pool), clock_(clock) {}

boost::asio::awaitable<std::optional<std::string>> XdgDesktopLauncher::defaultMailHandler() {
    const auto program = findProgram("xdg-mime");
    if (!program)
        co_return std::nullopt;
    ChildProcessRunOptions options;
    options.timeout = std::chrono::seconds(5);
    options.outputLimit = 4096;
    std::vector<std::string> arguments{"query", "default", "x-scheme-handler/mailto"};
    try {
        const auto result = co_await ChildProcess::run(clock_, *program, std::move(arguments), options);
        const std::string handler(text::trimmed(result.output));
        // A successful query that prints only whitespace also counts as having no handler.
        if (!result.status.succeeded() || handler.empty())
            co_return std::nullopt;
        co_return handler;
    } catch (const ChildProcessError&) {
        co_return std::nullopt;
    }
}

std::vector<std::string> XdgDesktopLauncher::mailArguments(const MailDraft& draft) {
    std::vector<std::string> arguments{"--utf8", "--subject", draft.subject, "--body", draft.body};
    if (draft.attachment) {
        arguments.push_back("--attach");
        arguments.push_back(draft.attachment->string());
    }
    // The recipient comes last, after the options, as the command's one positional argument.
    arguments.push_back(draft.to);
    return arguments;
}

boost::asio::awaitable<bool> XdgDesktopLauncher::composeMail(MailDraft draft) {
    // The spawn runs on the awaiting coroutine's own thread, not on the pool. True means that
    // xdg-email started, not that a mail was written.
    co_return startDetached("xdg-email", mailArguments(draft));
}

boost::asio::awaitable<bool> XdgDesktopLauncher::showInFolder(std::filesystem::path file) {
    std::vector<std::filesystem::path> files{std::move(file)};
    co_return co_await FileManager::showItems(pool_, std::move(files));
}

boost::asio::awaitable<bool> XdgDesktopLauncher::openURL(std::string url) {
    const std::vector<std::string> link{std::move(url)};
    co_return startDetached("xdg-open", link);
}

}  // namespace vistagon
