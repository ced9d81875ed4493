#!/bin/sh
# Runs the library-scan benchmark in a release build and prints the scan's time against find (and fdfind).
# Usage: bench/library-scan.sh [build folder]   (default build/bench, configured when missing; built with
# BENCH_JOBS jobs). find and fdfind run as children of the benchmark, so pinning the script (taskset -c 4,5 …) puts
# both sides on the same cores.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/bench}
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVISTAGON_TESTS=OFF -DVISTAGON_BENCH=ON >/dev/null
fi
# Built every time (a no-op when current), so the numbers are never those of an older binary.
cmake --build "$build" -j "${BENCH_JOBS:-4}" --target bench-library-scan >/dev/null
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$build/bench/bench-library-scan" --benchmark_format=json --benchmark_out="$out" --benchmark_out_format=json \
    --benchmark_repetitions=3 --benchmark_report_aggregates_only=true >/dev/null
python3 - "$out" <<'PY'
import json, sys
runs = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("aggregate_name") == "median" and not b.get("error_occurred"):
        parts = b["run_name"].split("/")
        name, size = parts[0], (parts[1] if len(parts) > 1 else "")
        runs[(name, size)] = (b["real_time"], b["time_unit"])
for size in ("10000", "100000"):
    find = runs.get(("findBaseline", size))
    if not find:
        continue
    line = f"{int(size):>7} files: find {find[0]:8.1f} {find[1]}"
    for name in ("libraryScan", "catalogueWalk", "catalogueWalkWithSizes", "fdBaseline"):
        if (name, size) in runs:
            time = runs[(name, size)][0]
            line += f" | {name} {time:8.1f} {find[1]} ({time / find[0]:.2f}x find)"
    print(line)
for name in ("neighboursOfRespelledPath", "nextEpisodeOfRespelledPath"):
    if (name, "") in runs:
        print(f"{name} on 50000 files: {runs[(name, '')][0]:.1f} {runs[(name, '')][1]}")
PY
