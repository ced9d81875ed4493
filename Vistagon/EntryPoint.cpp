#include "Vistagon/EntryPoint.h"

#include <cstdio>
#include <unistd.h>

#include "Platform/BrokenPipe.h"
#include "Platform/Defaults.h"
#include "VistagonServer/ResourceBundle.h"

namespace vistagon {

EntryPoint::Path EntryPoint::decide(const std::vector<std::string>& arguments) {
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

void writeToStandardError(const char* text) {
    std::fputs(text, stderr);
    std::fflush(stderr);
}

}  // namespace

int EntryPoint::main(int argc, char** argv) {
    // A TV or phone that goes away mid-write must end a write with an error, not the process.
    ignoreBrokenPipeSignal();
    // "-key value" pairs on the command line override the stored defaults for this run only.
    Defaults::setArguments(argc, argv);

    std::vector<std::string> arguments;
    for (int index = 1; index < argc; ++index)
        arguments.emplace_back(argv[index]);

    const Path path = decide(arguments);
    if (path != Path::application) {
        // An MCP session answers in English whatever the user's language, without touching stored settings;
        // this happens before the usage check, as the usage path is part of the session's command line.
        forceLanguage("en");
    }
    switch (path) {
    case Path::usageError:
        writeToStandardError(usageText);
        // Exit at once: nothing else of the process may run or write.
        ::_exit(usageExitStatus);
    case Path::mcpSession:
        writeToStandardError("The MCP session is not built yet.\n");
        return 69;
    case Path::application:
        writeToStandardError("The desktop application is not built yet.\n");
        return 69;
    }
    return 0;
}

}  // namespace vistagon
