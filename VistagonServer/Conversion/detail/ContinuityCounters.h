#pragma once

#include <filesystem>

namespace vistagon::detail {

/// Copies the MPEG-TS segment `from` to `to` so that on every packet identifier the continuity counters run 0, 1, 2
/// ... from the first packet and end on 15. Every segment is made by its own FFmpeg run, whose counters start at 0;
/// closed this way, any segment follows any other without a continuity error. The elementary streams' bytes are
/// kept: a packet of a stream that needs more packets is split into several, padded with adaptation-field stuffing,
/// and a table (program association, program map, service description) is sent again. False, with `to` incomplete,
/// when `from` is not a stream of whole 188-byte packets or cannot be read or `to` written. Blocks on both files.
bool closeContinuityCounters(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace vistagon::detail
