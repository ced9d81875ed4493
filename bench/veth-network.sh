#!/usr/bin/env bash
# Runs a benchmark inside the network namespace this script was started in (`unshare -n bench/veth-network.sh
# BENCHMARK [options]`), joined by a veth pair to a peer namespace of its own: we are 10.77.0.1 on v0, the peer
# 10.77.0.2 on v1, multicast routed over the pair. The benchmark learns both through VISTAGON_BENCH_OWN_ADDRESS and
# VISTAGON_BENCH_PEER_PID (run programs in the peer with `nsenter -t PID -n`). Nothing leaves the machine.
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
ip link set v0 multicast on
ip route replace 239.0.0.0/8 dev v0
nsenter -t "$holder" -n sh -c 'ip link set lo up; ip addr add 10.77.0.2/24 dev v1; ip link set v1 up;
  ip link set v1 multicast on; ip route replace 239.0.0.0/8 dev v1'
VISTAGON_BENCH_OWN_ADDRESS=10.77.0.1 VISTAGON_BENCH_PEER_PID=$holder "$bench" --benchmark_counters_tabular=true "$@"
