#!/usr/bin/env bash
# The television model's background work (bench/model_background.cpp) beside gssdp-discover, find and cp: the first
# TV search, the library reload after a folder change, the watchers while TVs are sampled, a picked video's copy and
# the cache purge, sharing restarted beside minidlnad's first scan of the same folders. Everything runs in a private network namespace (the search multicasts); nothing leaves it.
# Usage: bench/model-background.sh [BUILD_FOLDER] [benchmark options]   (default build/bench, configured and built when needed).
# BENCH_PICK_BYTES sets the size of the picked video (default 2 GiB); the scratch folder needs room for three copies.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"

build=$(realpath "${1:-$here/../build/bench}")
shift || true
bench_build "$build" bench-model_background
bench_require unshare ip gssdp-discover find cp ffmpeg minidlnad

bench_work_folder
export BENCH_MODEL_FOLDER=$work/bench

bench_clip_libraries "$BENCH_MODEL_FOLDER" 1000 10000

VISTAGON_BENCH_OUTER_NETNS=$(stat -L -c %i /proc/self/ns/net) \
  unshare -n "$build/bench/bench-model_background" --benchmark_counters_tabular=true "$@"

# minidlnad's first scan of the same folders, from its start to the end of the scan in its log.
for count in 1000 10000; do
  state=$work/minidlna-$count
  bench_minidlna_state "$state" "$BENCH_MODEL_FOLDER/library-$count"
  unshare -n bash -c '
    ip link set lo up; ip link set lo multicast on; ip route add 239.0.0.0/8 dev lo
    start=$(date +%s.%N)
    minidlnad -d -f "$1/minidlna.conf" -P "$1/minidlna.pid" >"$1/log" 2>&1 &
    server=$!
    for _ in $(seq 150000); do grep -q "Scanning .* finished" "$1/log" && break; sleep 0.002; done
    end=$(date +%s.%N)
    kill "$server"; wait "$server" || true
    if grep -q "Scanning .* finished" "$1/log"; then
      printf "minidlnad first scan of %s files: %.0f ms\n" "$2" "$(echo "($end - $start) * 1000" | bc -l)"
    else
      echo "minidlnad: no end of its scan of $2 files in 5 minutes"
    fi
  ' scan "$state" "$count"
done
