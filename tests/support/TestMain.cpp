// Every test process gets private XDG folders and HOME, so no test reads or writes the developer's own settings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include <sys/syscall.h>
#include <unistd.h>

#include "tests/support/TestSupport.h"

namespace {

class PrivateFolders : public testing::Environment {
public:
    void SetUp() override {
        folder_ = std::make_unique<vistagon::test::TemporaryFolder>();
        const auto& root = folder_->path();
        for (const char* name : {"home", "config", "data", "cache", "runtime"})
            std::filesystem::create_directories(root / name);
        std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all);
        ::setenv("HOME", (root / "home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
        // No test may take a real sleep lock from logind on a developer's machine.
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (root / "runtime" / "no-system-bus").string()).c_str(), 1);
        // Tests compare English texts and locale-independent numbers.
        ::setenv("LANG", "C.UTF-8", 1);
        ::unsetenv("LC_ALL");
        ::unsetenv("LC_MESSAGES");
    }
    void TearDown() override { folder_.reset(); }

private:
    std::unique_ptr<vistagon::test::TemporaryFolder> folder_;
};

}  // namespace

// Read by the sanitizer runtimes at start-up (weak hooks); unused in builds without them.
// The window tests' leak suppressions below name frames inside Qt, which has no frame pointers: only the slow
// unwinder reaches them, so those tests alone take it.
extern "C" __attribute__((no_sanitize("address", "undefined"))) const char* __asan_default_options() {
    // Called while the sanitizer starts: nothing here may be instrumented or allocate.
    static char executable[4096];
    // The system call itself: the sanitizer's own readlink is not ready yet.
    const long length = ::syscall(SYS_readlink, "/proc/self/exe", executable, sizeof executable - 1);
    constexpr char windows[] = "/VistagonDesktopTests";
    constexpr long suffix = sizeof windows - 1;
    bool isWindows = length >= suffix;
    for (long at = 0; isWindows && at < suffix; ++at)
        isWindows = executable[length - suffix + at] == windows[at];
    return isWindows ? "detect_leaks=1:abort_on_error=0:fast_unwind_on_malloc=0" : "detect_leaks=1:abort_on_error=0";
}
extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1"; }
// libdbus keeps the buffers of the session bus connection Qt opens for the process's lifetime. Qt 6.4's tinted images
// (the controls' icons and indicators) and the software renderer's textures of them hold each other past the window.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\nleak:QQuickIconImage::pixmapChange\nleak:QQuickColorImage::pixmapChange\n"
           "leak:QSGRenderContext::textureForFactory\n";
}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new PrivateFolders);
    return RUN_ALL_TESTS();
}
