#include "VistagonServer/Server/DidlLite.h"

#include "Platform/XmlText.h"

namespace vistagon::server {

namespace {

// The name without its last extension, as the title shows it; a leading dot starts a name, not an extension.
std::string titleOf(const std::filesystem::path& file) {
    auto name = file.filename().string();
    if (name.empty())
        name = file.parent_path().filename().string();
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return name;
}

}  // namespace

std::string didlContainer(const LibraryTree::Folder& folder) {
    return "<container id=\"" + folder.id + "\" parentID=\"" + folder.parentID + "\" restricted=\"1\" childCount=\""
           + std::to_string(folder.folders.size() + folder.movies.size()) + "\"><dc:title>" + xmlEscaped(folder.title)
           + "</dc:title><upnp:class>object.container.storageFolder</upnp:class></container>";
}

std::string didlItem(std::int64_t identifier, const Movie& movie, const ServingPlan& plan, std::string_view url,
                     std::string_view parentID) {
    const auto id = std::to_string(identifier);
    std::string text = "<item id=\"" + id + "\" parentID=\"";
    text += parentID;
    text += "\" restricted=\"1\"><dc:title>" + xmlEscaped(titleOf(movie.file))
            + "</dc:title><upnp:class>object.item.videoItem</upnp:class><res protocolInfo=\"http-get:*:"
            + plan.served.mime + ":" + plan.served.features + "\" size=\"" + std::to_string(plan.served.size) + "\""
            + durationAttribute(plan.served.duration) + ">";
    text += url;
    text += "/video/" + id + "</res>";
    if (plan.hasSubtitles) {
        text += "<sec:CaptionInfoEx sec:type=\"srt\">";
        text += url;
        text += "/subtitle/" + id + xmlEscaped(plan.subtitleQuery) + "</sec:CaptionInfoEx>";
    }
    text += "</item>";
    return text;
}

std::string didlDocument(const std::vector<std::string>& entries) {
    std::string text(didlDocumentStart);
    for (const auto& entry : entries)
        text += entry;
    text += didlDocumentEnd;
    return text;
}

}  // namespace vistagon::server
