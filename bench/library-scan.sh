#!/bin/sh
# Runs the library-scan benchmark in a release build and prints the scan's time against find (and fdfind):
# min/median/max in milliseconds of BENCH_REPETITIONS runs (default 5), and the ratio of the medians.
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
    --benchmark_repetitions="${BENCH_REPETITIONS:-5}" >/dev/null
python3 - "$out" <<'PY'
import json, statistics, sys
runs, units = {}, {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("run_type") == "iteration" and not b.get("error_occurred"):
        parts = b["run_name"].split("/")
        name, size = parts[0], (parts[1] if len(parts) > 1 else "")
        runs.setdefault((name, size), []).append(b["real_time"])
        units[name] = b["time_unit"]
for size in ("10000", "100000"):
    find = runs.get(("findBaseline", size))
    if not find:
        continue
    # min/median/max of the repetitions; the ratio is of the medians.
    spread = lambda times: "/".join(f"{value:.1f}" for value in (min(times), statistics.median(times), max(times)))
    line = f"{int(size):>7} files: find {spread(find)} {units['findBaseline']}"
    for name in ("libraryScan", "catalogueWalk", "catalogueWalkWithSizes", "fdBaseline"):
        if (name, size) in runs:
            times = runs[(name, size)]
            line += f" | {name} {spread(times)} ({statistics.median(times) / statistics.median(find):.2f}x find)"
    print(line)
for name in ("neighboursOfRespelledPath", "nextEpisodeOfRespelledPath"):
    if (name, "") in runs:
        print(f"{name} on 50000 files: {statistics.median(runs[(name, '')]):.1f} {units[name]}")
PY
