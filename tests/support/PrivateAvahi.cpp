/*
 * Runs a D-Bus daemon and an avahi-daemon for one test and reads services back through
 * avahi-browse. Start-up goes in a fixed order: configuration files, bus, environment variable,
 * bus socket, daemon, and then a probe that decides ready(). The fixture prepares routing and /run
 * before it creates them. The browse helpers run avahi-browse as a program, so they reach this
 * daemon only while the environment variable set here is in place.
 */
#include "tests/support/PrivateAvahi.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Commands.h"

namespace vistagon::test {
namespace {

// Everyone may own and call anything: the bus lives in the test's own namespace and folder.
std::string busConfiguration(const std::filesystem::path& socket) {
    return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=)"
           + socket.string() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";
}

// The daemon's own host and workstation records are switched off, so they do not mix with the
// services a test publishes.
constexpr const char* daemonConfiguration = R"([server]
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
enable-dbus=yes
[publish]
publish-hinfo=no
publish-workstation=no
)";

}  // namespace

PrivateAvahi::PrivateAvahi(const std::filesystem::path& folder) : folder_(folder) {
    // With a program missing nothing is started: ready() stays false and both process pointers
    // stay null, which log() allows for.
    for (const auto* program : {"dbus-daemon", "avahi-daemon", "avahi-browse", "avahi-publish"})
        if (!haveProgram(program)) {
            ADD_FAILURE() << program << " is missing: run scripts/install-dependencies";
            return;
        }
    const auto socket = folder_ / "system_bus_socket";
    writeFile(folder_ / "bus.conf", busConfiguration(socket));
    writeFile(folder_ / "avahi-daemon.conf", daemonConfiguration);
    std::filesystem::create_directories(folder_ / "bus");
    bus_ = std::make_unique<BackgroundProgram>(
        std::vector<std::string>{"dbus-daemon", "--nofork", "--nopidfile",
                                 "--config-file=" + (folder_ / "bus.conf").string()},
        folder_ / "bus");
    // Set before the daemon starts, because the daemon finds its bus through this variable as
    // well.
    busAddress_ = std::make_unique<ScopedEnvironment>("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + socket.string());
    // avahi-daemon gives up at once on a bus that is not there yet.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Running out of time is not reported here: the daemon is started anyway, and the probe after
    // it decides, with 20 s of its own.
    while (!std::filesystem::exists(socket) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    startDaemon();
    ready_ = waitUntilAnswering();
    if (!ready_)
        ADD_FAILURE() << "the private avahi-daemon did not answer:\n" << log();
}

// The daemon goes before the bus it is connected to. The variable is restored last, when the
// members are destroyed.
PrivateAvahi::~PrivateAvahi() {
    daemon_.reset();
    bus_.reset();
}

void PrivateAvahi::startDaemon() {
    std::filesystem::create_directories(folder_ / "avahi");
    daemon_ = std::make_unique<BackgroundProgram>(std::vector<std::string>{"avahi-daemon", "--no-drop-root",
                                                                           "--no-chroot", "--no-rlimits", "-f",
                                                                           (folder_ / "avahi-daemon.conf").string()},
                                                  folder_ / "avahi");
}

// Exit status 0 is the sign that avahi-browse reached the daemon through the bus. The probed type
// needs no services, as -t makes the program end once it has listed what there is.
bool PrivateAvahi::waitUntilAnswering() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (runCommand({"avahi-browse", "-pt", "_vistagon-probe._tcp"}).exitStatus == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

void PrivateAvahi::restart() {
    // The old daemon has to end first: assigning the new one directly would start it while the old
    // one still ran. The bus and its address stay as they are.
    daemon_.reset();
    startDaemon();
    ready_ = waitUntilAnswering();
    if (!ready_)
        ADD_FAILURE() << "the private avahi-daemon did not answer after a restart:\n" << log();
}

std::string PrivateAvahi::log() const {
    return (bus_ ? bus_->standardError() : std::string()) + (daemon_ ? daemon_->standardError() : std::string());
}

void PrivateAvahiTest::SetUp() {
    PrivateNetworkTest::SetUp();
    // Outside the namespaces nothing may be set up, since the commands below change routes and
    // mounts; avahi then stays null.
    if (!inside() || HasFatalFailure())
        return;
    for (const auto& command : std::vector<std::vector<std::string>>{{"ip", "route", "add", "224.0.0.0/4", "dev", "lo"},
                                                                     {"mount", "-t", "tmpfs", "tmpfs", "/run"}}) {
        const auto result = runCommand(command);
        ASSERT_EQ(result.exitStatus, 0) << command.front() << ": " << result.standardError;
    }
    avahi = std::make_unique<PrivateAvahi>(folder.path());
    ASSERT_TRUE(avahi->ready());
}

void PrivateAvahiTest::TearDown() { avahi.reset(); }

namespace {

// avahi-browse writes a name's blanks and marks as "\DDD" (decimal).
std::string avahiUnescaped(const std::string& name) {
    std::string text;
    for (std::size_t index = 0; index < name.size(); ++index) {
        // "Living\032Room" becomes "Living Room", as 32 is the blank. Each escape stands for one
        // byte, so "\195\164" yields the two UTF-8 bytes of "ä". A backslash without a digit after
        // it, or with fewer than three characters left, is copied as it stands.
        if (name[index] == '\\' && index + 3 < name.size()
            && std::isdigit(static_cast<unsigned char>(name[index + 1]))) {
            text += static_cast<char>(std::stoi(name.substr(index + 1, 3)));
            index += 3;
        } else {
            text += name[index];
        }
    }
    return text;
}

}  // namespace

std::vector<std::string> avahiBrowseLines(const std::string& type) {
    std::vector<std::string> lines;
    // -r resolves each service, -p prints fields split by ";", and -t ends the program instead of
    // leaving it watching.
    const auto output = runCommand({"avahi-browse", "-rpt", type}).standardOutput;
    std::size_t start = 0;
    // Only lines starting with "=;" hold a resolved service; those starting with "+;" merely
    // announce that one was found. Text after the last line break is ignored.
    for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1)
        if (output.compare(start, 2, "=;") == 0)
            lines.push_back(output.substr(start, end - start));
    return lines;
}

std::vector<BrowsedService> avahiBrowse(const std::string& type) {
    std::vector<BrowsedService> services;
    for (const auto& line : avahiBrowseLines(type)) {
        // The TXT field, last, may hold ";" itself.
        std::vector<std::string> fields;
        std::size_t at = 0;
        // Splitting stops after nine fields, which leaves `at` at the start of the TXT field, so
        // the rest of the line is taken whole.
        for (std::size_t next; fields.size() < 9 && (next = line.find(';', at)) != std::string::npos; at = next + 1)
            fields.push_back(line.substr(at, next - at));
        // A line with fewer than nine separators is left out. Counting from 0, field 3 is the
        // name, 7 the address and 8 the port.
        if (fields.size() == 9)
            services.push_back({avahiUnescaped(fields[3]), fields[7], fields[8], line.substr(at)});
    }
    return services;
}

}  // namespace vistagon::test
