#include "Vistagon/EntryPoint.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>

#include "Platform/BrokenPipe.h"
#include "Platform/Clock.h"
#include "Platform/Defaults.h"
#include "Platform/MainLoop.h"
#include "Platform/Paths.h"
#include "Platform/SessionBus.h"
#include "Vistagon/AIAssistants.h"
#include "Vistagon/Confirmations/ConfirmationPrompt.h"
#include "Vistagon/Desktop/DesktopApplication.h"
#include "Vistagon/IntentCommand.h"
#include "Vistagon/MCP/VistagonMCP.h"
#include "VistagonServer/ResourceBundle.h"

namespace vistagon {

EntryPoint::Path EntryPoint::decide(const std::vector<std::string>& arguments) {
    if (!arguments.empty() && arguments.front() == "--intent")
        return Path::intent;
    if (arguments.empty() || arguments.front() != "--mcp")
        return Path::application;
    // "--mcp" counts: three arguments, or four when the fourth is exactly "8202".
    if (arguments.size() == 3)
        return Path::mcpSession;
    if (arguments.size() == 4 && arguments[3] == "8202")
        return Path::mcpSession;
    return Path::usageError;
}

namespace {

// A standard descriptor that was closed would be taken by the next file or socket opened, and answers meant for
// standard output would go there: hold each one open on /dev/null instead.
void keepStandardDescriptorsOpen() {
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (::fcntl(descriptor, F_GETFD) == -1 && errno == EBADF) {
            const int opened = ::open("/dev/null", O_RDWR);
            if (opened >= 0 && opened != descriptor) {
                ::dup2(opened, descriptor);
                ::close(opened);
            }
        }
    }
}

void writeToStandardError(const char* text) {
    std::fputs(text, stderr);
    std::fflush(stderr);
}

}  // namespace

int EntryPoint::main(int argc, char** argv) {
    keepStandardDescriptorsOpen();
    // A TV or phone that goes away mid-write must end a write with an error, not the process.
    ignoreBrokenPipeSignal();

    std::vector<std::string> arguments;
    for (int index = 1; index < argc; ++index)
        arguments.emplace_back(argv[index]);

    const Path path = decide(arguments);
    if (path == Path::intent) {
        // Decided before the settings overlay: the intent's words are the command's, never settings.
        std::error_code noFolder;
        auto currentFolder = std::filesystem::current_path(noFolder);
        SessionBus bus;
        const std::vector<std::string> words(arguments.begin() + 1, arguments.end());
        return IntentCommand::run(words, noFolder ? std::filesystem::path() : currentFolder, bus, std::cout, std::cerr);
    }
    if (path == Path::application) {
        // "-key value" pairs on the command line override the stored defaults for this run only.
        Defaults::setArguments(argc, argv);
    } else {
        // An MCP command line holds values, never settings: a client's configuration cannot change a setting (or
        // approve anything) through it. The session answers in English whatever the user's language, without
        // touching stored settings; this happens before the usage check, as the usage path is part of the session.
        forceLanguage("en");
    }
    switch (path) {
    case Path::usageError:
        writeToStandardError(usageText);
        // Exit at once: nothing else of the process may run or write.
        ::_exit(usageExitStatus);
    case Path::mcpSession: {
        // The session runs on threads of its own and ends the process when its input ends; the main thread only
        // serves the work the session hands it (the confirmations at this computer).
        MainLoop mainLoop;
        const auto keepRunning = asio::make_work_guard(mainLoop.context());
        // The alert program beside this executable, which declines by itself when no display can show it, or, when
        // it is missing, every question declined. It lives until the process ends.
        static const auto prompt = ConfirmationPrompt::forThisComputer();
        VistagonMCP::start(arguments, mainLoop.executor(), *prompt);
        mainLoop.run();
        return 0;
    }
    case Path::application: {
        // The settings register the MCP command of this executable with the assistants.
        DesktopApplication::FrontEnds frontEnds;
        frontEnds.addToClaudeDesktop = [](const std::string& folder, const std::string& address) {
            AIAssistants::addToClaudeDesktop(folder, address, AIAssistants::runningExecutable());
        };
        frontEnds.addToChatGPT = [](const std::string& folder, const std::string& address) {
            AIAssistants::addToCodex(folder, address, AIAssistants::runningExecutable(), Paths::homeFolder());
        };
        return DesktopApplication::run(argc, argv, std::move(frontEnds));
    }
    case Path::intent: break;
    }
    return 0;
}

}  // namespace vistagon
