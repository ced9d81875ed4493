#include "Vistagon/EntryPoint.h"

#include <cstdio>
#include <unistd.h>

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
    std::vector<std::string> arguments;
    for (int index = 1; index < argc; ++index)
        arguments.emplace_back(argv[index]);

    switch (decide(arguments)) {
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
