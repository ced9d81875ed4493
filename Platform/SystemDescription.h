#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vistagon {

/// What this computer says about itself, for the feedback mail's summary and crash reports' contexts.
struct SystemDescription {
    std::string distribution;  ///< os-release's PRETTY_NAME ("Debian GNU/Linux 12 (bookworm)"); "" when unknown
    std::string kernel;        ///< the kernel's release ("6.1.0-18-amd64")
    std::string machine;       ///< the kernel's machine name ("x86_64", "aarch64")
    std::string model;         ///< the DMI product name ("ThinkPad X1 Carbon Gen 9"); "" when unreadable
    std::string hostName;

    /// Reads /etc/os-release (else /usr/lib/os-release), uname and /sys/class/dmi/id/product_name.
    static SystemDescription current();

    /// PRETTY_NAME of an os-release text, its quotes and escapes removed; "" when absent.
    static std::string prettyName(std::string_view osRelease);
    /// The first line of a file, trimmed; "" when unreadable.
    static std::string firstLine(const std::filesystem::path& file);
};

/// The processor family of this build: "Intel" for x86-64, "ARM" for aarch64, the compiler's name for others.
std::string_view buildProcessorFamily();

}  // namespace vistagon
