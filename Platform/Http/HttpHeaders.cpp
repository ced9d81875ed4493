#include "Platform/Http/HttpHeaders.h"

#include <algorithm>

namespace vistagon {

bool equalsIgnoringCase(std::string_view left, std::string_view right) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return left.size() == right.size()
           && std::equal(left.begin(), left.end(), right.begin(), [&](char a, char b) { return lower(a) == lower(b); });
}

std::optional<std::string_view> HttpHeaders::get(std::string_view name) const {
    for (const auto& [key, value] : fields_) {
        if (equalsIgnoringCase(key, name))
            return std::string_view(value);
    }
    return std::nullopt;
}

void HttpHeaders::set(std::string_view name, std::string_view value) {
    const auto found = std::find_if(fields_.begin(), fields_.end(),
                                    [&](const Field& field) { return equalsIgnoringCase(field.first, name); });
    if (found == fields_.end()) {
        add(name, value);
        return;
    }
    found->second = std::string(value);
    fields_.erase(std::remove_if(std::next(found), fields_.end(),
                                 [&](const Field& field) { return equalsIgnoringCase(field.first, name); }),
                  fields_.end());
}

void HttpHeaders::add(std::string_view name, std::string_view value) {
    fields_.emplace_back(std::string(name), std::string(value));
}

void HttpHeaders::remove(std::string_view name) {
    std::erase_if(fields_, [&](const Field& field) { return equalsIgnoringCase(field.first, name); });
}

}  // namespace vistagon
