// vistagon-dev scan FOLDER…: the library groups of the folders, as the application would see them.
#include "tools/vistagon-dev/Subcommands.h"

#include <ostream>
#include <string>
#include <vector>

#include "Platform/JsonCoding.h"
#include "Platform/UserError.h"
#include "VistagonServer/Library/LibraryGroup.h"
#include "VistagonServer/Library/LibraryTree.h"
#include "VistagonServer/Server/MediaServerConfiguration.h"

namespace {

// A folder of the tree as TVs browse it, nested, each movie with the path it was built from.
vistagon::JsonCoding::Json treeFolder(const vistagon::LibraryTree& tree, const std::string& id,
                                      const std::vector<std::string>& items) {
    const auto& folder = tree.folders().at(id);
    auto folders = vistagon::JsonCoding::Json::array();
    for (const auto& child : folder.folders)
        folders.push_back(treeFolder(tree, child, items));
    auto movies = vistagon::JsonCoding::Json::array();
    for (const auto movie : folder.movies)
        movies.push_back({{"id", movie}, {"path", items[static_cast<std::size_t>(movie - 1)]}});
    return {{"id", id}, {"title", folder.title}, {"folders", std::move(folders)}, {"movies", std::move(movies)}};
}

}  // namespace

namespace vistagon::dev {

int scan(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    using vistagon::LibraryGroup;
    using vistagon::LibraryTree;
    namespace JsonCoding = vistagon::JsonCoding;
    if (arguments.empty()) {
        err << "Usage: vistagon-dev scan FOLDER…\n";
        return 64;
    }
    const std::vector<std::filesystem::path> folders(arguments.begin(), arguments.end());
    const auto scanned = LibraryGroup::scan(folders);
    auto groups = JsonCoding::Json::array();
    // The media server's own catalogue: with several folders, each becomes a top-level folder by the display name
    // of its resolved path, so a folder given through a symbolic link is named as a TV sees it.
    std::vector<std::string> treeItems;
    try {
        treeItems = server::MediaServerConfiguration::buildCatalogue(folders).catalogPaths;
    } catch (const UserError& error) {
        // The server would refuse to start on such a folder.
        err << error.what() << '\n';
        return 1;
    }
    const LibraryTree tree(treeItems, "Vistagon");
    for (const auto& group : scanned) {
        auto items = JsonCoding::Json::array();
        for (std::size_t index = 0; index < group.files().size(); ++index) {
            const auto episode = LibraryGroup::episode(group.files()[index]);
            JsonCoding::Json item = {
                {"path", group.paths()[index]}, {"file", group.files()[index].native()}, {"title", episode.title}};
            if (episode.code)
                item["episode"] = *episode.code;
            items.push_back(std::move(item));
        }
        groups.push_back({{"root", group.root().native()}, {"name", group.name()}, {"items", std::move(items)}});
    }
    // Names that are not valid UTF-8 are listed with U+FFFD in place of the bad bytes.
    out << JsonCoding::encode(
        {{"groups", std::move(groups)}, {"tree", treeFolder(tree, LibraryTree::rootID, treeItems)}}, {.pretty = true})
        << '\n';
    return 0;
}

}  // namespace vistagon::dev
