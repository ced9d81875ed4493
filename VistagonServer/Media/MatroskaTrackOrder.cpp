/*
 * Builds the patch that moves one track entry ahead of another without changing the length of the
 * Tracks payload. `patch` finds both entries by number, works out a new order of child indices,
 * then copies the children's bytes from `bodyData` in that order. The result replaces the payload
 * in place, so file offsets behind it stay valid.
 */
#include "VistagonServer/Media/MatroskaTrackOrder.h"

#include <algorithm>
#include <numeric>

#include "VistagonServer/Media/EBML.h"

namespace vistagon {

namespace {

// Gives the index of the first match when numbers repeat. Children without a number match nothing,
// since an empty optional differs from any integer.
std::optional<std::size_t> firstChild(const std::vector<MatroskaTrackOrder::Child>& children, std::int64_t number) {
    const auto found = std::find_if(children.begin(), children.end(), [number](const MatroskaTrackOrder::Child& child) {
        return child.number == number;
    });
    if (found == children.end())
        return std::nullopt;
    return static_cast<std::size_t>(found - children.begin());
}

}  // namespace

std::optional<MatroskaTrackOrder::Patch> MatroskaTrackOrder::patch(std::int64_t moving, std::int64_t before) const {
    const auto chosen = firstChild(children, moving);
    const auto first = firstChild(children, before);
    if (!chosen || !first)
        return std::nullopt;

    // The sort works on indices, so the bytes are copied only once. With five children, `chosen` 3
    // and `first` 1, the order 0 1 2 3 4 becomes 0 3 1 2 4.
    std::vector<std::size_t> order(children.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    order.erase(order.begin() + static_cast<std::ptrdiff_t>(*chosen));
    order.insert(order.begin() + static_cast<std::ptrdiff_t>(*first), *chosen);

    const auto size = static_cast<std::int64_t>(bodyData.size());
    std::vector<std::uint8_t> joined;
    joined.reserve(bodyData.size());
    for (const auto index : order) {
        const auto& range = children[index].range;
        if (range.lowerBound < 0 || range.upperBound > size || range.lowerBound > range.upperBound)
            return std::nullopt;
        const auto from = joined.size();
        joined.insert(joined.end(), bodyData.begin() + range.lowerBound, bodyData.begin() + range.upperBound);
        // The checksum no longer matches the reordered payload; a Void of the same size is skipped by every reader.
        if (joined.size() > from && joined[from] == EBML::ids::crc32)
            joined[from] = EBML::ids::voidElement;
    }
    // A shorter total means bytes no child covers, as after a walk that stopped early; patching
    // would then shift what follows.
    if (joined.size() != bodyData.size())
        return std::nullopt;
    return Patch{body.lowerBound, std::move(joined)};
}

}  // namespace vistagon
