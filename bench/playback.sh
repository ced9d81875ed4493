#!/usr/bin/env bash
# Playing through the running media server on the simulated TV and gmediarender, the playback monitor with 1, 10
# and 50 simulated TVs, and watch progress beside jq. gmediarender's UPnP library refuses loopback, so everything
# runs in a private network namespace joined by a veth pair to a peer namespace where gmediarender runs; nothing
# leaves the machine. Takes about five minutes (three of them the monitor's real minutes). Ends with the row of
# watch progress against `jq -s` for each folder size.
# Usage: bench/playback.sh [BUILD_FOLDER] [benchmark options]   (default build/bench, configured and built when needed)
#   The progress row alone: taskset -c 6,7 bench/playback.sh build/bench --benchmark_filter=Records
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"

build=$(realpath -m "${1:-$here/../build/bench}")
shift || true
bench_build "$build" bench-playback
bench_require unshare nsenter ip gmediarender jq ffmpeg

bench_work_folder
unshare -n "$here/veth-network.sh" "$build/bench/bench-playback" --benchmark_out="$work/results.json" \
  --benchmark_out_format=json "$@"
python3 - "$work/results.json" <<'PY'
import json, sys
times = {}
for run in json.load(open(sys.argv[1]))["benchmarks"]:
    if run.get("run_type") == "iteration" and not run.get("error_occurred"):
        name, _, size = run["run_name"].partition("/")
        times[(name, size)] = run["real_time"]
for (name, size), ours in sorted(times.items()):
    jq = times.get(("JqSlurpOfRecords", size))
    if name == "ProgressOfRecords" and jq:
        print(f"watch progress of {int(size):,} records: vistagon {ours:.1f} ms, jq -s {jq:.1f} ms, vistagon/jq {ours / jq:.2f}")
PY
