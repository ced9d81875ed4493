#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vistagon::text {

/// Finder order (`text::finderCompare`) for sorting many strings: one collation key per string, so a sort
/// compares bytes instead of collating every pair anew. Two strings compare as their keys do, and equal keys
/// fall back to the strings' bytes (code point order), exactly as `finderCompare` does. One thread.
class FinderSortKeys {
public:
    /// For the collation locale in force now (`text::collationLocale`).
    FinderSortKeys();
    ~FinderSortKeys();
    FinderSortKeys(const FinderSortKeys&) = delete;
    FinderSortKeys& operator=(const FinderSortKeys&) = delete;

    /// The key of a UTF-8 string (invalid sequences count as U+FFFD, as in `finderCompare`).
    std::string key(std::string_view utf8);
    /// Appends the key to `keys` (one buffer for many keys saves an allocation per string); returns its length.
    std::size_t appendKey(std::string& keys, std::string_view utf8);

private:
    struct Collator;
    std::unique_ptr<Collator> collator_;
};

/// The positions of `strings` in Finder order: what a stable sort by `finderLess` gives (strings that compare equal
/// keep their given order), from one key per string. A long list makes its keys and sorts its parts on a few
/// threads. Blocks; any thread.
std::vector<std::size_t> finderOrder(const std::vector<std::string_view>& strings);

}  // namespace vistagon::text
