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

bench_work_folder

bench_private_display "$work"
socket=$XDG_RUNTIME_DIR/Vistagon/app.norvedal.vistagon.main-window

window() { xdotool search --onlyvisible --name '^Vistagon$' 2>/dev/null | head -n1; }
has_window() { [[ -n $(window) ]]; }
no_window() { [[ -z $(window) ]]; }
stop() { kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; }

mapped=() listening=() exited=() shown=()
for _ in $(seq "$runs"); do
  rm -f "$socket"
  start=$(bench_now)
  "$build/bin/Vistagon" 2>>"$work/first.log" &
  first=$!
  listening+=("$(bench_until_ready "$start" test -S "$socket")")
  mapped+=("$(bench_until_ready "$start" has_window)")

  xdotool windowunmap "$(window)"
  bench_until_ready "$(bench_now)" no_window >/dev/null
  start=$(bench_now)
  "$build/bin/Vistagon" 2>>"$work/second.log"
  exited+=($(($(bench_now) - start)))
  shown+=("$(bench_until_ready "$start" has_window)")
  stop "$first"
  bench_until_ready "$(bench_now)" no_window >/dev/null
done
bench_report "launch to the main window mapped" "${mapped[@]}"
bench_report "launch to the socket listening" "${listening[@]}"
bench_report "second launch to its exit" "${exited[@]}"
bench_report "second launch to the first window shown" "${shown[@]}"

# The UI-test copy: the same executable beside bundle keys that name the UI-test bundle.
copy=$work/uitests
bench_uitest_copy "$build" "$copy"
library=$work/library
mkdir -p "$library"
ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440 -t 60 \
  -pix_fmt yuv420p -c:v libx264 -c:a aac -shortest "$library/The Quiet Harbor (2021).mp4"
cp "$library/The Quiet Harbor (2021).mp4" "$library/Driftwood Bay S01E03.mp4"
cp "$library/The Quiet Harbor (2021).mp4" "$library/Driftwood Bay S01E04.mp4"
port=$(bench_free_port)
"$build/bin/vistagon-dev" simulate-tv --address 127.0.0.1 --port "$port" --name "Bench" >"$work/tv.out" 2>/dev/null &
pids+=($!)
bench_until_ready "$(bench_now)" grep -q descriptionURL "$work/tv.out" >/dev/null
description=$(python3 -c 'import json, sys; print(json.loads(open(sys.argv[1]).readline())["descriptionURL"])' \
  "$work/tv.out")

for scene in idle playing; do
  ready=()
  for _ in $(seq "$runs"); do
    rm -f "$HOME/scene-ready"
    start=$(bench_now)
    "$copy/Vistagon" --ui-testing -uiTestScene "$scene" -uiTestTelevision "$description" -uiTestLibrary "$library" \
      2>>"$work/uitest.log" &
    app=$!
    ready+=("$(bench_until_ready "$start" test -e "$HOME/scene-ready")")
    stop "$app"
  done
  bench_report "UI-test launch to scene-ready ($scene)" "${ready[@]}"
done

"$build/bench/bench-shell_handover"
