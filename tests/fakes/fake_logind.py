"""A private D-Bus daemon with a stand-in for logind's Inhibit call, for tests of the sleep lock.

Usage: fake_logind.py FOLDER. Starts dbus-daemon on FOLDER/bus, serves org.freedesktop.login1 there, prints the
bus address on one line once it answers, and appends "inhibit WHAT|WHO|WHY|MODE" and "released" lines to
FOLDER/events as locks come and go. Runs until it is ended. Exits with 77 when dbus-python or GLib is missing.
"""

import os
import subprocess
import sys

try:
    import dbus
    import dbus.mainloop.glib
    import dbus.service
    from gi.repository import GLib
except ImportError as error:
    print(f"missing: {error}", file=sys.stderr)
    sys.exit(77)

CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
"""

folder = sys.argv[1]
events = os.path.join(folder, "events")
config = os.path.join(folder, "bus.conf")
with open(config, "w") as file:
    file.write(CONFIG.format(socket=os.path.join(folder, "bus")))

daemon = subprocess.Popen(["dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"],
                          stdout=subprocess.PIPE, text=True)
address = daemon.stdout.readline().strip()


def note(line):
    with open(events, "a") as file:
        file.write(line + "\n")


def released(descriptor, condition):
    note("released")
    os.close(descriptor)
    return False


class Manager(dbus.service.Object):
    @dbus.service.method("org.freedesktop.login1.Manager", in_signature="ssss", out_signature="h")
    def Inhibit(self, what, who, why, mode):
        # Like logind: keep one end, hand out the other; the lock ends when every copy of that one is closed.
        read_end, write_end = os.pipe()
        note(f"inhibit {what}|{who}|{why}|{mode}")
        GLib.io_add_watch(read_end, GLib.IO_HUP | GLib.IO_ERR, released)
        answer = dbus.types.UnixFd(write_end)  # holds its own copy
        os.close(write_end)
        return answer


dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(address)
name = dbus.service.BusName("org.freedesktop.login1", bus)
manager = Manager(bus, "/org/freedesktop/login1")
print(address, flush=True)
GLib.MainLoop().run()
