#pragma once

#include <filesystem>

#include "Platform/Log.h"

namespace vistagon {

/// The helper's access to the machine: system sleep is "off" while the helper holds a logind block lock on
/// "sleep:handle-lid-switch" (a plain sleep lock does not stop a lid-switch suspend) and back on once it lets go;
/// "sleep now" is logind's Suspend. A marker file in a root-owned folder records that the helper turned sleep off,
/// so that the next start can undo it after a crash. Used only on the holder's executor; every call blocks for its
/// logind round trip (at most 5 s).
class SleepSetting {
public:
    /// Where the marker lives on a real machine.
    static constexpr const char* defaultMarkerFolder = "/run/vistagon-powerhelper";
    static constexpr const char* markerName = "sleep-disabled";

    SleepSetting(Logger logger, std::filesystem::path markerFolder = defaultMarkerFolder);
    /// Lets go of a lock still held (the process ends without turning sleep back on only by crashing).
    ~SleepSetting();
    SleepSetting(const SleepSetting&) = delete;
    SleepSetting& operator=(const SleepSetting&) = delete;

    /// Takes the lock; true when it is held afterwards. A failure is logged.
    bool turnOff();
    /// Lets go of the lock; true when none is held afterwards.
    bool turnOn();
    /// Whether lid-switch sleep is off now, by this helper or anyone: some program holds a block lock on
    /// handle-lid-switch, or logind ignores the lid. False when logind cannot be asked.
    bool isDisabled();
    /// The lid is closed and closing it puts the machine to sleep (logind suspends or hibernates on it).
    bool lidClosedCausesSleep();
    /// Puts the machine to sleep when `lidClosedCausesSleep`.
    void sleepIfLidClosed();

    /// Writes the empty marker, creating its folder (mode 0755) when missing. Never follows a symbolic link and
    /// refuses a folder that is not a directory of this user's closed to others' writes. Failures are logged.
    void writeMarker();
    /// Removes the marker; a missing one is no failure and nothing is logged.
    void removeMarker();
    /// Whether a marker (a regular file) is in place.
    bool markerExists() const;

    const std::filesystem::path& markerPath() const { return markerPath_; }

private:
    Logger logger_;
    std::filesystem::path markerFolder_;
    std::filesystem::path markerPath_;
    int lock_ = -1;
};

}  // namespace vistagon
