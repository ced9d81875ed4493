#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace vistagon::remote {

/// What a TV plays as far as a listener is concerned: an identity the source defines and where its sound is fetched.
/// Two contents are the same only when both are equal; the session restarts the sound when either changes.
struct ListeningContent {
    std::string id;
    /// An absolute URL; the session appends the query item "from".
    std::string url;

    bool operator==(const ListeningContent&) const = default;
};

}  // namespace vistagon::remote

template <>
struct std::hash<vistagon::remote::ListeningContent> {
    std::size_t operator()(const vistagon::remote::ListeningContent& content) const noexcept {
        const std::size_t first = std::hash<std::string>{}(content.id);
        return first ^ (std::hash<std::string>{}(content.url) + 0x9e3779b97f4a7c15ULL + (first << 6) + (first >> 2));
    }
};
