#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "VistagonServer/Library/LibraryTree.h"
#include "VistagonServer/Media/Movie.h"
#include "VistagonServer/Media/ServingPlan.h"

// The DIDL-Lite metadata that Browse answers with: folders as containers, catalogue videos as items.
namespace vistagon::server {

/// A folder as a storage-folder container; its child count is its folders plus its movies.
std::string didlContainer(const LibraryTree::Folder& folder);

/// Catalogue video `identifier` as a video item under `parentID`, announced as `plan` serves it: its resource is
/// `url` + "/video/" + identifier, its captions (when the plan has subtitles) `url` + "/subtitle/" + identifier and
/// the plan's subtitle query. The title is the file name without its extension.
std::string didlItem(std::int64_t identifier, const Movie& movie, const ServingPlan& plan, std::string_view url,
                     std::string_view parentID);

/// The DIDL-Lite document of these entries, joined without anything between them.
std::string didlDocument(const std::vector<std::string>& entries);

}  // namespace vistagon::server
