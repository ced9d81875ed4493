#!/usr/bin/python3
"""A UPnP control point built on GUPnP: finds the media server with the given UDN by SSDP on one interface, browses
the root, the folder with the given title and the video with the given title in it, reads the DIDL-Lite with
GUPnP-AV's parser and fetches the first bytes of the video's resource with a Range header.

Usage: gupnp-browse.py INTERFACE UDN FOLDER-TITLE VIDEO-TITLE
Prints one JSON object of what it saw; exits 0 when every step worked, 1 otherwise (with the reason on stderr)."""

import json
import sys
import urllib.request
import warnings

import gi

gi.require_version("GLib", "2.0")
gi.require_version("GObject", "2.0")
gi.require_version("GUPnP", "1.6")
gi.require_version("GUPnPAV", "1.0")
from gi.repository import GLib, GObject, GUPnP, GUPnPAV  # noqa: E402

CONTENT_DIRECTORY = "urn:schemas-upnp-org:service:ContentDirectory:1"


def fail(reason):
    print(reason, file=sys.stderr)
    sys.exit(1)


def find_device(interface, udn, seconds=20):
    # The interface-name constructor is the one that takes an interface as the tests name it.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        context = GUPnP.Context.new(interface, 0)
    control_point = GUPnP.ControlPoint.new(context, "urn:schemas-upnp-org:device:MediaServer:1")
    loop = GLib.MainLoop()
    found = {}

    def available(_, proxy):
        if proxy.get_udn() == udn:
            found["device"] = proxy
            loop.quit()

    control_point.connect("device-proxy-available", available)
    control_point.set_active(True)
    GLib.timeout_add_seconds(seconds, loop.quit)
    loop.run()
    if "device" not in found:
        fail(f"no media server {udn} answered on {interface}")
    # The proxy must outlive the control point's reference to it.
    return found["device"], control_point, context


def value(gtype, content):
    holder = GObject.Value(gtype)
    holder.set_value(content)
    return holder


def browse(service, object_id, flag):
    names = ["ObjectID", "BrowseFlag", "Filter", "StartingIndex", "RequestedCount", "SortCriteria"]
    values = [value(GObject.TYPE_STRING, object_id), value(GObject.TYPE_STRING, flag),
              value(GObject.TYPE_STRING, "*"), value(GObject.TYPE_UINT, 0), value(GObject.TYPE_UINT, 0),
              value(GObject.TYPE_STRING, "")]
    action = GUPnP.ServiceProxyAction.new_from_list("Browse", names, values)
    service.call_action(action, None)
    ok, results = action.get_result_list(["Result", "NumberReturned", "TotalMatches"],
                                         [GObject.TYPE_STRING, GObject.TYPE_UINT, GObject.TYPE_UINT])
    if not ok:
        fail(f"Browse of {object_id} failed")
    didl, returned, total = results
    objects = []
    parser = GUPnPAV.DIDLLiteParser()
    parser.connect("object-available", lambda _, entry: objects.append(entry))
    parser.parse_didl(didl)
    return {"didl": didl, "returned": returned, "total": total, "objects": objects}


def described(entry):
    text = {"id": entry.get_id(), "parentID": entry.get_parent_id(), "title": entry.get_title(),
            "class": entry.get_upnp_class()}
    if isinstance(entry, GUPnPAV.DIDLLiteContainer):
        text["childCount"] = entry.get_child_count()
    for resource in entry.get_resources():
        info = resource.get_protocol_info()
        text.setdefault("resources", []).append({"uri": resource.get_uri(), "size": resource.get_size64(),
                                                 "mime": info.get_mime_type(), "protocol": info.get_protocol()})
    return text


def named(page, title):
    for entry in page["objects"]:
        if entry.get_title() == title:
            return entry
    fail(f"nothing titled {title!r} in {page['didl']}")


def main():
    if len(sys.argv) != 5:
        fail(__doc__)
    interface, udn, folder_title, video_title = sys.argv[1:]
    device, _control_point, _context = find_device(interface, udn)
    service = device.get_service(CONTENT_DIRECTORY)
    if service is None:
        fail("the device lists no ContentDirectory")

    root = browse(service, "0", "BrowseMetadata")
    top = browse(service, "0", "BrowseDirectChildren")
    folder = named(top, folder_title)
    inside = browse(service, folder.get_id(), "BrowseDirectChildren")
    video = named(inside, video_title)
    item = browse(service, video.get_id(), "BrowseMetadata")

    uri = video.get_resources()[0].get_uri()
    request = urllib.request.Request(uri, headers={"Range": "bytes=0-3"})
    with urllib.request.urlopen(request, timeout=20) as response:
        fetched = {"status": response.status, "contentRange": response.headers.get("Content-Range"),
                   "body": response.read().hex()}

    print(json.dumps({
        "device": {"udn": device.get_udn(), "friendlyName": device.get_friendly_name()},
        "root": [described(entry) for entry in root["objects"]],
        "top": {"returned": top["returned"], "total": top["total"],
                "entries": [described(entry) for entry in top["objects"]]},
        "folder": {"returned": inside["returned"], "total": inside["total"],
                   "entries": [described(entry) for entry in inside["objects"]]},
        "item": [described(entry) for entry in item["objects"]],
        "fetched": fetched,
    }, sort_keys=True))


if __name__ == "__main__":
    main()
