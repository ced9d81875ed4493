// Feeds arbitrary bytes to the recent-streams file reader and to the title of a link.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <unistd.h>

#include "Platform/Text.h"
#include "VistagonServer/Library/LibraryTree.h"
#include "VistagonServer/Library/RecentStreams.h"

using namespace vistagon;

namespace {

// A private folder of its own, removed at exit; never freed, so the exit handler can still read it.
const std::filesystem::path& scratchFile() {
    static const auto* file = [] {
        std::string folder = (std::filesystem::temp_directory_path() / "recent-streams-fuzz-XXXXXX").string();
        if (::mkdtemp(folder.data()) == nullptr)
            std::abort();
        auto* path = new std::filesystem::path(std::filesystem::path(folder) / "RecentStreams.json");
        return path;
    }();
    static const bool cleanup = std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(file->parent_path(), ignored);
    }) == 0;
    (void)cleanup;
    return *file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    std::ofstream(scratchFile(), std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(size));
    RecentStreams store(scratchFile());
    for (const auto& entry : store.entries())
        if (!RecentStream::isValidLink(entry.link))
            std::abort();

    const auto title = RecentStream::defaultTitle(bytes);
    if (title.empty() && !bytes.empty())
        std::abort();
    RecentStream::isNoiseComponent(bytes);

    // Each line a path of the tree.
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start <= bytes.size()) {
        const auto end = std::min(bytes.find('\n', start), bytes.size());
        items.emplace_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    const LibraryTree tree(items, "Vistagon");
    if (tree.movieParents().size() != items.size())
        std::abort();
    return 0;
}
