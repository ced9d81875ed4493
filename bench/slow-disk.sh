#!/usr/bin/env bash
# Serving beside a slow disk: the latency of GET /device.xml and of a 64 KiB range of a video already being served,
# first alone, then while a cold Browse of 1,000 videos on a slow disk runs (a FUSE mirror whose every read sleeps,
# bench/slow-disk.py). `vistagon-dev serve` runs the server on one thread, so any probing the Browse did on that
# thread would show in the second column. Goal: both columns agree within noise.
# Usage: bench/slow-disk.sh [BUILD_FOLDER] [READ_DELAY]   (default build/bench, configured and built when needed,
# and 0.005 s before every read of the slow disk)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"

build=$(realpath "${1:-$here/../build/bench}")
delay=${2:-0.005}
bench_build "$build" vistagon-dev
tool="$build/bin/vistagon-dev"
bench_require unshare ffmpeg curl /usr/bin/python3
/usr/bin/python3 -c 'import fuse' 2>/dev/null || { echo "missing python3-fuse (scripts/install-dependencies)" >&2; exit 1; }
[[ -c /dev/fuse ]] || { echo "no /dev/fuse on this machine" >&2; exit 1; }

# The FUSE mount lives in a mount namespace of its own, so nothing of it outlives the benchmark.
if [[ ${VISTAGON_BENCH_INSIDE:-} != 1 ]]; then
  exec env VISTAGON_BENCH_INSIDE=1 unshare -m --propagation private "$0" "$build" "$delay"
fi

work=$(mktemp -d)
bench_scratch_home "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  umount "$work/media/Slow" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP PIPE

# 1,000 tiny clips behind the slow disk, and one longer video on the ordinary one.
mkdir -p "$work/source" "$work/media/Fast" "$work/media/Slow" "$work/home"
ffmpeg -nostdin -y -v error -f lavfi -i testsrc=size=64x48:rate=5 -f lavfi -i sine=frequency=440 -t 1 \
  -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest "$work/clip.mp4"
for index in $(seq -w 1 1000); do cp "$work/clip.mp4" "$work/source/Clip $index.mp4"; done
ffmpeg -nostdin -y -v error -f lavfi -i testsrc=size=640x360:rate=25 -f lavfi -i sine=frequency=440 -t 60 \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest "$work/media/Fast/Open.mp4"
/usr/bin/python3 "$here/slow-disk.py" "$work/media/Slow" -f -o "source=$work/source,delay=$delay" &
pids+=($!)
for _ in $(seq 100); do [[ -e "$work/media/Slow/Clip 1000.mp4" ]] && break; sleep 0.1; done
[[ -e "$work/media/Slow/Clip 1000.mp4" ]] || { echo "the slow disk did not mount" >&2; exit 1; }

port=$(bench_free_port)
base="http://127.0.0.1:$port"
HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_CACHE_HOME="$work/home/cache" \
  XDG_DATA_HOME="$work/home/data" "$tool" serve "$work/media" --address 127.0.0.1 --port "$port" \
  >"$work/catalogue.json" 2>"$work/server.log" &
pids+=($!)
bench_wait_for "$base/device.xml"
open_id=$(/usr/bin/python3 -c '
import json, sys
for movie in json.load(open(sys.argv[1]))["movies"]:
    if movie["path"] == "Fast/Open.mp4": print(movie["id"])' "$work/catalogue.json")
# The video is planned once and served: from now on it is an open video of a TV.
curl -sfo /dev/null -r 0-65535 "$base/video/$open_id"

/usr/bin/python3 - "$base" "$open_id" "$work" <<'PY'
import html, http.client, re, statistics, subprocess, sys, threading, time, urllib.parse

base, video, work = sys.argv[1], sys.argv[2], sys.argv[3]
address = urllib.parse.urlsplit(base)

def browse(object_id):
    body = ('<?xml version="1.0" encoding="utf-8"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body><u:Browse '
            'xmlns:u="urn:schemas-upnp-org:service:ContentDirectory:1"><ObjectID>%s</ObjectID><BrowseFlag>'
            'BrowseDirectChildren</BrowseFlag><Filter>*</Filter><StartingIndex>0</StartingIndex><RequestedCount>0'
            '</RequestedCount><SortCriteria></SortCriteria></u:Browse></s:Body></s:Envelope>' % object_id)
    connection = http.client.HTTPConnection(address.hostname, address.port, timeout=600)
    connection.request("POST", "/content/control", body, {
        "Content-Type": 'text/xml; charset="utf-8"',
        "SOAPAction": '"urn:schemas-upnp-org:service:ContentDirectory:1#Browse"'})
    response = connection.getresponse()
    text = response.read().decode()
    connection.close()
    assert response.status == 200, text
    return html.unescape(re.search(r"<Result>(.*)</Result>", text, re.S).group(1)), text

def sample(path, headers):
    # A new connection each time, as a TV opens one: the server's loop accepts, reads and answers it.
    start = time.perf_counter()
    connection = http.client.HTTPConnection(address.hostname, address.port, timeout=60)
    connection.request("GET", path, headers=headers)
    response = connection.getresponse()
    response.read()
    connection.close()
    assert response.status in (200, 206), response.status
    return (time.perf_counter() - start) * 1000

def measure(until, limit):
    device, ranges = [], []
    while len(device) < limit and not until():
        device.append(sample("/device.xml", {}))
        ranges.append(sample("/video/" + video, {"Range": "bytes=1000000-1065535"}))
        time.sleep(0.01)
    return device, ranges

def summary(values):
    values = sorted(values)
    def at(share): return values[min(len(values) - 1, int(share * len(values)))]
    return "%6.2f %6.2f %6.2f %7.2f" % (statistics.median(values), at(0.9), at(0.99), values[-1])

result, _ = browse("0")
slow = next(match.group(1) for match in re.finditer(r'<container id="([^"]*)"[^>]*>.*?<dc:title>([^<]*)</dc:title>',
                                                   result, re.S) if html.unescape(match.group(2)) == "Slow")

# While the cold Browse runs; then alone, as many samples.
finished = threading.Event()
outcome = {}
def cold_browse():
    start = time.perf_counter()
    _, text = browse(slow)
    outcome["seconds"] = time.perf_counter() - start
    outcome["returned"] = re.search(r"<NumberReturned>(\d+)</NumberReturned>", text).group(1)
    finished.set()
browsing = threading.Thread(target=cold_browse)
browsing.start()
time.sleep(0.2)
during = measure(finished.is_set, 100000)
browsing.join()
assert outcome["returned"] == "1000", outcome
alone = measure(lambda: False, len(during[0]))

print("cold Browse of 1,000 videos on the slow disk: %.1f s; %d samples of each request during it and alone"
      % (outcome["seconds"], len(during[0])))
print("%-28s %-29s  %-29s" % ("latency in ms", "alone: median p90 p99 max", "during Browse: median p90 p99 max"))
print("%-28s %-29s  %-29s" % ("GET /device.xml", summary(alone[0]), summary(during[0])))
print("%-28s %-29s  %-29s" % ("GET /video range (64 KiB)", summary(alone[1]), summary(during[1])))
PY
