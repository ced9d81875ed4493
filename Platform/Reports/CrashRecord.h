#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/FileDescriptor.h"
#include "Platform/Reports/CrashEvent.h"

namespace vistagon {

/// What a crashed run left in its record (CrashCapture): the signal, the type of an uncaught exception (never its
/// message), the return addresses and the files mapped into the process.
struct CrashRecord {
    struct Image {
        std::uint64_t start = 0;
        std::uint64_t end = 0;
        std::string path;
        bool operator==(const Image&) const = default;
    };

    int signal = 0;
    /// The exception's type as the source names it ("std::runtime_error").
    std::optional<std::string> exceptionType;
    std::vector<std::uint64_t> frames;  ///< innermost first
    std::vector<Image> images;          ///< one per mapped file, lowest address first

    /// Absent for an empty, cut or foreign record.
    static std::optional<CrashRecord> parse(std::string_view bytes);

    /// The fatal event of the crash: its exception is the exception type or the signal's name ("SIGSEGV"), with the
    /// frames (outermost first, each with the file it lies in as its package) and the mapped files as debug images.
    CrashEvent event() const;
};

/// "SIGSEGV" and the like; "signal N" for others.
std::string signalName(int number);

/// A record taken by this process: its lock is held while the object lives, so no other start sends it too.
struct ClaimedCrashRecord {
    std::filesystem::path path;
    FileDescriptor lock;
    std::string bytes;
};

/// Every record in `folder` that no other process holds (the record of a run still going, or one another start
/// took), each read and locked. Records that are gone meanwhile are skipped.
std::vector<ClaimedCrashRecord> claimCrashRecords(const std::filesystem::path& folder);

}  // namespace vistagon
