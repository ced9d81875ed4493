"""A private D-Bus daemon with a stand-in for logind, for tests of sleep locks and the power helper.

Usage: fake_logind.py FOLDER. Starts dbus-daemon on FOLDER/bus, serves org.freedesktop.login1 there, prints the
bus address on one line once it answers, and appends "inhibit WHAT|WHO|WHY|MODE", "released" and "suspend" lines
to FOLDER/events as locks come and go and the machine is put to sleep. Runs until it is ended. Exits with 77 when
dbus-python or GLib is missing.

The machine it pretends to be is read from FOLDER/state.json at every call, so a test can change it at any time:
{"LidClosed": bool, "HandleLidSwitch": text, "InhibitRefused": bool, "sessions": [{"id", "uid", "active", "remote"}],
 "inhibitors": [{"what", "who", "why", "mode", "uid", "pid"}]}. The inhibitors listed there are other programs'
locks; ListInhibitors adds the ones taken through Inhibit while they last.

A test puts the machine to sleep and wakes it with the method EmitPrepareForSleep(b) of the interface
"app.norvedal.vistagon.FakeLogind", which sends logind's PrepareForSleep signal with that value.
"""

import json
import os
import sys

import private_bus

try:
    import dbus
    import dbus.mainloop.glib
    import dbus.service
    from gi.repository import GLib
except ImportError as error:
    print(f"missing: {error}", file=sys.stderr)
    sys.exit(77)


folder = sys.argv[1]
events = os.path.join(folder, "events")
state_file = os.path.join(folder, "state.json")
address = private_bus.start(folder)


def note(line):
    with open(events, "a") as file:
        file.write(line + "\n")


def state():
    try:
        with open(state_file) as file:
            return json.load(file)
    except FileNotFoundError:
        return {}


live_locks = {}  # read end -> (what, who, why, mode, uid, pid)


def released(descriptor, condition):
    note("released")
    live_locks.pop(descriptor, None)
    os.close(descriptor)
    return False


PROPERTIES = "org.freedesktop.DBus.Properties"
SESSION_ROOT = "/org/freedesktop/login1/session"


class Manager(dbus.service.Object):
    @dbus.service.method("org.freedesktop.login1.Manager", in_signature="ssss", out_signature="h",
                         sender_keyword="sender")
    def Inhibit(self, what, who, why, mode, sender=None):
        if state().get("InhibitRefused"):
            raise dbus.exceptions.DBusException("Access denied", name="org.freedesktop.DBus.Error.AccessDenied")
        # Like logind: keep one end, hand out the other; the lock ends when every copy of that one is closed.
        read_end, write_end = os.pipe()
        note(f"inhibit {what}|{who}|{why}|{mode}")
        uid = bus.get_unix_user(sender)
        pid = bus.call_blocking("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                "GetConnectionUnixProcessID", "s", [sender])
        live_locks[read_end] = (what, who, why, mode, uid, pid)
        GLib.io_add_watch(read_end, GLib.IO_HUP | GLib.IO_ERR, released)
        answer = dbus.types.UnixFd(write_end)  # holds its own copy
        os.close(write_end)
        return answer

    @dbus.service.method("org.freedesktop.login1.Manager", in_signature="", out_signature="a(ssssuu)")
    def ListInhibitors(self):
        listed = [(i["what"], i["who"], i["why"], i["mode"], i.get("uid", 0), i.get("pid", 1))
                  for i in state().get("inhibitors", [])]
        return dbus.Array(listed + list(live_locks.values()), signature="(ssssuu)")

    @dbus.service.method("org.freedesktop.login1.Manager", in_signature="b", out_signature="")
    def Suspend(self, interactive):
        note("suspend")

    @dbus.service.method("org.freedesktop.login1.Manager", in_signature="", out_signature="a(susso)")
    def ListSessions(self):
        sessions = [(s["id"], s["uid"], f"user{s['uid']}", "seat0", dbus.ObjectPath(f"{SESSION_ROOT}/{s['id']}"))
                    for s in state().get("sessions", [])]
        return dbus.Array(sessions, signature="(susso)")

    @dbus.service.signal("org.freedesktop.login1.Manager", signature="b")
    def PrepareForSleep(self, start):
        pass

    @dbus.service.method("app.norvedal.vistagon.FakeLogind", in_signature="b", out_signature="")
    def EmitPrepareForSleep(self, start):
        self.PrepareForSleep(start)

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        current = state()
        if name == "LidClosed":
            return dbus.Boolean(current.get("LidClosed", False))
        if name == "HandleLidSwitch":
            return dbus.String(current.get("HandleLidSwitch", "suspend"))
        raise dbus.exceptions.DBusException(f"no property {name}", name="org.freedesktop.DBus.Error.UnknownProperty")


class Sessions(dbus.service.FallbackObject):
    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v", rel_path_keyword="path")
    def Get(self, interface, name, path=None):
        for session in state().get("sessions", []):
            if "/" + session["id"] == path and name in ("Active", "Remote"):
                return dbus.Boolean(session.get(name.lower(), False))
        raise dbus.exceptions.DBusException(f"no session {path}", name="org.freedesktop.login1.NoSuchSession")


dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(address)
name = dbus.service.BusName("org.freedesktop.login1", bus)
manager = Manager(bus, "/org/freedesktop/login1")
sessions = Sessions(bus, SESSION_ROOT)
print(address, flush=True)
GLib.MainLoop().run()
