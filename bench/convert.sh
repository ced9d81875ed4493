#!/usr/bin/env bash
# Makes a 30 s 3840×2160 10-bit HEVC file tagged PQ (BT.2020) with 5.1 DTS audio, runs each kind of conversion the
# serving plan makes (audio only, scaled, scaled and tone mapped, scaled and turned) and HandBrakeCLI's
# "Fast 1080p30" preset on it, and prints the speed as a multiple of real time and the time to the first output byte.
# Usage: bench/convert.sh [BUILD_FOLDER] [SECONDS]   (default build/bench, configured and built when needed, and 30)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"

build=${1:-$here/../build/bench}
seconds=${2:-30}
bench_build "$build" bench-convert_plan
plan_bin="$build/bench/bench-convert_plan"
bench_require ffmpeg HandBrakeCLI /usr/bin/python3

work=$(mktemp -d)
bench_scratch_home "$work"
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM HUP PIPE

source="$work/uhd-hdr.mkv"
echo "making the ${seconds} s 4K 10-bit PQ fixture…" >&2
ffmpeg -nostdin -v error -y \
  -f lavfi -i "testsrc2=size=3840x2160:rate=24:duration=$seconds" \
  -f lavfi -i "sine=frequency=440:duration=$seconds" \
  -map 0:v -map 1:a -c:v libx265 -preset ultrafast -x265-params log-level=error -pix_fmt yuv420p10le \
  -color_primaries bt2020 -colorspace bt2020nc -color_trc smpte2084 \
  -c:a dca -strict -2 -ac 6 "$source"

# Runs a command, reading its standard output (or watching OUTPUT grow when given), and prints
# "<seconds to the first byte> <seconds in all>".
cat >"$work/measure.py" <<'PY'
import os, subprocess, sys, time
output = sys.argv[1]
command = sys.argv[2:]
start = time.monotonic()
first = None
if output == "-":
    child = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    while True:
        block = child.stdout.read1(1 << 16)
        if not block:
            break
        if first is None:
            first = time.monotonic() - start
else:
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while child.poll() is None:
        if first is None and os.path.exists(output) and os.path.getsize(output) > 0:
            first = time.monotonic() - start
        time.sleep(0.01)
status = child.wait()
total = time.monotonic() - start
if status != 0:
    sys.exit(f"{command[0]} failed with status {status}")
print(f"{first if first is not None else float('nan'):.3f} {total:.3f}")
PY

row() {  # name, first-byte seconds, total seconds
  awk -v n="$1" -v f="$2" -v t="$3" -v d="$seconds" \
    'BEGIN { printf "%-22s %10.2fx %12.2f s %10.1f s\n", n, d / t, f, t }'
}

printf '%-22s %11s %14s %12s\n' conversion "real time" "first byte" "total"
for kind in audio scale tonemap rotate; do
  mapfile -t arguments < <("$plan_bin" "$source" "$kind")
  read -r first total < <(/usr/bin/python3 "$work/measure.py" - ffmpeg "${arguments[@]}")
  row "ffmpeg $kind" "$first" "$total"
done
read -r first total < <(/usr/bin/python3 "$work/measure.py" "$work/handbrake.mp4" \
  HandBrakeCLI -i "$source" -o "$work/handbrake.mp4" --preset "Fast 1080p30")
row "HandBrake Fast 1080p30" "$first" "$total"
