#!/usr/bin/env bash
# Time to the first byte of a converted stream after a seek: a 10-minute 1080p H.264 video with DTS sound, served by
# our media server (`vistagon-dev serve`) to a TV without DTS, asked for ranges from the middle (and elsewhere),
# against running the same ffmpeg command line (`vistagon-dev plan --start`) straight into a pipe.
# Usage: [BENCH_ROUNDS=7] taskset -c 6,7 bench/seek.sh [BUILD_FOLDER]   (default build/bench, built when needed)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"

build=${1:-$here/../build/bench}
bench_build "$build" vistagon-dev
dev_bin="$build/bin/vistagon-dev"
bench_require curl ffmpeg /usr/bin/python3

bench_work_folder

mkdir -p "$work/library" "$work/home"
echo "making the 10-minute fixture…" >&2
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=25:duration=600" \
  -f lavfi -i "sine=frequency=440:duration=600" -map 0:v -map 1:a \
  -c:v libx264 -preset ultrafast -b:v 8M -g 50 -pix_fmt yuv420p -c:a dca -strict -2 -ac 2 -ar 48000 \
  "$work/library/movie.mkv"

# The server sees a TV it does not know: DTS counts as unplayable unless the user said otherwise, so it converts.
port=$(bench_free_port)
HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/data" \
  "$dev_bin" serve "$work/library" --address 127.0.0.1 --port "$port" >"$work/serve.log" 2>&1 &
pids+=($!)
url="http://127.0.0.1:$port/video/1"
bench_wait_for "$url" || { cat "$work/serve.log" >&2; exit 1; }

size=$(curl -sI "$url" | awk 'tolower($1) == "content-length:" { print $2 + 0 }')
plan=$(HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/data" \
  "$dev_bin" plan "$work/library/movie.mkv" --dts 0 --uhd 0)
duration=$(/usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["served"]["duration"])' <<<"$plan")

# Seconds until the first byte of a body: `http PORT PATH FIRST` asks our server for a range over a socket of this
# process, so no client program's start is counted (a TV keeps its player running); `run COMMAND…` starts the command
# and reads its standard output. Both clocks start after Python itself has started.
cat >"$work/first-byte.py" <<'PY'
import socket, subprocess, sys, time

def http(port, path, first):
    start = time.monotonic()
    with socket.create_connection(("127.0.0.1", int(port))) as connection:
        connection.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes={first}-\r\n"
                           "Connection: close\r\n\r\n".encode())
        received = b""
        while True:
            chunk = connection.recv(65536)
            if not chunk:
                sys.exit("the server closed the connection before the body")
            received += chunk
            head, separator, body = received.partition(b"\r\n\r\n")
            if separator and not head.startswith(b"HTTP/1.1 206"):
                sys.exit(head.decode(errors="replace"))
            if body:
                return time.monotonic() - start

def run(command):
    start = time.monotonic()
    child = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    child.stdout.read(1)
    elapsed = time.monotonic() - start
    child.kill()
    child.wait()
    return elapsed

seconds = http(*sys.argv[2:5]) if sys.argv[1] == "http" else run(sys.argv[2:])
print(f"{seconds:.4f}")
PY

median() { /usr/bin/python3 -c 'import statistics,sys; print(f"{statistics.median(map(float, sys.argv[1:])):.3f}")' "$@"; }

# Each position is asked BENCH_ROUNDS times, the server and the plain command taking turns; medians are shown. The
# column "via curl" asks the server through a curl started per request, whose own start (about 9 ms) is in it. Run the
# script under `taskset -c A,B` to pin both sides (and the fixture's encoding) to the same cores.
rounds=${BENCH_ROUNDS:-7}
all_served=()
all_curled=()
all_direct=()
# position, start, server, via curl, ffmpeg; the ratio is server ÷ ffmpeg.
row() {
  printf '%-10s %10s %16s %10s %16s %6.2f\n' "$@" "$(/usr/bin/python3 -c "print($3 / $5)")"
}
printf '%-10s %10s %16s %10s %16s %6s\n' position "start (s)" "server TTFB (s)" "via curl" "ffmpeg TTFB (s)" ratio
for fraction in 0.5 0.25 0.75 0.9; do
  first=$(/usr/bin/python3 -c "print(int($size * $fraction))")
  start=$(/usr/bin/python3 -c "print(min(max(0.0, $duration - 10), $first / $size * $duration))")
  # The server's own command line for that start, run with its output into a pipe.
  mapfile -t arguments < <(HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/data" \
    "$dev_bin" plan "$work/library/movie.mkv" --dts 0 --uhd 0 --start "$start" |
    /usr/bin/python3 -c 'import json,sys; print("\n".join(json.load(sys.stdin)["ffmpegArguments"]))')
  served=()
  curled=()
  direct=()
  for _ in $(seq "$rounds"); do
    served+=("$(/usr/bin/python3 "$work/first-byte.py" http "$port" /video/1 "$first")")
    curled+=("$(/usr/bin/python3 "$work/first-byte.py" run curl -s -r "$first-" "$url")")
    direct+=("$(/usr/bin/python3 "$work/first-byte.py" run ffmpeg "${arguments[@]}")")
  done
  all_served+=("${served[@]}")
  all_curled+=("${curled[@]}")
  all_direct+=("${direct[@]}")
  row "$fraction" "$(printf '%.1f' "$start")" "$(median "${served[@]}")" "$(median "${curled[@]}")" \
    "$(median "${direct[@]}")"
done
row all "" "$(median "${all_served[@]}")" "$(median "${all_curled[@]}")" "$(median "${all_direct[@]}")"
