/*
 * Gives a video its record key and its display text; whenever `filePath()` is null the variant
 * holds the link, so `linkText()` can be dereferenced.
 */
#include "VistagonServer/Playback/VideoURL.h"

#include "Platform/Paths.h"
#include "Platform/Text.h"

namespace vistagon {

std::string VideoURL::key() const {
    if (const auto* path = filePath())
        return Paths::canonicalPath(*path);
    return *linkText();
}

std::string VideoURL::description() const {
    if (const auto* path = filePath())
        return text::repairedUTF8(path->string());
    return *linkText();
}

}  // namespace vistagon
