// Feeds arbitrary bytes to the recent-streams file reader and to the title of a link.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "Platform/Text.h"
#include "VistagonServer/Library/LibraryTree.h"
#include "VistagonServer/Library/RecentStreams.h"
#include "tests/fuzz/ScratchFile.h"

using namespace vistagon;

// Overwrites one scratch file with the input, loads a store from it and aborts if a kept entry has
// a link that isValidLink rejects. The same bytes then go straight to the title rules as a link,
// and to a LibraryTree as newline-separated paths.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    const auto& file = fuzz::scratchFile("RecentStreams.json");
    // The temporary stream closes at the end of this statement, so the bytes are on file before
    // the store opens it.
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(size));
    RecentStreams store(file);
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
    // The bound is inclusive so that text after the last newline counts even when empty: "a\n"
    // gives "a" and "", and empty input gives one empty item.
    while (start <= bytes.size()) {
        const auto end = std::min(bytes.find('\n', start), bytes.size());
        items.emplace_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    const LibraryTree tree(items, "Vistagon");
    // Empty and repeated items still need one parent entry each.
    if (tree.movieParents().size() != items.size())
        std::abort();
    return 0;
}
