/*
 * Gathers what the running system tells of itself: distribution, kernel, machine, host name and
 * product model. `current` reads small system files and asks `uname`; a file that cannot be opened
 * reads as empty text, and a failing `uname` leaves its three fields untouched.
 */
#include "Platform/SystemDescription.h"

#include <sys/utsname.h>

#include <fstream>

#include "Platform/Text.h"

namespace vistagon {

namespace {

std::string readSmallFile(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    std::string text;
    char buffer[4096];
    // The size is tested before each read, so at most 16 blocks of 4096 bytes are taken. The last,
    // short read ends the loop, and `gcount` still counts its bytes.
    while (stream && text.size() < 64 * 1024) {
        stream.read(buffer, sizeof(buffer));
        text.append(buffer, static_cast<std::size_t>(stream.gcount()));
    }
    return text;
}

}  // namespace

std::string SystemDescription::prettyName(std::string_view osRelease) {
    while (!osRelease.empty()) {
        const auto end = osRelease.find('\n');
        std::string_view line = osRelease.substr(0, end);
        osRelease.remove_prefix(end == std::string_view::npos ? osRelease.size() : end + 1);
        if (!line.starts_with("PRETTY_NAME="))
            continue;
        line.remove_prefix(12);
        // The length test keeps a lone quote from passing as both the opening and the closing one.
        if (line.size() >= 2 && (line.front() == '"' || line.front() == '\'') && line.back() == line.front())
            line = line.substr(1, line.size() - 2);
        std::string value;
        for (std::size_t i = 0; i < line.size(); ++i) {
            // A backslash is dropped and the character after it kept, so \" becomes "; one at the
            // very end stays.
            if (line[i] == '\\' && i + 1 < line.size())
                ++i;
            value.push_back(line[i]);
        }
        return value;
    }
    return {};
}

std::string SystemDescription::firstLine(const std::filesystem::path& file) {
    const std::string text = readSmallFile(file);
    return std::string(text::trimmed(std::string_view(text).substr(0, text.find('\n'))));
}

SystemDescription SystemDescription::current() {
    SystemDescription description;
    std::string osRelease = readSmallFile("/etc/os-release");
    if (osRelease.empty())
        osRelease = readSmallFile("/usr/lib/os-release");
    description.distribution = text::repairedUTF8(prettyName(osRelease));
    utsname names{};
    if (::uname(&names) == 0) {
        description.kernel = names.release;
        description.machine = names.machine;
        description.hostName = names.nodename;
    }
    description.model = text::repairedUTF8(firstLine("/sys/class/dmi/id/product_name"));
    return description;
}

// Chosen when the program is built, so it names the build's target, even under emulation.
std::string_view buildProcessorFamily() {
#if defined(__x86_64__)
    return "Intel";
#elif defined(__aarch64__)
    return "ARM";
#elif defined(__riscv)
    return "RISC-V";
#else
    return "other";
#endif
}

}  // namespace vistagon
