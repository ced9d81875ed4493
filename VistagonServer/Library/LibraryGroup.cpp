/*
 * Builds the sorted file lists of library folders and finds files in them. Both constructors work
 * out a relative path per file and hand the entries to `sortedContents`, which fills parallel
 * lists: one index means the same file in each. `scan` makes a group per folder through the
 * private constructor, and `load` runs it on the pool. Copies of a group share one contents object
 * through a pointer to const.
 */
#include "VistagonServer/Library/LibraryGroup.h"

#include <algorithm>

#include "Platform/FinderSortKeys.h"
#include "Platform/ThreadPool.h"
#include "VistagonServer/Library/LibraryFolders.h"
#include "VistagonServer/Library/MovieCatalog.h"
#include "VistagonServer/Library/detail/LibraryGroupContents.h"

namespace vistagon {

namespace {

struct GroupEntry {
    std::filesystem::path file;
    std::string relativePath;
    std::string canonical;  // empty when the file's own path is canonical
};

std::shared_ptr<detail::LibraryGroupContents> sortedContents(std::filesystem::path root, std::string name,
                                                             std::vector<GroupEntry> entries) {
    // Finder order by keys made once per file: a library of 100,000 files would otherwise collate some 2 million
    // pairs.
    std::vector<std::string_view> relativePaths;
    // These views point into the strings of `entries`, so the order must be worked out before the
    // loop below moves those strings away.
    relativePaths.reserve(entries.size());
    for (const auto& entry : entries)
        relativePaths.emplace_back(entry.relativePath);
    const auto order = text::finderOrder(relativePaths);

    auto contents = std::make_shared<detail::LibraryGroupContents>();
    contents->root = std::move(root);
    contents->name = std::move(name);
    contents->files.reserve(entries.size());
    contents->paths.reserve(entries.size());
    // When every file's own path is canonical, the list stays empty instead of holding one empty
    // string per file; `position` reads both forms the same way.
    const bool anyCanonical =
        std::any_of(entries.begin(), entries.end(), [](const GroupEntry& entry) { return !entry.canonical.empty(); });
    if (anyCanonical)
        contents->canonicalPaths.reserve(entries.size());
    for (const auto index : order) {
        auto& entry = entries[index];
        contents->files.push_back(std::move(entry.file));
        contents->paths.push_back(std::move(entry.relativePath));
        if (anyCanonical)
            contents->canonicalPaths.push_back(std::move(entry.canonical));
    }
    return contents;
}

std::string rootPrefix(const std::string& canonicalRoot) { return canonicalRoot + '/'; }

}  // namespace

// Resolves every file, since the given paths may run through links. With a canonical root of
// "/Movies", a file resolving to "/Movies/A/b.mkv" gets the relative path "A/b.mkv".
LibraryGroup::LibraryGroup(std::filesystem::path root, std::string name, std::vector<std::filesystem::path> files) {
    // For the top folder "/" the prefix is "//", which no canonical path has: every file is named by itself.
    const auto prefix = rootPrefix(LibraryFolders::canonicalPath(root));
    std::vector<GroupEntry> entries;
    entries.reserve(files.size());
    for (auto& file : files) {
        auto canonical = LibraryFolders::canonicalPath(file);
        auto relativePath = canonical.starts_with(prefix) ? canonical.substr(prefix.size()) : file.filename().string();
        // Empty stands for "same as the file's path" and saves a second copy. Clearing has to wait
        // until the relative path has been cut from it.
        if (canonical == file.native())
            canonical.clear();
        entries.push_back({std::move(file), std::move(relativePath), std::move(canonical)});
    }
    contents_ = sortedContents(std::move(root), std::move(name), std::move(entries));
}

// Skips the `canonicalPath` call per file and records each path as its own canonical form. A path
// that is not canonical would be missed by the second pass of `position`.
LibraryGroup::LibraryGroup(Walked, std::filesystem::path root, std::string name, const std::string& canonicalRoot,
                           std::vector<std::filesystem::path> files) {
    const auto prefix = rootPrefix(canonicalRoot);
    std::vector<GroupEntry> entries;
    entries.reserve(files.size());
    for (auto& file : files) {
        // A reference into `file`, so the relative path must be copied out before `file` is moved
        // into the entry.
        const auto& path = file.native();
        auto relativePath = path.starts_with(prefix) ? path.substr(prefix.size()) : file.filename().string();
        entries.push_back({std::move(file), std::move(relativePath), {}});
    }
    contents_ = sortedContents(std::move(root), std::move(name), std::move(entries));
}

const std::filesystem::path& LibraryGroup::root() const { return contents_->root; }
const std::string& LibraryGroup::name() const { return contents_->name; }
const std::vector<std::filesystem::path>& LibraryGroup::files() const { return contents_->files; }
const std::vector<std::string>& LibraryGroup::paths() const { return contents_->paths; }

// Copies share their contents, so the pointer test settles them without comparing long lists.
bool LibraryGroup::operator==(const LibraryGroup& other) const {
    return contents_ == other.contents_
           || (root() == other.root() && name() == other.name() && files() == other.files()
               && paths() == other.paths());
}

std::vector<LibraryGroup> LibraryGroup::scan(const std::vector<std::filesystem::path>& folders) {
    // Named from the whole list at once, because a name gets its parent added only when another
    // folder shares it.
    const auto names = LibraryFolders::displayNames(folders);
    std::vector<LibraryGroup> groups;
    groups.reserve(folders.size());
    for (std::size_t index = 0; index < folders.size(); ++index) {
        const auto canonicalRoot = LibraryFolders::canonicalPath(folders[index]);
        std::vector<std::filesystem::path> files;
        try {
            files = MovieCatalog::collectMovieFiles(canonicalRoot);
        } catch (const std::exception&) {
            // A folder that is missing or unreadable is an empty group; the others go on.
            files.clear();
        }
        // The group keeps the folder as listed for its root, while the walk and the prefix use the
        // canonical one.
        groups.push_back(LibraryGroup(Walked{}, folders[index], names[index], canonicalRoot, std::move(files)));
    }
    return groups;
}

boost::asio::awaitable<std::vector<LibraryGroup>> LibraryGroup::load(std::vector<std::filesystem::path> folders,
                                                                     ThreadPool& pool) {
    // The job owns its folder list, so it does not depend on the caller's copy while running on a
    // pool thread.
    auto scanning = pool.run([folders = std::move(folders)] { return scan(folders); });
    co_return co_await std::move(scanning);
}

// Compares locations across the whole group first, so an exact match late in the list wins over an
// earlier file that merely resolves to the same path. The canonical path is worked out only if
// that pass fails, and at most once for all groups sharing `canonicalFile`.
std::optional<std::size_t> LibraryGroup::position(const std::filesystem::path& file,
                                                  std::optional<std::string>& canonicalFile) const {
    const auto& files = contents_->files;
    for (std::size_t index = 0; index < files.size(); ++index)
        if (files[index].native() == file.native())
            return index;
    if (!canonicalFile)
        canonicalFile = LibraryFolders::canonicalPath(file);
    const auto& canonicalPaths = contents_->canonicalPaths;
    for (std::size_t index = 0; index < files.size(); ++index) {
        const bool ownPath = canonicalPaths.empty() || canonicalPaths[index].empty();
        if ((ownPath ? files[index].native() : canonicalPaths[index]) == *canonicalFile)
            return index;
    }
    return std::nullopt;
}

}  // namespace vistagon
