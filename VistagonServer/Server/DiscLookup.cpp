#include "VistagonServer/Server/detail/DiscLookup.h"

namespace vistagon::detail {

// The DVD reader is not part of this build yet: until it is, no folder or image counts as a playable disc.
std::optional<PlayableDisc> playableDisc(const std::filesystem::path&) { return std::nullopt; }

}  // namespace vistagon::detail
