#pragma once

#include <algorithm>
#include <string_view>
#include <vector>

namespace vistagon {

/// The parts of a "/"-separated path; a leading, trailing or doubled "/" adds no empty part.
inline std::vector<std::string_view> pathComponents(std::string_view path) {
    std::vector<std::string_view> components;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto end = std::min(path.find('/', start), path.size());
        if (end > start)
            components.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return components;
}

}  // namespace vistagon
