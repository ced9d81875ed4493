/*
 * Maps the report enums to their names by explicit cases, so reordering the enumerators changes no
 * name. The views point to string literals and stay valid for the whole run.
 */
#include "Vistagon/Core/ModelReports.h"

namespace vistagon {

std::string_view rawValue(PlaybackKind kind) {
    switch (kind) {
    case PlaybackKind::video: return "video";
    case PlaybackKind::photo: return "photo";
    case PlaybackKind::stream: return "stream";
    }
    // Reached only by a value that matches no enumerator, such as one cast from an integer; it
    // keeps the function from ending without a result.
    return "video";
}

std::string_view rawValue(ModelFeature feature) {
    switch (feature) {
    case ModelFeature::seek: return "seek";
    case ModelFeature::skip: return "skip";
    case ModelFeature::tracks: return "tracks";
    case ModelFeature::subtitleDelay: return "subtitleDelay";
    case ModelFeature::volume: return "volume";
    case ModelFeature::slideshow: return "slideshow";
    case ModelFeature::photosLibrary: return "photosLibrary";
    case ModelFeature::startOver: return "startOver";
    case ModelFeature::dragAndDrop: return "dragAndDrop";
    case ModelFeature::library: return "library";
    case ModelFeature::libraryFolder: return "libraryFolder";
    case ModelFeature::upNext: return "upNext";
    case ModelFeature::listenOnMac: return "listenOnMac";
    case ModelFeature::listeningDelay: return "listeningDelay";
    case ModelFeature::sleepTimer: return "sleepTimer";
    case ModelFeature::phonePaired: return "phonePaired";
    }
    // The same fallback: an unmatched value reads as "seek".
    return "seek";
}

}  // namespace vistagon
