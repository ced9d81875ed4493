#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <unistd.h>

namespace vistagon::fuzz {

/// A file named `name` in a private folder of its own, made on first use and removed at exit. One per target:
/// the first call's name holds. Never freed, so the exit handler can still read it.
inline const std::filesystem::path& scratchFile(std::string_view name) {
    static const auto* file = [name] {
        std::string folder = (std::filesystem::temp_directory_path() / "vistagon-fuzz-XXXXXX").string();
        if (::mkdtemp(folder.data()) == nullptr)
            std::abort();
        return new std::filesystem::path(std::filesystem::path(folder) / name);
    }();
    static const bool cleanup = std::atexit([] {
                                    std::error_code ignored;
                                    std::filesystem::remove_all(file->parent_path(), ignored);
                                })
                                == 0;
    (void)cleanup;
    return *file;
}

}  // namespace vistagon::fuzz
