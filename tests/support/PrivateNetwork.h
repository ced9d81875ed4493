#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/BackgroundProgram.h"
#include "tests/support/TestSupport.h"

// SSDP multicasts, so a test that opens the SSDP socket runs in a private network namespace: it re-runs itself
// under `unshare -n` and the copy inside does the work. Nothing reaches the host's network.
namespace vistagon::test {

/// A test run twice: outside, where it only starts its copy in a new network namespace and reports that copy's
/// result (skipped when no namespace can be made), and inside, with loopback up and routing multicast.
/// A test body does its work only when `inside()`.
class PrivateNetworkTest : public testing::Test {
protected:
    PrivateNetworkTest() = default;
    /// `privateMounts`: the copy also gets a mount namespace of its own, so it may mount over /run.
    explicit PrivateNetworkTest(bool privateMounts) : privateMounts_(privateMounts) {}
    void SetUp() override;
    bool inside() const { return inside_; }

    /// The commands that make the namespace's network, run inside before the test body.
    virtual std::vector<std::vector<std::string>> networkCommands() const;

private:
    bool inside_ = false;
    bool privateMounts_ = false;
};

/// The same with a second, peer namespace joined to ours by a veth pair, for peers whose UPnP library refuses the
/// loopback interface (gmediarender's does). The peer is a host of its own: `peerAddress` on `peerInterface` in its
/// namespace, we are `ownAddress` on `ownInterface`, and both route multicast to 239.0.0.0/8 over the pair. (With
/// both ends in one namespace, traffic between the two addresses would take loopback and carry the wrong sender.)
/// Programs run in the peer namespace through `inPeer`.
class PrivateVethNetworkTest : public PrivateNetworkTest {
public:
    static constexpr const char* ownInterface = "v0";
    static constexpr const char* ownAddress = "10.77.0.1";
    static constexpr const char* peerInterface = "v1";
    static constexpr const char* peerAddress = "10.77.0.2";

protected:
    void SetUp() override;
    std::vector<std::vector<std::string>> networkCommands() const override;
    /// `argv` prefixed so that it runs in the peer namespace.
    std::vector<std::string> inPeer(const std::vector<std::string>& argv) const;

private:
    std::unique_ptr<TemporaryFolder> holderFolder_;
    // Keeps the peer namespace alive: a process started in it that only sleeps.
    std::unique_ptr<BackgroundProgram> holder_;
};

}  // namespace vistagon::test
