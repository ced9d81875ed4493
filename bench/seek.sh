#!/usr/bin/env bash
# Time to the first byte of a converted stream after a seek: a 10-minute 1080p H.264 video with DTS sound, served by
# our media server (`vistagon-dev serve`) to a TV without DTS, asked for ranges from the middle (and elsewhere) with
# curl, against running the same ffmpeg command line (`vistagon-dev plan --start`) straight into a pipe.
# Usage: bench/seek.sh [BUILD_FOLDER]   (default build/bench, configured and built when needed)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"

build=${1:-$here/../build/bench}
bench_build "$build" vistagon-dev
dev_bin="$build/bin/vistagon-dev"
bench_require curl ffmpeg /usr/bin/python3

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP PIPE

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

# Seconds until the first byte arrives on standard output of a command.
cat >"$work/first-byte.py" <<'PY'
import subprocess, sys, time
start = time.monotonic()
child = subprocess.Popen(sys.argv[1:], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
child.stdout.read(1)
print(f"{time.monotonic() - start:.3f}")
child.kill()
child.wait()
PY

printf '%-10s %12s %16s %16s\n' position "start (s)" "server TTFB (s)" "ffmpeg TTFB (s)"
for fraction in 0.5 0.25 0.75 0.9; do
  first=$(/usr/bin/python3 -c "print(int($size * $fraction))")
  start=$(/usr/bin/python3 -c "print(min(max(0.0, $duration - 10), $first / $size * $duration))")
  served=$(/usr/bin/python3 "$work/first-byte.py" curl -s -r "$first-" "$url")
  # The server's own command line for that start, run with its output into a pipe.
  mapfile -t arguments < <(HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/data" \
    "$dev_bin" plan "$work/library/movie.mkv" --dts 0 --uhd 0 --start "$start" |
    /usr/bin/python3 -c 'import json,sys; print("\n".join(json.load(sys.stdin)["ffmpegArguments"]))')
  direct=$(/usr/bin/python3 "$work/first-byte.py" ffmpeg "${arguments[@]}")
  printf '%-10s %12.1f %16.3f %16.3f\n' "$fraction" "$start" "$served" "$direct"
done
