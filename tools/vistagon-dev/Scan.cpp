// vistagon-dev scan FOLDER…: the library groups of the folders, as the application would see them.
#include <cstdio>
#include <string>
#include <vector>

#include "Platform/JsonCoding.h"
#include "VistagonServer/Library/LibraryGroup.h"

int scan(const std::vector<std::string>& arguments) {
    using vistagon::LibraryGroup;
    namespace JsonCoding = vistagon::JsonCoding;
    if (arguments.empty()) {
        std::fputs("Usage: vistagon-dev scan FOLDER…\n", stderr);
        return 64;
    }
    const std::vector<std::filesystem::path> folders(arguments.begin(), arguments.end());
    auto groups = JsonCoding::Json::array();
    for (const auto& group : LibraryGroup::scan(folders)) {
        auto items = JsonCoding::Json::array();
        for (std::size_t index = 0; index < group.files().size(); ++index) {
            const auto episode = LibraryGroup::episode(group.files()[index]);
            JsonCoding::Json item = {{"path", group.paths()[index]},
                                     {"file", group.files()[index].native()},
                                     {"title", episode.title}};
            if (episode.code)
                item["episode"] = *episode.code;
            items.push_back(std::move(item));
        }
        groups.push_back({{"root", group.root().native()}, {"name", group.name()}, {"items", std::move(items)}});
    }
    // Names that are not valid UTF-8 are listed with U+FFFD in place of the bad bytes.
    std::puts(JsonCoding::encode({{"groups", std::move(groups)}}, {.pretty = true}).c_str());
    return 0;
}

