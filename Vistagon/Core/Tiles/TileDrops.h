#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VistagonServer/Television/TelevisionPlayback.h"

namespace vistagon {

/// The items of a dropped "text/uri-list": one URI per line, comment lines ("#") and blank lines left out.
std::vector<std::string> droppedItems(std::string_view uriList);

/// The file a dropped URI names, its escapes decoded byte for byte ("Caf%E9.mkv" keeps its Latin-1 byte); none for
/// a URI that names no local file, such as a web link.
std::optional<std::filesystem::path> droppedFile(std::string_view uri);

/// Whether a tile takes a drop of `items` items: not while the model is busy, not an empty drop, not on a TV whose
/// last sample says unavailable (a TV without a sample takes it).
bool acceptsFileDrop(bool busy, std::size_t items, const std::optional<TelevisionPlayback>& sample);

}  // namespace vistagon
