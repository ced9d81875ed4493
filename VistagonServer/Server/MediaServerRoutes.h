#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string_view>

#include "Platform/Http/HttpRequest.h"
#include "Platform/Http/HttpRouter.h"

namespace vistagon::server {

/// Everything the media server answers over HTTP, one value per route.
enum class MediaServerRoute {
    deviceDescription,
    icon,
    contentDescription,
    connectionDescription,
    contentControl,
    connectionControl,
    video,
    listenRelay,
    listen,
    subtitle,
    photo,
    slideshow,
    relay,
    castPlaylist,
    castFile,
    castSubtitles,
    castSegment,
    castPreflight,
};

struct MediaServerRouteEntry {
    MediaServerRoute route;
    std::string_view method;
    std::string_view pattern;
};

/// The routes in the order they are registered. Parameter names: "id", "name", "stream", "segment".
inline constexpr std::array<MediaServerRouteEntry, 18> mediaServerRoutes{{
    {MediaServerRoute::deviceDescription, "GET", "/device.xml"},
    {MediaServerRoute::icon, "GET", "/icon/:name"},
    {MediaServerRoute::contentDescription, "GET", "/content.xml"},
    {MediaServerRoute::connectionDescription, "GET", "/connection.xml"},
    {MediaServerRoute::contentControl, "POST", "/content/control"},
    {MediaServerRoute::connectionControl, "POST", "/connection/control"},
    {MediaServerRoute::video, "GET", "/video/:id"},
    {MediaServerRoute::listenRelay, "GET", "/listen/hls/:stream"},
    {MediaServerRoute::listen, "GET", "/listen/:id"},
    {MediaServerRoute::subtitle, "GET", "/subtitle/:id"},
    {MediaServerRoute::photo, "GET", "/photo/:name"},
    {MediaServerRoute::slideshow, "GET", "/slideshow/:stream"},
    {MediaServerRoute::relay, "GET", "/hls/:stream"},
    {MediaServerRoute::castPlaylist, "GET", "/cast/:id/index.m3u8"},
    {MediaServerRoute::castFile, "GET", "/cast/:id/file"},
    {MediaServerRoute::castSubtitles, "GET", "/cast/:id/subtitles.vtt"},
    {MediaServerRoute::castSegment, "GET", "/cast/:id/:segment"},
    {MediaServerRoute::castPreflight, "OPTIONS", "/cast/**"},
}};

/// The handlers the media server has so far; a route without one is answered 501 naming the route (after its
/// video identifier, if it has one, was checked).
using MediaServerHandlers = std::map<MediaServerRoute, HttpHandler>;

/// Registers every route, in table order, on the router before the server starts. POST bodies are collected in
/// memory up to the router's default limit of 16 KiB (413 beyond, before the handler runs).
void registerMediaServerRoutes(HttpRouter& router, const MediaServerHandlers& handlers = {});

/// The "id" parameter as a video identifier: a decimal integer. Anything else throws HttpError(404).
std::int64_t videoIdentifier(const HttpRequest& request);

}  // namespace vistagon::server
