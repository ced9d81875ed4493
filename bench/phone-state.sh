#!/usr/bin/env bash
# What a connected phone costs the main executor (bench/phone_state.cpp): the state with 1, 10 and 50 TVs and an Up
# Next queue of 0 or 1,000 files, and the library answer for 1,000 and 10,000 files. Then the file-system calls one
# state makes, counted by strace between two marks the benchmark leaves around it.
# Runs in a network namespace of its own: the model's media server listens on port 8200.
# Usage: bench/phone-state.sh [BUILD_FOLDER] [benchmark options]   (default build/bench, configured and built when needed)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"

build=$(realpath "${1:-$here/../build/bench}")
shift || true
bench_build "$build" bench-phone_state
bench_require unshare ip strace python3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache
export BENCH_MODEL_FOLDER=$work/bench

unshare -n bash -c '
  set -euo pipefail
  ip link set lo up
  "$1/bench/bench-phone_state" --benchmark_counters_tabular=true "${@:2}"
  # The file-system calls of one state with 1 and 50 TVs, with 0 and 1,000 queued files: those strace sees between
  # the marks the benchmark leaves around the first state of each.
  ASAN_OPTIONS=detect_leaks=0 strace -f -e trace=%file -o "$BENCH_MODEL_FOLDER/strace" "$1/bench/bench-phone_state" \
    --benchmark_filter="BM_RemoteState/(1|50)/" >/dev/null
' bench "$build" "$@"
# Only the main executor's thread: the one that left the marks.
python3 - "$BENCH_MODEL_FOLDER/strace" <<'PY'
import sys
lines = open(sys.argv[1]).read().splitlines()
for run in ("1-0", "1-1000", "50-0", "50-1000"):
    begin, end = f"vistagon-bench-state-{run}-begin", f"vistagon-bench-state-{run}-end"
    thread, calls = None, 0
    for line in lines:
        if thread is None:
            if begin in line:
                thread = line.split()[0]
        elif end in line:
            break
        elif line.split()[0] == thread:
            calls += 1
    tvs, queued = run.split("-")
    print(f"one state, {tvs} TVs, {queued} queued files: {calls} file-system calls on the main executor")
PY
