#pragma once

#include <memory>
#include <string>

#include "tests/support/BackgroundProgram.h"
#include "tests/support/TestSupport.h"

namespace vistagon::test {

/// A private X server (Xvfb) on a display number of its own, for alerts that tests answer with xdotool. Ended with the
/// object; `display()` is empty when none could be started.
class PrivateDisplay {
public:
    PrivateDisplay();

    /// ":N", for DISPLAY.
    const std::string& display() const { return display_; }

private:
    TemporaryFolder folder_;
    std::unique_ptr<BackgroundProgram> server_;
    std::string display_;
};

}  // namespace vistagon::test
