"""Photo latency of an MCP session against a simulated TV that logs every fetch: from the tools/call of show_photos
to the TV's fetch of the photo, and from the tools/call of slideshow "start" to the TV's fetch of the slideshow
stream (its first frame), beside the tools/call answers themselves.

  mcp_photos.py DEV_BIN PHOTO_FOLDER PHOTO_COUNT COMMAND ARG...

Prints one JSON line of medians and 95th percentiles in milliseconds."""
import json
import queue
import subprocess
import sys
import threading
import time

from mcp_session import Session, summary

dev, folder, count, command = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]

television = subprocess.Popen([dev, "simulate-tv", "--address", "127.0.0.2", "--port", "7676", "--name", "Bench",
                               "--ssdp"], stdout=subprocess.PIPE, text=True)
lines = queue.Queue()


def read_television():
    # One JSON object a line; a fetch is a "record" beginning with "GET ".
    for line in television.stdout:
        record = json.loads(line).get("record", "")
        lines.put((time.perf_counter(), record))


threading.Thread(target=read_television, daemon=True).start()
time.sleep(1)


def drain():
    while not lines.empty():
        lines.get_nowait()


def fetched(started, marker, limit=10):
    """The time of the TV's first fetch of a path holding `marker` after `started`."""
    deadline = time.perf_counter() + limit
    while True:
        at, line = lines.get(timeout=max(0.0, deadline - time.perf_counter()))
        if at >= started and line.startswith("GET ") and marker in line:
            return at


session = Session(command)
found = session.call("list_televisions", {})[1]["televisions"]
if len(found) != 1:
    raise SystemExit(f"expected the one simulated TV, found {found}")
session.call("show_photos", {"path": folder, "start": 1})  # starts the session's server

photo_fetch, photo_answer = [], []
for index in range(60):
    drain()
    started = time.perf_counter()
    photo_answer.append(session.call("show_photos", {"path": folder, "start": index % count + 1})[0])
    photo_fetch.append(fetched(started, "/photo/") - started)

slideshow_fetch, slideshow_answer = [], []
for index in range(20):
    session.call("slideshow", {"action": "pause"})
    session.call("show_photos", {"path": folder, "start": index % count + 1})
    drain()
    started = time.perf_counter()
    slideshow_answer.append(session.call("slideshow", {"action": "start", "interval_seconds": 30})[0])
    slideshow_fetch.append(fetched(started, "/slideshow/") - started)
session.close()
television.terminate()
print(json.dumps({"show_photos": {"to_tv_fetch": summary(photo_fetch), "tools_call_answer": summary(photo_answer)},
                  "slideshow_start": {"to_first_frame_fetch": summary(slideshow_fetch),
                                      "tools_call_answer": summary(slideshow_answer)}}))
