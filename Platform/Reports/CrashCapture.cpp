#include "Platform/Reports/CrashCapture.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <typeinfo>

#include <cxxabi.h>

#include "Platform/Paths.h"
#include "Platform/UUID.h"
#include "Platform/UserError.h"

namespace vistagon::CrashCapture {

namespace {

constexpr std::array fatalSignals{SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};
constexpr int maximumFrames = 128;
constexpr std::size_t alternateStackSize = 64 * 1024;

// Everything the handlers touch is made before a crash: no allocation, no locks, no stdio inside them.
int recordDescriptor = -1;
std::filesystem::path* recordPath = nullptr;
std::array<void*, maximumFrames> frames{};
std::array<char, 512> exceptionName{};
// A stack overflow leaves no stack for the handler: it runs on this one.
alignas(16) std::array<char, alternateStackSize> alternateStack{};
std::atomic<bool> writing{false};
std::once_flag installed;

void writeAll(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(recordDescriptor, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

void writeText(const char* text) { writeAll(text, std::strlen(text)); }

void writeNumber(std::uintptr_t value, unsigned base) {
    char digits[32];
    std::size_t count = 0;
    do {
        digits[count++] = "0123456789abcdef"[value % base];
        value /= base;
    } while (value != 0 && count < sizeof(digits));
    if (base == 16)
        writeText("0x");
    while (count > 0)
        writeAll(&digits[--count], 1);
}

void copyMaps() {
    const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps < 0)
        return;
    char buffer[4096];
    while (true) {
        const ssize_t got = ::read(maps, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        writeAll(buffer, static_cast<std::size_t>(got));
    }
    ::close(maps);
}

void writeRecord(int number) {
    writeText("VistagonCrash 1\n");
    if (exceptionName[0] != '\0') {
        writeText("exception ");
        writeText(exceptionName.data());
        writeText("\n");
    }
    writeText("signal ");
    writeNumber(static_cast<std::uintptr_t>(number), 10);
    writeText("\n");
    const int count = ::backtrace(frames.data(), maximumFrames);
    for (int i = 0; i < count; ++i) {
        writeText("frame ");
        writeNumber(reinterpret_cast<std::uintptr_t>(frames[static_cast<std::size_t>(i)]), 16);
        writeText("\n");
    }
    writeText("maps\n");
    copyMaps();
    // Only a record that reached this line is whole.
    writeText("\nend\n");
    ::fsync(recordDescriptor);
}

void onSignal(int number, siginfo_t*, void*) {
    if (!writing.exchange(true))
        writeRecord(number);
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    ::sigaction(number, &standard, nullptr);
    // Delivered with the default action once this handler returns (a fault also repeats by itself).
    ::raise(number);
}

[[noreturn]] void onTerminate() {
    // Only the type is kept: an exception's message may hold a file name.
    if (const std::type_info* type = abi::__cxa_current_exception_type()) {
        const char* name = type->name();
        std::strncpy(exceptionName.data(), name, exceptionName.size() - 1);
    }
    std::abort();
}

void removeEmptyRecord() {
    struct stat status {};
    if (recordPath && ::fstat(recordDescriptor, &status) == 0 && status.st_size == 0)
        ::unlink(recordPath->c_str());
}

void installHandlers() {
    // The first backtrace loads the unwinder, which allocates: done now, never inside a handler.
    ::backtrace(frames.data(), maximumFrames);
    stack_t stack{};
    stack.ss_sp = alternateStack.data();
    stack.ss_size = alternateStack.size();
    ::sigaltstack(&stack, nullptr);
    for (const int number : fatalSignals) {
        struct sigaction action {};
        action.sa_sigaction = onSignal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        ::sigaction(number, &action, nullptr);
    }
    std::set_terminate(onTerminate);
}

}  // namespace

std::filesystem::path defaultFolder() { return Paths::dataHome() / "Vistagon" / "Crashes"; }

void install(const std::filesystem::path& folder) {
    std::call_once(installed, [&] {
        Paths::createPrivateFolder(folder);
        const auto path = folder / (UUID::random().uuidString() + std::string(recordExtension));
        const int descriptor =
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_APPEND, 0600);
        if (descriptor < 0)
            throw UserError("Vistagon couldn’t prepare its crash record.");
        // Held until the process ends, so that no other start takes the record of a run still going.
        ::flock(descriptor, LOCK_EX | LOCK_NB);
        recordDescriptor = descriptor;
        recordPath = new std::filesystem::path(path);
        std::atexit(removeEmptyRecord);
        installHandlers();
    });
}

std::filesystem::path currentRecord() { return recordPath ? *recordPath : std::filesystem::path(); }

}  // namespace vistagon::CrashCapture
