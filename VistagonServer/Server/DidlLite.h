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

/// The DIDL-Lite document of these entries, joined without anything between them: `didlDocumentStart`, the
/// entries, `didlDocumentEnd`.
std::string didlDocument(const std::vector<std::string>& entries);

inline constexpr std::string_view didlDocumentStart =
    "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
    "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\" xmlns:sec=\"http://www.sec.co.kr/\">";
inline constexpr std::string_view didlDocumentEnd = "</DIDL-Lite>";

}  // namespace vistagon::server
