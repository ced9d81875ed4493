/*
 * Gives tests temporary folders and environment changes that are undone when their objects go,
 * along with helpers for files, repeated text and a free port. Failures to make a folder, write a
 * file or find a port throw, so a test does not go on without them; the destructors do not report
 * theirs.
 */
#include "tests/support/TestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace vistagon::test {

TemporaryFolder::TemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vistagon-test-XXXXXX").string();
    // mkdtemp writes the final name into its argument, which therefore has to be a writable copy
    // ending in a null.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data()))
        throw std::runtime_error("Could not make a temporary folder for a test.");
    path_ = buffer.data();
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

ScopedEnvironment::ScopedEnvironment(std::string name, const std::string* value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) {
        // Tells a variable that was set but empty from one that was not set, so that each comes
        // back as it was.
        hadValue_ = true;
        // Copied before the change below, as setenv may invalidate what getenv returned.
        oldValue_ = old;
    }
    if (value)
        ::setenv(name_.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

// Each object puts back what it found, so two for the same name must end in reverse order, as
// nested scopes do.
ScopedEnvironment::~ScopedEnvironment() {
    if (hadValue_)
        ::setenv(name_.c_str(), oldValue_.c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

void writeFile(const std::filesystem::path& path, std::string_view contents) {
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    // Also catches a file that could not be opened, since the write then fails.
    if (!out)
        throw std::runtime_error("Could not write the test file " + path.string() + ".");
}

std::string repeated(std::string_view piece, std::size_t count) {
    std::string result;
    result.reserve(piece.size() * count);
    for (std::size_t index = 0; index < count; ++index)
        result += piece;
    return result;
}

// The port is free when this returns but not reserved: another program may take it before the test
// does.
int unusedLoopbackPort() {
    const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        throw std::runtime_error("no socket for a free port");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in the address is still 0, which asks the kernel to pick one; getsockname then
    // writes the chosen port over it.
    const bool found = ::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0
                       && ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    ::close(descriptor);
    if (!found)
        throw std::runtime_error("no free loopback port");
    return ntohs(address.sin_port);
}

// A file that cannot be opened gives an empty string. Reading to the end without asking for the
// size also suits files under /proc, which report a size of 0.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

std::filesystem::path binaryFolder() { return VISTAGON_BIN_DIR; }
std::filesystem::path sourceFolder() { return VISTAGON_SOURCE_DIR; }

}  // namespace vistagon::test
