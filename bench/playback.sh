#!/usr/bin/env bash
# Playing through the running media server on the simulated TV and gmediarender, the playback monitor with 1, 10
# and 50 simulated TVs, and watch progress beside jq. gmediarender's UPnP library refuses loopback, so everything
# runs in a private network namespace joined by a veth pair to a peer namespace where gmediarender runs; nothing
# leaves the machine. Takes about five minutes (three of them the monitor's real minutes).
# Usage: bench/playback.sh [BUILD_FOLDER] [benchmark options]   (default build/bench, configured and built when needed)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"

build=${1:-$here/../build/bench}
shift || true
bench_build "$build" bench-playback
bench_require unshare nsenter ip gmediarender jq ffmpeg

exec unshare -n bash -s -- "$build/bench/bench-playback" "$@" <<'INSIDE'
set -euo pipefail
bench=$1; shift
ip link set lo up
unshare -n sleep infinity & holder=$!
trap 'kill $holder' EXIT
for _ in $(seq 100); do [[ $(readlink /proc/$holder/ns/net) != $(readlink /proc/self/ns/net) ]] && break; sleep 0.05; done
ip link add v0 type veth peer name v1
ip link set v1 netns "$holder"
ip addr add 10.77.0.1/24 dev v0
ip link set v0 up
ip route replace 239.0.0.0/8 dev v0
nsenter -t "$holder" -n sh -c 'ip link set lo up; ip addr add 10.77.0.2/24 dev v1; ip link set v1 up;
  ip route replace 239.0.0.0/8 dev v1'
VISTAGON_BENCH_OWN_ADDRESS=10.77.0.1 VISTAGON_BENCH_PEER_PID=$holder "$bench" --benchmark_counters_tabular=true "$@"
INSIDE
