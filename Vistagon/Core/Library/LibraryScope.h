#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace vistagon {

class LibraryGroup;

/// Which part of the library a list shows: every library folder, only Continue Watching, one library folder, or
/// only the streams played before.
struct LibraryScope {
    /// In declaration order, which the hash feeds in.
    enum class Kind { all, continueWatching, folder, streams };

    Kind kind = Kind::all;
    /// The library folder's root for `folder`; empty otherwise.
    std::filesystem::path folder;

    static LibraryScope all() { return {}; }
    static LibraryScope continueWatching() { return {Kind::continueWatching, {}}; }
    static LibraryScope ofFolder(std::filesystem::path root) { return {Kind::folder, std::move(root)}; }
    static LibraryScope streams() { return {Kind::streams, {}}; }

    /// The same kind and, for `folder`, the same path bytes: "/a" and "/a/" are two scopes.
    bool operator==(const LibraryScope& other) const;

    /// Whether the scope lists the group's videos as a section: every group for `all`, the groups whose root is the
    /// folder for `folder`.
    bool showsGroup(const LibraryGroup& group) const;
    bool showsContinueWatching(bool searching) const;
    bool showsStreams() const { return kind == Kind::all || kind == Kind::streams; }

    /// "all", "continueWatching", "streams" or "folder:" followed by the root, as the developers' tool reads it.
    static std::optional<LibraryScope> parse(std::string_view text);
};

}  // namespace vistagon

template <>
struct std::hash<vistagon::LibraryScope> {
    std::size_t operator()(const vistagon::LibraryScope& scope) const noexcept;
};
