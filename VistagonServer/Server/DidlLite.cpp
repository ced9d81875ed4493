/*
 * Writes folders and videos as XML text, one complete element per call, which didlDocument then
 * wraps in a fixed start and end. The elements use the dc, upnp and sec prefixes declared only in
 * that start, so they cannot stand alone as XML. Titles and the subtitle query are escaped here;
 * ids, URL, MIME type and features are inserted as they come and must already suit XML.
 */
#include "VistagonServer/Server/DidlLite.h"

#include "Platform/XmlText.h"

namespace vistagon::server {

namespace {

// The name without its last extension, as the title shows it; a leading dot starts a name, not an extension.
std::string titleOf(const std::filesystem::path& file) {
    auto name = file.filename().string();
    // A path ending in a slash has an empty filename: "/media/Film/" takes "Film" from its parent
    // path.
    if (name.empty())
        name = file.parent_path().filename().string();
    // Only the last dot counts: "a.b.mkv" becomes "a.b", while ".hidden" has its dot at 0 and
    // stays whole.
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
    // Appended piece by piece into one buffer: a Browse page writes one item per video.
    const auto id = std::to_string(identifier);
    const auto title = xmlEscaped(titleOf(movie.file));
    const auto duration = durationAttribute(plan.served.duration);
    std::string text;
    // The URL counts twice, for the video and its captions. This is only an estimate; a longer
    // text still grows the buffer.
    text.reserve(320 + title.size() + 2 * url.size() + parentID.size() + plan.served.mime.size()
                 + plan.served.features.size() + duration.size());
    text += "<item id=\"";
    text += id;
    text += "\" parentID=\"";
    text += parentID;
    text += "\" restricted=\"1\"><dc:title>";
    text += title;
    text += "</dc:title><upnp:class>object.item.videoItem</upnp:class><res protocolInfo=\"http-get:*:";
    text += plan.served.mime;
    text += ':';
    text += plan.served.features;
    text += "\" size=\"";
    text += std::to_string(plan.served.size);
    text += '"';
    // Follows the closing quote directly, so a non-empty value must bring its own leading space
    // and attribute name.
    text += duration;
    text += '>';
    text += url;
    text += "/video/";
    text += id;
    text += "</res>";
    if (plan.hasSubtitles) {
        text += "<sec:CaptionInfoEx sec:type=\"srt\">";
        text += url;
        text += "/subtitle/";
        text += id;
        text += xmlEscaped(plan.subtitleQuery);
        text += "</sec:CaptionInfoEx>";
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
