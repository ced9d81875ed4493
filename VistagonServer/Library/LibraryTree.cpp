#include "VistagonServer/Library/LibraryTree.h"

#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "Platform/FinderSortKeys.h"
#include "VistagonServer/Library/PathComponents.h"

namespace vistagon {

namespace {

std::string joined(const std::vector<std::string_view>& parts, std::size_t count) {
    std::string path;
    for (std::size_t index = 0; index < count; ++index) {
        if (index > 0)
            path += '/';
        path += parts[index];
    }
    return path;
}

// Every folder path is numbered before it is looked up; the root stands in should that ever fail.
const std::string& idOf(const std::unordered_map<std::string, std::string>& ids, const std::string& path) {
    static const std::string root = LibraryTree::rootID;
    const auto found = ids.find(path);
    return found == ids.end() ? root : found->second;
}

}  // namespace

LibraryTree::LibraryTree(const std::vector<std::string>& items, std::string title) {
    folders_.emplace(rootID, Folder{rootID, rootParentID, std::move(title), {}, {}});

    // The folder path of each item, and every folder path with its ancestors; a folder seen before brought its
    // ancestors along then.
    std::vector<std::string> itemFolders;
    itemFolders.reserve(items.size());
    std::unordered_set<std::string> distinct;
    for (const auto& item : items) {
        const auto parts = pathComponents(item);
        for (auto count = parts.size(); count-- > 1;)
            if (!distinct.insert(joined(parts, count)).second)
                break;
        itemFolders.push_back(joined(parts, parts.empty() ? 0 : parts.size() - 1));
    }
    // Finder order is total, so the order and the ids do not depend on the order of the items; a folder's path
    // is a prefix of its children's, so every parent is numbered before its children.
    std::vector<std::string> unsorted(distinct.begin(), distinct.end());
    const std::vector<std::string_view> sortedBy(unsorted.begin(), unsorted.end());

    std::unordered_map<std::string, std::string> ids{{"", rootID}};
    ids.reserve(unsorted.size() + 1);
    for (const auto position : text::finderOrder(sortedBy)) {
        auto& path = unsorted[position];
        const auto parts = pathComponents(path);
        const auto parent = idOf(ids, joined(parts, parts.size() - 1));
        auto id = "f" + std::to_string(ids.size());
        folders_.emplace(id, Folder{id, parent, std::string(parts.back()), {}, {}});
        folders_.at(parent).folders.push_back(id);
        ids.emplace(std::move(path), std::move(id));
    }

    std::int64_t movie = 0;
    for (const auto& folder : itemFolders) {
        const auto& parent = idOf(ids, folder);
        folders_.at(parent).movies.push_back(++movie);
        movieParents_.emplace_hint(movieParents_.end(), movie, parent);
    }
}

std::optional<std::vector<LibraryTree::Child>> LibraryTree::children(const std::string& folderID) const {
    const auto found = folders_.find(folderID);
    if (found == folders_.end())
        return std::nullopt;
    std::vector<Child> result;
    result.reserve(found->second.folders.size() + found->second.movies.size());
    for (const auto& id : found->second.folders)
        result.push_back(Child::folder(id));
    for (const auto movie : found->second.movies)
        result.push_back(Child::movie(movie));
    return result;
}

}  // namespace vistagon
