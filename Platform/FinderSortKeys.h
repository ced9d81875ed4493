#pragma once

#include <memory>
#include <string>
#include <string_view>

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

}  // namespace vistagon::text
