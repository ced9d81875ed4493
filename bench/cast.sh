#!/usr/bin/env bash
# The Cast sender beside the npm castv2 package, each pinned to the same processor in turn:
# 1. CastMessage frames encoded and decoded per second on the messages of bench/cast-messages.json (ours:
#    bench-cast_codec; theirs: castv2's protobufjs codec, bench/cast-codec.mjs);
# 2. the time from opening a channel to the first RECEIVER_STATUS against the scripted castv2 receiver on loopback
#    TLS (ours: bench-cast_open; theirs: castv2's Client, bench/cast-open.mjs), median and mean of 200 opens.
# Usage: bench/cast.sh [BUILD_FOLDER] [CPU]   (default build/bench, configured and built when needed, and CPU 2)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"

build=$(realpath -m "${1:-$here/../build/bench}")
cpu=${2:-2}
bench_build "$build" bench-cast_codec bench-cast_open
bench_require node openssl taskset
[[ -d $here/../node_modules/castv2 ]] || { echo "missing the castv2 package (npm ci)" >&2; exit 1; }

bench_work_folder

pin() { taskset -c "$cpu" "$@"; }

ours=$(pin "$build/bench/bench-cast_codec" --benchmark_format=json | python3 -c \
  'import json,sys; print(round(json.load(sys.stdin)["benchmarks"][0]["framesPerSecond"]))')
theirs=$(pin node "$here/cast-codec.mjs" | python3 -c 'import json,sys; print(json.load(sys.stdin)["framesPerSecond"])')
echo "frames encoded+decoded per second: vistagon $ours, castv2 $theirs, vistagon/castv2 $(python3 -c "print(f'{$ours/$theirs:.2f}')")"

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=bench \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
# The receiver runs on another processor, so that both senders meet the same peer.
taskset -c "$(( (cpu + 1) % $(nproc) ))" node "$here/../tests/peers/cast-receiver.mjs" "$work/cert.pem" "$work/key.pem" \
  >"$work/receiver.log" 2>&1 &
pids+=($!)
for _ in $(seq 300); do grep -qs '^listening' "$work/receiver.log" && break; sleep 0.1; done
port=$(awk '/^listening/ { print $2; exit }' "$work/receiver.log")
[[ -n $port ]] || { echo "the receiver did not start" >&2; cat "$work/receiver.log" >&2; exit 1; }

ours=$(VISTAGON_CAST_PORT=$port pin "$build/bench/bench-cast_open" --benchmark_format=json | python3 -c \
  'import json,sys; b=json.load(sys.stdin)["benchmarks"][0]; print(json.dumps({"medianMs": round(b["medianMs"], 3), "meanMs": round(b["meanMs"], 3)}))')
theirs=$(pin node "$here/cast-open.mjs" "$port" 200)
echo "open to first RECEIVER_STATUS (ms): vistagon $ours, castv2 $theirs, vistagon/castv2 (medians) $(python3 -c \
  "import json,sys; print(f'{json.loads(sys.argv[1])[\"medianMs\"] / json.loads(sys.argv[2])[\"medianMs\"]:.2f}')" "$ours" "$theirs")"
