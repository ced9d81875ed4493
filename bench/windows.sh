#!/usr/bin/env bash
# The windows' benchmarks: the main window (bench/windows/main_window.cpp), the television tiles
# (bench/windows/tiles.cpp), Now Playing with the tray (bench/windows/now_playing.cpp), and the library's browser
# sheet and window over 10,000 files (bench/windows/library_window.cpp). Each runs on a private
# Xvfb with software Qt Quick and a private session bus, in a network namespace of its own with only loopback (the
# model's media server listens there; its TVs answer in memory). Their peers run in the same programs: Debian's `qml`
# tool, `find | sort -V`, ffmpegthumbnailer, mpv with mpv-mpris on the same bus, and playerctl.
# Usage: bench/windows.sh [main_window|tiles|now_playing|library_window|all] [BUILD_FOLDER] [benchmark options]
#   (default all and build/bench, configured and built when needed)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"

which=${1:-all}
build=$(realpath "${2:-$here/../build/bench}")
shift 2 || shift $#
programs=(main_window tiles now_playing library_window)
[[ $which == all ]] || programs=("$which")
if [[ -z ${VISTAGON_BENCH_NAMESPACE:-} ]]; then
  bench_build "$build" "${programs[@]/#/bench-}"
  bench_require Xvfb ffmpeg unshare ip find sort /usr/lib/qt6/bin/qml ffmpegthumbnailer dbus-daemon dbus-monitor mpv \
    playerctl
  exec unshare -n env VISTAGON_BENCH_NAMESPACE=1 "$0" "$which" "$build" "$@"
fi
ip link set lo up

work=$(mktemp -d)
bus_pid=
cleanup() {
  kill $bus_pid "${bench_display_pid:-}" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP PIPE
bench_private_display "$work"
dbus-daemon --session --address="unix:path=$work/bus" --nofork --print-address=1 >"$work/bus-address" &
bus_pid=$!
for _ in $(seq 300); do [[ -s $work/bus-address ]] && break; sleep 0.05; done
export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus-address")
export BENCH_MODEL_FOLDER=$work/bench

for program in "${programs[@]}"; do
  "$build/bench/bench-$program" --benchmark_counters_tabular=true "$@"
done
