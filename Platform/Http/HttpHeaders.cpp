/*
 * Keeps the fields as a list searched from the front, ignoring ASCII case, so repeated names can
 * coexist until set or remove collapses them.
 */
#include "Platform/Http/HttpHeaders.h"

#include <algorithm>

#include "Platform/Text.h"

namespace vistagon {

// The view points into the stored field, so it must not be used after the list changes.
std::optional<std::string_view> HttpHeaders::get(std::string_view name) const {
    for (const auto& [key, value] : fields_) {
        if (text::equalsIgnoringASCIICase(key, name))
            return std::string_view(value);
    }
    return std::nullopt;
}

void HttpHeaders::set(std::string_view name, std::string_view value) {
    const auto found = std::find_if(fields_.begin(), fields_.end(), [&](const Field& field) {
        return text::equalsIgnoringASCIICase(field.first, name);
    });
    if (found == fields_.end()) {
        add(name, value);
        return;
    }
    // The first match keeps its place and its spelling of the name; later duplicates go, so A, B,
    // a becomes A, B.
    found->second = std::string(value);
    fields_.erase(std::remove_if(std::next(found), fields_.end(),
                                 [&](const Field& field) { return text::equalsIgnoringASCIICase(field.first, name); }),
                  fields_.end());
}

void HttpHeaders::add(std::string_view name, std::string_view value) {
    fields_.emplace_back(std::string(name), std::string(value));
}

void HttpHeaders::remove(std::string_view name) {
    std::erase_if(fields_, [&](const Field& field) { return text::equalsIgnoringASCIICase(field.first, name); });
}

}  // namespace vistagon
