#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vistagon {

/// The folder hierarchy a media server shows to TVs, built once from the relative paths of the videos it serves
/// and only read afterwards. Folders have the ids "0" (the root, parent "-1") and "f1", "f2", … in Finder order
/// of their full paths; video n is the n-th path (1-based), so the server and the tree number videos alike.
class LibraryTree {
public:
    static constexpr const char* rootID = "0";
    static constexpr const char* rootParentID = "-1";

    struct Folder {
        std::string id;
        std::string parentID;
        std::string title;
        std::vector<std::string> folders;
        std::vector<std::int64_t> movies;

        bool operator==(const Folder&) const = default;
    };

    /// One entry of a folder listing: a folder id or a movie id.
    struct Child {
        struct Folder {
            std::string id;
            bool operator==(const Folder&) const = default;
        };
        struct Movie {
            std::int64_t id = 0;
            bool operator==(const Movie&) const = default;
        };

        std::variant<Folder, Movie> value;

        bool operator==(const Child&) const = default;

        static Child folder(std::string id) { return {Folder{std::move(id)}}; }
        static Child movie(std::int64_t id) { return {Movie{id}}; }
    };

    /// A tree of `items`, "/"-separated paths whose empty components count for nothing and whose last component
    /// names the video; the root is titled `title`.
    LibraryTree(const std::vector<std::string>& items, std::string title);

    /// The folder's child folders, then its movies, in stored order; nothing for an id no folder has.
    std::optional<std::vector<Child>> children(const std::string& folderID) const;

    const std::map<std::string, Folder>& folders() const { return folders_; }
    /// Movie id to the id of the folder that lists it.
    const std::map<std::int64_t, std::string>& movieParents() const { return movieParents_; }

    bool operator==(const LibraryTree&) const = default;

private:
    std::map<std::string, Folder> folders_;
    std::map<std::int64_t, std::string> movieParents_;
};

}  // namespace vistagon
