"""An outside UPnP control point (GUPnP through GObject introspection) that drives a renderer.

Usage: gupnp_control_point.py INTERFACE DESCRIPTION_URL MEDIA_URL

Finds the renderer whose description lives at DESCRIPTION_URL, then sends SetAVTransportURI, Play, Seek, Pause,
Stop and GetPositionInfo through its AVTransport service proxy and GetVolume through its RenderingControl proxy.
Prints one JSON object per line: {"step": ..., "result": ...} or {"step": ..., "error": ...}.
"""
import json
import sys

import gi

gi.require_version("GUPnP", "1.6")
from gi.repository import GLib, GObject, GUPnP  # noqa: E402

AV_TRANSPORT = "urn:schemas-upnp-org:service:AVTransport:1"
RENDERING_CONTROL = "urn:schemas-upnp-org:service:RenderingControl:1"


def report(step, **fields):
    print(json.dumps({"step": step, **fields}), flush=True)


def call(proxy, name, arguments, results=()):
    names = [key for key, _ in arguments]
    values = []
    for _, value in arguments:
        holder = GObject.Value(GObject.TYPE_STRING)
        holder.set_string(value)
        values.append(holder)
    action = GUPnP.ServiceProxyAction.new_from_list(name, names, values)
    try:
        proxy.call_action(action, None)
        found = {}
        if results:
            ok, out = action.get_result_list(list(results), [GObject.TYPE_STRING] * len(results))
            found = dict(zip(results, out)) if ok else {}
        report(name, result=found)
    except GLib.Error as error:
        report(name, error=error.message, code=error.code)


def drive(device, media):
    transport = device.get_service(AV_TRANSPORT)
    rendering = device.get_service(RENDERING_CONTROL)
    report("found", name=device.get_friendly_name(), control=transport.get_control_url())
    metadata = (
        '<DIDL-Lite xmlns="urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/" '
        'xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:upnp="urn:schemas-upnp-org:metadata-1-0/upnp/">'
        '<item id="1" parentID="0" restricted="1"><dc:title>Clip</dc:title>'
        "<upnp:class>object.item.videoItem</upnp:class>"
        '<res protocolInfo="http-get:*:video/x-matroska:*" duration="0:10:00">'
        + GLib.markup_escape_text(media)
        + "</res></item></DIDL-Lite>"
    )
    call(transport, "SetAVTransportURI",
         [("InstanceID", "0"), ("CurrentURI", media), ("CurrentURIMetaData", metadata)])
    call(transport, "Play", [("InstanceID", "0"), ("Speed", "1")])
    call(transport, "Seek", [("InstanceID", "0"), ("Unit", "REL_TIME"), ("Target", "0:01:00")])
    call(transport, "GetPositionInfo", [("InstanceID", "0")], ("RelTime", "TrackDuration", "TrackURI"))
    call(transport, "Pause", [("InstanceID", "0")])
    call(transport, "GetTransportInfo", [("InstanceID", "0")], ("CurrentTransportState",))
    call(transport, "Seek", [("InstanceID", "0"), ("Unit", "REL_TIME"), ("Target", "0:20:00")])
    call(transport, "Stop", [("InstanceID", "0")])
    call(transport, "GetTransportInfo", [("InstanceID", "0")], ("CurrentTransportState",))
    call(rendering, "GetVolume", [("InstanceID", "0"), ("Channel", "Master")], ("CurrentVolume",))


def main():
    interface, location, media = sys.argv[1:4]
    context = GUPnP.Context.new(interface, 0)
    control_point = GUPnP.ControlPoint.new(context, "urn:schemas-upnp-org:device:MediaRenderer:1")
    loop = GLib.MainLoop()

    def available(_, device):
        if device.get_location() != location:
            return
        try:
            drive(device, media)
        finally:
            loop.quit()

    def give_up():
        report("timeout", error="no renderer at " + location)
        loop.quit()
        return False

    control_point.connect("device-proxy-available", available)
    control_point.set_active(True)
    GLib.timeout_add_seconds(20, give_up)
    loop.run()


if __name__ == "__main__":
    main()
