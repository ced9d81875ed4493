// The subcommands that show the application's windows run in vistagon-dev-views, beside this tool, which itself
// loads nothing of Qt.
#include "tools/vistagon-dev/Subcommands.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace vistagon::dev {

int showViews(const std::string& subcommand, const std::vector<std::string>& arguments, std::ostream& err) {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    const auto program = self.parent_path() / "vistagon-dev-views";
    // The arguments go on as they came, one by one: no shell ever reads them.
    std::vector<std::string> words{program.string(), subcommand};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::cout.flush();
    err.flush();
    if (!error)
        ::execv(program.c_str(), argv.data());
    const int failure = error ? error.value() : errno;
    err << "vistagon-dev " << subcommand << " runs " << program.string()
        << ", which could not be started: " << std::strerror(failure) << ".\n";
    return 1;
}

}  // namespace vistagon::dev
