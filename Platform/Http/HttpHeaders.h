#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vistagon {

/// Header fields in their order of arrival; names compare without regard to case (TVs send "range", "RANGE", "Range").
class HttpHeaders {
public:
    using Field = std::pair<std::string, std::string>;

    /// The first value of that name.
    std::optional<std::string_view> get(std::string_view name) const;
    bool contains(std::string_view name) const { return get(name).has_value(); }
    /// Replaces every field of that name by one.
    void set(std::string_view name, std::string_view value);
    /// Adds a field, keeping any of the same name.
    void add(std::string_view name, std::string_view value);
    void remove(std::string_view name);

    auto begin() const { return fields_.begin(); }
    auto end() const { return fields_.end(); }
    std::size_t size() const { return fields_.size(); }
    bool empty() const { return fields_.empty(); }

    bool operator==(const HttpHeaders&) const = default;

private:
    std::vector<Field> fields_;
};

}  // namespace vistagon
