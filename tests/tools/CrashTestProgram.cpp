// A program for the crash-report tests. `crash segv|abort|exception` records this run's crash in
// "<data home>/Vistagon/Crashes" and dies of it. `hold DSN` takes the records of earlier runs as the application does
// in "ask" mode, holds every crash event, prints "held N" once it has dealt with them and waits until it is killed.
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "Platform/Reports/CrashCapture.h"
#include "Platform/Reports/SentryCrashReporter.h"

extern "C" const char* __asan_default_options() { return "handle_segv=0:handle_sigbus=0:handle_abort=0"; }

namespace {

// A real fault: a write to a page that allows nothing (a null pointer would be caught by the sanitizer first).
[[gnu::noinline]] void fault() {
    void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 1;
}

int hold(const std::string& dsnText) {
    const auto dsn = vistagon::SentryDSN::parse(dsnText);
    if (!dsn)
        return 64;
    vistagon::SentryCrashReporter reporter({vistagon::CrashCapture::defaultFolder(), false, {}});
    std::atomic<int> held{0};
    vistagon::CrashReporterOptions options;
    options.dsn = *dsn;
    options.release = "vistagon@0.1+1";
    options.beforeSend = [&](vistagon::CrashEvent&) {
        ++held;
        return vistagon::CrashVerdict::hold;
    };
    reporter.start(options);
    reporter.waitUntilIdle();
    std::printf("held %d\n", held.load());
    std::fflush(stdout);
    while (true)
        ::pause();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "hold") == 0)
        return hold(argv[2]);
    if (argc != 3 || std::strcmp(argv[1], "crash") != 0)
        return 64;
    vistagon::CrashCapture::install(vistagon::CrashCapture::defaultFolder());
    const std::string how = argv[2];
    if (how == "segv")
        fault();
    else if (how == "abort")
        std::abort();
    else if (how == "exception")
        throw std::runtime_error("Cannot open /home/ann/Films/Anna.mkv");
    return 64;
}
