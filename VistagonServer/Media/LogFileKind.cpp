#include "VistagonServer/Media/LogFileKind.h"

#include "Platform/Text.h"
#include "VistagonServer/Media/DVDVideo.h"

namespace vistagon {

std::string logFileKind(const std::optional<std::filesystem::path>& file) {
    if (!file)
        return "none";
    if (DVDVideo::discRoot(*file))
        return "dvd";
    return logFileExtensionKind(*file);
}

std::string logFileExtensionKind(const std::filesystem::path& file) {
    // A folder named with a final slash still has the extension of its last name.
    const auto named = file.has_filename() ? file : file.parent_path();
    const auto extension = named.extension().string();
    return extension.empty() ? std::string() : text::lowercased(std::string_view(extension).substr(1));
}

}  // namespace vistagon
