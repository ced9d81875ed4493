"""A private session bus with a stand-in for the application's intents and for the desktop's notification server,
for the tests of the command line's intents.

Usage: fake_intents.py FOLDER [--started-on-demand | --no-application] [--markup]. Starts dbus-daemon on FOLDER/bus with the service
folder FOLDER/services, serves org.freedesktop.Notifications there (reading body markup with --markup) and prints
the bus address on one line once it answers. It serves app.norvedal.vistagon itself, or with --started-on-demand
writes a .service file that has the bus start this script as "fake_intents.py FOLDER --activated" on the first call,
or with --no-application leaves the name to nobody.
Every call is appended to FOLDER/events as "Member arg…" (a notification as "Notify SUMMARY|BODY|DESKTOP-ENTRY").
Runs until it is ended. Exits with 77 when dbus-python or GLib is missing.

What the stand-in answers (sentences as the application's, so the command line's handling shows):
- PlayVideo(id): a relative or empty id fails ("That video is not in the Vistagon library."); an id ending in
  "slow.mkv" answers after 2 s; one ending in "quit.mkv" ends this process without an answer; any other answers
  "Playing NAME on Living Room." with the id's last component.
- ContinueWatching: "" (an empty dialog). PlayNextEpisode: fails "Nothing is playing from Vistagon.".
  PauseOrResume: "Paused <b>Show</b> & Co." StopTV: cancelled. SetTVVolume(i): "Living Room volume is I.".
  SetSleepTimer(s): "Sleep timer is off." for "off", else "Sleep timer CHOICE.".
- SuggestedVideos, FindVideos(s): videos whose title names the call. ChooseVideo: the id in FOLDER/chosen, or
  "" (nothing chosen) when that file is missing.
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

INTENTS = "app.norvedal.vistagon.Intents"
folder = sys.argv[1]
options = sys.argv[2:]


def note(*words):
    with open(os.path.join(folder, "events"), "a") as file:
        file.write(" ".join(str(word) for word in words) + "\n")


class Failure(dbus.DBusException):
    _dbus_error_name = INTENTS + ".Failure"


class Cancelled(dbus.DBusException):
    _dbus_error_name = INTENTS + ".Cancelled"


class Intents(dbus.service.Object):
    @dbus.service.method(INTENTS, in_signature="s", out_signature="s", async_callbacks=("reply", "error"))
    def PlayVideo(self, identifier, reply, error):
        note("PlayVideo", identifier)
        if not identifier.startswith("/") and not identifier.startswith("file:///"):
            error(Failure("That video is not in the Vistagon library."))
        elif identifier.endswith("quit.mkv"):
            os._exit(0)
        else:
            sentence = f"Playing {identifier.rsplit('/', 1)[-1]} on Living Room."
            if identifier.endswith("slow.mkv"):
                GLib.timeout_add(2000, lambda: reply(sentence) and False)
            else:
                reply(sentence)

    @dbus.service.method(INTENTS, in_signature="", out_signature="s")
    def ContinueWatching(self):
        note("ContinueWatching")
        return ""

    @dbus.service.method(INTENTS, in_signature="", out_signature="s")
    def PlayNextEpisode(self):
        note("PlayNextEpisode")
        raise Failure("Nothing is playing from Vistagon.")

    @dbus.service.method(INTENTS, in_signature="", out_signature="s")
    def PauseOrResume(self):
        note("PauseOrResume")
        return "Paused <b>Show</b> & Co."

    @dbus.service.method(INTENTS, in_signature="", out_signature="s")
    def StopTV(self):
        note("StopTV")
        raise Cancelled("The intent was cancelled.")

    @dbus.service.method(INTENTS, in_signature="i", out_signature="s")
    def SetTVVolume(self, level):
        note("SetTVVolume", level)
        return f"Living Room volume is {level}."

    @dbus.service.method(INTENTS, in_signature="s", out_signature="s")
    def SetSleepTimer(self, choice):
        note("SetSleepTimer", choice)
        return "Sleep timer is off." if choice == "off" else f"Sleep timer {choice}."

    @dbus.service.method(INTENTS, in_signature="", out_signature="a(sss)")
    def SuggestedVideos(self):
        note("SuggestedVideos")
        return [("/lib/Show/Show.S01E02.mkv", "Show S01E02", "Show"), ("file:///lib/Caf%E9.mkv", "Caf\ufffd", "")]

    @dbus.service.method(INTENTS, in_signature="s", out_signature="a(sss)")
    def FindVideos(self, text):
        note("FindVideos", text)
        return [("/lib/Found.mkv", f"Found {len(text)}", "")]

    @dbus.service.method(INTENTS, in_signature="", out_signature="s")
    def ChooseVideo(self):
        note("ChooseVideo")
        try:
            with open(os.path.join(folder, "chosen")) as file:
                return file.read()
        except FileNotFoundError:
            # As the application answers a chooser that was cancelled or closed.
            return ""


class Notifications(dbus.service.Object):
    @dbus.service.method("org.freedesktop.Notifications", in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["body", "body-markup"] if "--markup" in options else ["body"]

    @dbus.service.method("org.freedesktop.Notifications", in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, application, replaces, icon, summary, body, actions, hints, timeout):
        note("Notify", f"{summary}|{body}|{hints.get('desktop-entry', '')}")
        return 1


dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
if "--activated" in options:
    bus = dbus.bus.BusConnection(os.environ["DBUS_STARTER_ADDRESS"])
    name = dbus.service.BusName("app.norvedal.vistagon", bus)
    intents = Intents(bus, "/app/norvedal/vistagon/Intents")
    note("started")
    GLib.MainLoop().run()
    sys.exit(0)

services = os.path.join(folder, "services")
os.makedirs(services, exist_ok=True)
address = private_bus.start(folder, services)
bus = dbus.bus.BusConnection(address)
notifications_name = dbus.service.BusName("org.freedesktop.Notifications", bus)
notifications = Notifications(bus, "/org/freedesktop/Notifications")
if "--started-on-demand" in options:
    with open(os.path.join(services, "app.norvedal.vistagon.service"), "w") as file:
        file.write("[D-BUS Service]\nName=app.norvedal.vistagon\n"
                   f"Exec=/usr/bin/python3 {os.path.abspath(__file__)} {folder} --activated\n")
elif "--no-application" not in options:
    name = dbus.service.BusName("app.norvedal.vistagon", bus)
    intents = Intents(bus, "/app/norvedal/vistagon/Intents")
print(address, flush=True)
GLib.MainLoop().run()
