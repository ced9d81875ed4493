"""A private session bus with a stand-in for the file manager's org.freedesktop.FileManager1.

Usage: fake_file_manager.py FOLDER. Starts dbus-daemon on FOLDER/bus, serves FileManager1 there, prints the bus
address on one line once it answers, and appends one line "ShowItems URI…" per call to FOLDER/events. Runs until it
is ended.
Exits with 77 when dbus-python or GLib is missing.
"""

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
address = private_bus.start(folder)


class FileManager(dbus.service.Object):
    @dbus.service.method("org.freedesktop.FileManager1", in_signature="ass", out_signature="")
    def ShowItems(self, uris, startup_id):
        with open(os.path.join(folder, "events"), "a") as file:
            file.write(" ".join(["ShowItems", *uris]) + "\n")


dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(address)
name = dbus.service.BusName("org.freedesktop.FileManager1", bus)
manager = FileManager(bus, "/org/freedesktop/FileManager1")
print(address, flush=True)
GLib.MainLoop().run()
