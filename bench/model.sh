#!/usr/bin/env bash
# The television model's benchmark (bench/model.cpp), then what it is measured beside:
#  - "play" to a confirmed start through `vistagon-dev model` and through the MCP play_file tool, same simulated TV
#    (bench/model_play.py);
#  - minidlnad's first scan of the same 1,000- and 10,000-file libraries the model's launch is timed on.
# Everything that speaks on the network runs in a private network namespace; nothing leaves it.
# Usage: bench/model.sh [BUILD_FOLDER]   (default build/bench, configured and built when needed). ROUNDS sets the
# play rounds of each side (default 10).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"

build=$(realpath "${1:-$here/../build/bench}")
bench_build "$build" bench-model Vistagon vistagon-dev
bench_require python3 ffmpeg unshare ip minidlnad

bench_work_folder
export BENCH_MODEL_FOLDER=$work/bench

unshare -n bash -c '
  set -euo pipefail
  ip link set lo up; ip link set lo multicast on; ip route add 239.0.0.0/8 dev lo
  "$1/bench/bench-model" --benchmark_counters_tabular=true
' bench "$build"

mkdir -p "$work/library"
ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x120:rate=5 -t 60 -pix_fmt yuv420p -c:v libx264 \
  "$work/library/Clip.mp4"
unshare -n bash -c '
  set -euo pipefail
  ip link set lo up; ip link set lo multicast on; ip route add 239.0.0.0/8 dev lo
  python3 "$2/model_play.py" "$1/bin/vistagon-dev" "$1/bin/Vistagon" "$3" "$3/Clip.mp4" "$4"
' bench "$build" "$here" "$work/library" "${ROUNDS:-10}"

# minidlnad in the foreground, on a database of its own: from its start to the line that ends its first scan (looked
# for every 20 ms).
minidlna_scan() {
  local library=$1 state=$work/minidlna-$(basename "$1")
  mkdir -p "$state"
  printf 'media_dir=V,%s\ndb_dir=%s\nlog_dir=%s\nport=8201\nnetwork_interface=lo\ninotify=no\n' \
    "$library" "$state" "$state" >"$state/minidlna.conf"
  unshare -n bash -c '
    ip link set lo up; ip link set lo multicast on; ip route add 239.0.0.0/8 dev lo
    start=$(date +%s%N)
    minidlnad -d -f "$1/minidlna.conf" -P "$1/minidlna.pid" >"$1/log" 2>&1 &
    server=$!
    for _ in $(seq 15000); do
      grep -q "Scanning .* finished" "$1/log" && break
      sleep 0.02
    done
    echo "$(basename "$2"): minidlnad first scan $(( ($(date +%s%N) - start) / 1000000 )) ms:" \
      "$(grep -o "Scanning .* finished.*" "$1/log" || echo "no end of the scan in 5 minutes")"
    kill "$server"; wait "$server" || true
  ' scan "$state" "$library"
}
for count in 1000 10000; do
  minidlna_scan "$BENCH_MODEL_FOLDER/library-$count"
done
