/*
 * Turns lid-switch sleep off by holding a logind inhibitor descriptor in `lock_`, and back on by
 * closing it. `PowerHolder` writes the marker before `turnOff` and removes it after a successful
 * `turnOn`; the marker outlives a crash, while the lock ends with the process. `isDisabled` asks
 * logind instead of looking at `lock_`, so other programs' locks count as well. Failures of logind
 * calls are logged and come back as false or as nothing done.
 */
#include "PowerHelper/SleepSetting.h"

#include <cerrno>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/Logind.h"

namespace vistagon {

namespace {

constexpr const char* lockWhat = "sleep:handle-lid-switch";
constexpr const char* lockWho = "Vistagon";
constexpr const char* lockWhy = "A TV is playing from this computer with its lid closed";

// What logind may do when the lid closes that puts the machine to sleep.
bool sleepsOnLid(std::string_view action) {
    // Other lid actions, such as "lock" or "ignore", leave the machine awake and don't match.
    return action == "suspend" || action == "hibernate" || action == "hybrid-sleep"
           || action == "suspend-then-hibernate";
}

// Splits the colon-separated list and compares whole entries: "sleep:handle-lid-switch" gives
// "sleep", then "handle-lid-switch", which matches. A "delay" lock only postpones, so it doesn't
// count.
bool blocksLidSwitch(const Logind::Inhibitor& inhibitor) {
    if (inhibitor.mode != "block")
        return false;
    std::string_view what = inhibitor.what;
    while (!what.empty()) {
        const auto colon = what.find(':');
        if (what.substr(0, colon) == "handle-lid-switch")
            return true;
        if (colon == std::string_view::npos)
            break;
        what.remove_prefix(colon + 1);
    }
    return false;
}

std::string_view describe(const std::optional<bool>& value) {
    if (!value)
        return "absent";
    return *value ? "true" : "false";
}

// The marker's folder, opened without following a link, when it is safe to write in: a directory of ours that no
// one else may write to. -1 with errno set otherwise.
int openMarkerFolder(const std::filesystem::path& folder, bool create) {
    if (create) {
        std::error_code ignored;
        std::filesystem::create_directories(folder.parent_path(), ignored);
        // An existing folder is fine here, since its owner and mode are checked below either way.
        if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
            return -1;
    }
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0)
        return -1;
    struct stat status {};
    // Checks the opened descriptor, not the path, so the folder examined is the very one the
    // caller creates the marker in.
    if (::fstat(descriptor, &status) != 0 || status.st_uid != ::geteuid() || (status.st_mode & (S_IWGRP | S_IWOTH))) {
        ::close(descriptor);
        // Set after `close`, which may change errno; the caller logs this value.
        errno = EPERM;
        return -1;
    }
    return descriptor;
}

}  // namespace

// `markerPath_` is built from the member, since the parameter has been moved from by then; this
// needs `markerFolder_` declared first.
SleepSetting::SleepSetting(Logger logger, std::filesystem::path markerFolder)
    : logger_(std::move(logger)), markerFolder_(std::move(markerFolder)), markerPath_(markerFolder_ / markerName) {}

SleepSetting::~SleepSetting() {
    if (lock_ >= 0)
        ::close(lock_);
}

bool SleepSetting::turnOff() {
    if (lock_ >= 0)
        return true;
    auto answer = Logind::inhibit(lockWhat, lockWho, lockWhy, "block");
    if (!answer.value) {
        logger_.error("logind Inhibit failed: {}", answer.failure);
        return false;
    }
    lock_ = *answer.value;
    return true;
}

bool SleepSetting::turnOn() {
    // Closing the descriptor is what releases the lock in logind. The -1 keeps the destructor from
    // closing it again and lets `turnOff` take a new one.
    if (lock_ >= 0)
        ::close(std::exchange(lock_, -1));
    return true;
}

bool SleepSetting::isDisabled() {
    if (const auto inhibitors = Logind::listInhibitors(); inhibitors.value) {
        for (const auto& inhibitor : *inhibitors.value)
            if (blocksLidSwitch(inhibitor))
                return true;
    } else {
        // A failed listing doesn't settle the answer: the lid action below can still make it true.
        logger_.error("logind ListInhibitors failed: {}", inhibitors.failure);
    }
    const auto action = Logind::handleLidSwitch();
    return action.value && *action.value == "ignore";
}

bool SleepSetting::lidClosedCausesSleep() {
    const auto closed = Logind::lidClosed();
    const auto action = Logind::handleLidSwitch();
    std::optional<bool> causesSleep;
    if (action.value)
        causesSleep = sleepsOnLid(*action.value);
    logger_.info("Lid closed: {}, causes sleep: {}", describe(closed.value), describe(causesSleep));
    // An unknown lid state or action counts as no, so a failed query never puts the machine to
    // sleep.
    return closed.value.value_or(false) && causesSleep.value_or(false);
}

void SleepSetting::sleepIfLidClosed() {
    if (!lidClosedCausesSleep())
        return;
    logger_.notice("Sleeping, since the lid is closed");
    if (const auto answer = Logind::suspend(); !answer.value)
        logger_.error("logind Suspend failed: {}", answer.failure);
}

void SleepSetting::writeMarker() {
    const int folder = openMarkerFolder(markerFolder_, true);
    if (folder < 0) {
        logger_.error("Marker not written: {}", errno);
        return;
    }
    const int file = ::openat(folder, markerName, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    // Saved before `close` can overwrite it.
    const int error = errno;
    ::close(folder);
    if (file < 0) {
        logger_.error("Marker not written: {}", error);
        return;
    }
    ::close(file);
}

void SleepSetting::removeMarker() { ::unlink(markerPath_.c_str()); }

bool SleepSetting::markerExists() const {
    struct stat status {};
    // `lstat` looks at the entry itself, so a symbolic link doesn't pass as a marker.
    return ::lstat(markerPath_.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace vistagon
