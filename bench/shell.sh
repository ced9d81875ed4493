#!/usr/bin/env bash
# The application's start as a user sees it, on a private X display and in a network namespace of its own (only a
# loopback, so no TV search leaves the machine): launch to the main window mapped and to the socket listening; a
# second launch to its exit and to the first instance's window shown again; a UI-test launch to "scene-ready" for
# the "idle" and "playing" scenes on a simulated TV. Median and 95th percentile of RUNS launches each. Then the
# hand-over of 1, 1,000 and 10,000 file arguments (bench-shell_handover).
# Usage: bench/shell.sh [BUILD_FOLDER] [RUNS]   (default build/bench, configured and built when needed; 10 runs)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"

build=$(readlink -f "${1:-$here/../build/bench}")
runs=${2:-10}
if [[ -z ${VISTAGON_BENCH_NAMESPACE:-} ]]; then
  bench_build "$build" Vistagon vistagon-dev bench-shell_handover
  bench_require Xvfb xdotool unshare ip ffmpeg python3
  exec unshare -n env VISTAGON_BENCH_NAMESPACE=1 "$0" "$build" "$runs"
fi
ip link set lo up

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP PIPE

Xvfb :"$((4000 + RANDOM % 20000))" -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$work/display" \
  2>/dev/null &
pids+=($!)
for _ in $(seq 300); do [[ -s $work/display ]] && break; sleep 0.05; done
export DISPLAY=:$(head -n1 "$work/display")
export QT_QPA_PLATFORM=xcb QT_QUICK_BACKEND=software
export HOME=$work/home XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data \
  XDG_CACHE_HOME=$work/cache
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
chmod 700 "$XDG_RUNTIME_DIR"
socket=$XDG_RUNTIME_DIR/Vistagon/app.norvedal.vistagon.main-window

now() { echo $(($(date +%s%N) / 1000000)); }
window() { xdotool search --onlyvisible --name '^Vistagon$' 2>/dev/null | head -n1; }
# Waits until the command succeeds (30 s at most) and prints the milliseconds since START.
until_ready() {
  local start=$1; shift
  for _ in $(seq 6000); do "$@" && { echo $(($(now) - start)); return 0; }; sleep 0.005; done
  echo "timed out: $*" >&2
  return 1
}
has_window() { [[ -n $(window) ]]; }
no_window() { [[ -z $(window) ]]; }
report() {
  local name=$1; shift
  python3 -c 'import statistics, sys
values = sorted(float(v) for v in sys.argv[2:])
p95 = values[min(len(values) - 1, round(0.95 * (len(values) - 1)))]
print(f"{sys.argv[1]}: median {statistics.median(values):.0f} ms, p95 {p95:.0f} ms ({len(values)} runs)")' "$name" "$@"
}
stop() { kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; }

mapped=() listening=() exited=() shown=()
for _ in $(seq "$runs"); do
  rm -f "$socket"
  start=$(now)
  "$build/bin/Vistagon" 2>>"$work/first.log" &
  first=$!
  listening+=("$(until_ready "$start" test -S "$socket")")
  mapped+=("$(until_ready "$start" has_window)")

  xdotool windowunmap "$(window)"
  until_ready "$(now)" no_window >/dev/null
  start=$(now)
  "$build/bin/Vistagon" 2>>"$work/second.log"
  exited+=($(($(now) - start)))
  shown+=("$(until_ready "$start" has_window)")
  stop "$first"
  until_ready "$(now)" no_window >/dev/null
done
report "launch to the main window mapped" "${mapped[@]}"
report "launch to the socket listening" "${listening[@]}"
report "second launch to its exit" "${exited[@]}"
report "second launch to the first window shown" "${shown[@]}"

# The UI-test copy: the same executable beside bundle keys that name the UI-test bundle.
copy=$work/uitests
mkdir -p "$copy"
ln "$build/bin/Vistagon" "$copy/Vistagon" 2>/dev/null || cp "$build/bin/Vistagon" "$copy/Vistagon"
ln -s "$build/bin/VistagonServer_VistagonServer.bundle" "$copy/VistagonServer_VistagonServer.bundle"
echo '{"CFBundleIdentifier":"app.norvedal.vistagon.uitests"}' >"$copy/Info.json"
library=$work/library
mkdir -p "$library"
ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440 -t 60 \
  -pix_fmt yuv420p -c:v libx264 -c:a aac -shortest "$library/The Quiet Harbor (2021).mp4"
cp "$library/The Quiet Harbor (2021).mp4" "$library/Driftwood Bay S01E03.mp4"
cp "$library/The Quiet Harbor (2021).mp4" "$library/Driftwood Bay S01E04.mp4"
port=$(bench_free_port)
"$build/bin/vistagon-dev" simulate-tv --address 127.0.0.1 --port "$port" --name "Bench" >"$work/tv.out" 2>/dev/null &
pids+=($!)
until_ready "$(now)" grep -q descriptionURL "$work/tv.out" >/dev/null
description=$(python3 -c 'import json, sys; print(json.loads(open(sys.argv[1]).readline())["descriptionURL"])' \
  "$work/tv.out")

for scene in idle playing; do
  ready=()
  for _ in $(seq "$runs"); do
    rm -f "$HOME/scene-ready"
    start=$(now)
    "$copy/Vistagon" --ui-testing -uiTestScene "$scene" -uiTestTelevision "$description" -uiTestLibrary "$library" \
      2>>"$work/uitest.log" &
    app=$!
    ready+=("$(until_ready "$start" test -e "$HOME/scene-ready")")
    stop "$app"
  done
  report "UI-test launch to scene-ready ($scene)" "${ready[@]}"
done

"$build/bench/bench-shell_handover"
