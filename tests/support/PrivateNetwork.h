#pragma once

#include <gtest/gtest.h>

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

private:
    bool inside_ = false;
    bool privateMounts_ = false;
};

}  // namespace vistagon::test
