// Feeds arbitrary Range header values (and sizes) to the range reading and the outcome rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "Platform/Http/ByteRange.h"

using namespace vistagon;

// Takes the file size from the first eight bytes when there are that many, reads the rest as the
// header, and checks that the resulting outcome lies inside the file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::int64_t fileSize = 1000;
    if (size >= sizeof fileSize) {
        // Copied because the input may not be aligned; the size can come out zero or negative.
        std::memcpy(&fileSize, data, sizeof fileSize);
        data += sizeof fileSize;
        size -= sizeof fileSize;
    }
    const std::string_view header(reinterpret_cast<const char*>(data), size);
    const auto request = RangeRequest::read(header);
    if (request && request->ranges.empty())
        std::abort();
    const auto outcome = ByteRange::parse(request, fileSize);
    // The end is inclusive, so 1000 bytes end at 999. A size of zero or less leaves only
    // unsatisfiable.
    if (outcome.kind != ByteRange::Kind::unsatisfiable
        && !(outcome.start >= 0 && outcome.start <= outcome.end && outcome.end < fileSize))
        std::abort();
    if (outcome.kind == ByteRange::Kind::whole && (outcome.start != 0 || outcome.end != fileSize - 1))
        std::abort();
    return 0;
}
