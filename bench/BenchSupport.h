#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

// What the benchmarks share: where they work, which address is ours, and how they report a distribution.
namespace vistagon::bench {

/// Our end of the veth pair when run through bench/veth-network.sh, else loopback.
inline std::string ownAddress() {
    const char* address = std::getenv("VISTAGON_BENCH_OWN_ADDRESS");
    return address ? address : "127.0.0.1";
}

/// A new private folder "<temporary folder>/vistagon-bench-<name>-XXXXXX", removed with all it holds when the
/// process exits; stops the process when none can be made.
inline std::filesystem::path makeScratchFolder(const std::string& name) {
    // Made before the first folder is handed out, so it outlives the statics that keep folders.
    static struct Folders {
        std::mutex mutex;
        std::vector<std::filesystem::path> made;
        ~Folders() {
            for (const auto& folder : made) {
                std::error_code ignored;
                std::filesystem::remove_all(folder, ignored);
            }
        }
    } folders;
    std::string pattern = (std::filesystem::temp_directory_path() / ("vistagon-bench-" + name + "-XXXXXX")).string();
    const char* made = ::mkdtemp(pattern.data());
    if (!made)
        std::abort();
    const std::lock_guard guard(folders.mutex);
    folders.made.emplace_back(made);
    return made;
}

/// The value at `fraction` (0 to 1) of the sorted values, by nearest rank.
inline double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

}  // namespace vistagon::bench
