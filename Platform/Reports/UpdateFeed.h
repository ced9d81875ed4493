#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

namespace vistagon {

/// One release the feed names.
struct UpdateItem {
    std::string version;       ///< the build number, compared with CFBundleVersion ("120", "1.2.3")
    std::string shortVersion;  ///< shown to people ("0.2")
    std::string downloadPage;  ///< an https page; nothing is downloaded by the application
    bool operator==(const UpdateItem&) const = default;
};

/// What a check found.
struct UpdateVerdict {
    enum class Kind {
        newer,        ///< `item` is newer than this build
        upToDate,     ///< the feed was read and verified; nothing newer
        rejected,     ///< the feed or its signature failed a check (`reason`); nothing is offered
        unreachable,  ///< the feed could not be fetched (`reason`)
    };
    Kind kind = Kind::unreachable;
    std::optional<UpdateItem> item;
    std::string reason;

    bool operator==(const UpdateVerdict&) const = default;
};

/// "newer 120 (0.2) https://…", "up to date", "rejected: …", "unreachable: …".
std::string describe(const UpdateVerdict& verdict);

/// Where the application learns of new releases. It only tells: nothing is downloaded or installed.
class UpdateFeed {
public:
    virtual ~UpdateFeed() = default;
    /// Fetches and judges the feed. Never throws for what the network or the feed does; cancelling throws
    /// `operation_aborted`. Resumes on the awaiting coroutine's executor.
    virtual boost::asio::awaitable<UpdateVerdict> check() = 0;
};

/// Compares dotted decimal versions ("1.10" > "1.9", "2" == "2.0"); absent when either is not one (empty parts,
/// letters, more than nine digits in a part).
std::optional<int> compareVersions(std::string_view left, std::string_view right);

}  // namespace vistagon
