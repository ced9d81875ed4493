#!/usr/bin/env bash
# What a connected phone costs the main executor (bench/phone_state.cpp): the state with 1, 10 and 50 TVs and an Up
# Next queue of 0 or 1,000 files, and the library answer for 1,000 and 10,000 files. Then the file-system calls one
# state makes, counted by strace between two marks the benchmark leaves around it, and beside the library answer
# minidlnad's Browse of every video of the same folders through curl (median and p95).
# Runs in a network namespace of its own: the model's media server listens on port 8200.
# Usage: bench/phone-state.sh [BUILD_FOLDER] [benchmark options]   (default build/bench, configured and built when needed)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"

build=$(realpath "${1:-$here/../build/bench}")
shift || true
bench_build "$build" bench-phone_state
bench_require unshare ip strace python3 ffmpeg minidlnad curl

bench_work_folder
export BENCH_MODEL_FOLDER=$work/bench

bench_clip_libraries "$BENCH_MODEL_FOLDER" 1000 10000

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


# minidlnad on the same folders: its first scan, then ROUNDS (default 20) Browse requests for every video of its
# "All Video" container, one at a time, through curl.
browse='<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body><u:Browse xmlns:u="urn:schemas-upnp-org:service:ContentDirectory:1"><ObjectID>2$8</ObjectID><BrowseFlag>BrowseDirectChildren</BrowseFlag><Filter>*</Filter><StartingIndex>0</StartingIndex><RequestedCount>0</RequestedCount><SortCriteria></SortCriteria></u:Browse></s:Body></s:Envelope>'
for count in 1000 10000; do
  state=$work/minidlna-$count
  bench_minidlna_state "$state" "$BENCH_MODEL_FOLDER/library-$count"
  unshare -n bash -c '
    ip link set lo up; ip link set lo multicast on; ip route add 239.0.0.0/8 dev lo
    minidlnad -d -f "$1/minidlna.conf" -P "$1/minidlna.pid" >"$1/log" 2>&1 &
    server=$!
    for _ in $(seq 15000); do grep -q "Scanning .* finished" "$1/log" && break; sleep 0.02; done
    for _ in $(seq "$4"); do
      curl -s -o "$1/answer.xml" -w "%{time_total}\n" -H "Content-Type: text/xml; charset=\"utf-8\"" \
        -H "SOAPAction: \"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\"" --data-binary "$2" \
        http://127.0.0.1:8201/ctl/ContentDir
    done >"$1/times"
    grep -o "Scanning .* finished.*" "$1/log" || echo "no end of its scan in 5 minutes"
    kill "$server"; wait "$server" || true
  ' browse "$state" "$browse" "$count" "${ROUNDS:-20}"
  python3 - "$state" "$count" <<'PY'
import re, statistics, sys
folder, count = sys.argv[1], sys.argv[2]
times = sorted(float(line) * 1000 for line in open(f"{folder}/times"))
returned = re.search(r"<NumberReturned>(\d+)", open(f"{folder}/answer.xml").read())
print(f"minidlnad Browse of {count} files: median {statistics.median(times):.2f} ms, "
      f"p95 {times[min(len(times) - 1, round(0.95 * (len(times) - 1)))]:.2f} ms, "
      f"{returned.group(1) if returned else 0} videos returned")
PY
done
