#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vistagon::detail {

/// The shared, never-changed contents of a library group.
struct LibraryGroupContents {
    std::filesystem::path root;
    std::string name;
    std::vector<std::filesystem::path> files;
    std::vector<std::string> paths;
    /// The canonical path of each file, kept so a lookup by a differently spelled path resolves only that
    /// path. Empty (the whole list or one entry) where a file's own path is canonical.
    std::vector<std::string> canonicalPaths;
};

}  // namespace vistagon::detail
