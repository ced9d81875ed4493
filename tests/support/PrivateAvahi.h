#pragma once

#include <filesystem>
#include <memory>

#include "tests/support/BackgroundProgram.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/TestSupport.h"

// A real mDNS responder for DNS-SD tests that never announces anything beyond the test: inside a private network
// and mount namespace, a tmpfs over /run, a system D-Bus of the test's own and avahi-daemon on loopback alone.
namespace vistagon::test {

/// The bus and the daemon; `DBUS_SYSTEM_BUS_ADDRESS` points at the private bus while it lives, so Avahi clients of
/// the test process and the avahi-utils programs it starts find this daemon.
class PrivateAvahi {
public:
    /// Starts both and waits until the daemon answers; fails the test (ADD_FAILURE) and leaves `ready()` false when
    /// it does not within 20 s.
    explicit PrivateAvahi(const std::filesystem::path& folder);
    ~PrivateAvahi();

    bool ready() const { return ready_; }
    /// Ends the daemon and starts it again (its clients are disconnected).
    void restart();
    std::string log() const;

private:
    void startDaemon();
    bool waitUntilAnswering();

    std::filesystem::path folder_;
    std::unique_ptr<ScopedEnvironment> busAddress_;
    std::unique_ptr<BackgroundProgram> bus_;
    std::unique_ptr<BackgroundProgram> daemon_;
    bool ready_ = false;
};

/// One service as `avahi-browse -rpt` resolves it.
struct BrowsedService {
    std::string name;     ///< with avahi-browse's "\DDD" escapes undone
    std::string address;  ///< "127.0.0.1"
    std::string port;
    std::string txt;  ///< as avahi-browse prints it: "\"v=1\" \"id=…\"", in its own order
};

/// The services of `type` that `avahi-browse -rpt` resolves now (on the bus of the test's `PrivateAvahi`).
std::vector<BrowsedService> avahiBrowse(const std::string& type);
/// The same as avahi-browse prints them: "=;lo;IPv4;name;type;domain;host;address;port;txt", one per service.
std::vector<std::string> avahiBrowseLines(const std::string& type);

/// A test that runs inside its private namespaces with a `PrivateAvahi`; the body works only when `inside()`.
class PrivateAvahiTest : public PrivateNetworkTest {
protected:
    PrivateAvahiTest() : PrivateNetworkTest(true) {}
    void SetUp() override;
    void TearDown() override;

    TemporaryFolder folder;
    std::unique_ptr<PrivateAvahi> avahi;
};

}  // namespace vistagon::test
