"""A private D-Bus daemon for the fakes that stand in for system services: it listens on FOLDER/bus, allows
everything, and lives as long as the fake's process group. With a services folder it starts the programs that the
.service files there name when a caller asks for their bus names, as a session bus does."""

import os
import subprocess

CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <listen>unix:path={socket}</listen>{services}
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
"""


def start(folder, services=None):
    """Starts the daemon; its address once it listens."""
    config = os.path.join(folder, "bus.conf")
    service_folder = f"\n  <type>session</type>\n  <servicedir>{services}</servicedir>" if services else ""
    with open(config, "w") as file:
        file.write(CONFIG.format(socket=os.path.join(folder, "bus"), services=service_folder))
    daemon = subprocess.Popen(["dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"],
                              stdout=subprocess.PIPE, text=True)
    return daemon.stdout.readline().strip()
