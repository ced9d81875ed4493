#!/usr/bin/env bash
# A TV's sound on this computer beside real peers (bench/listening_peers.cpp): gmediarender silenced for its first
# listener beside one curl SetVolume, choosing this computer until it listens and its processor time beside mpv
# playing the same clip to the same private null sink. Then the trackers' own figures (bench/listening_trackers.cpp):
# TV requests with 1, 10 and 50 phones, quitting with 1 and 5 listened TVs, and the output volume beside pactl.
# Everything runs in private network namespaces (gmediarender in a peer joined by a veth pair) and on private
# PulseAudio servers; nothing leaves the machine.
# Usage: bench/listening-peers.sh [BUILD_FOLDER] [benchmark options]   (default build/bench, configured and built when needed)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"

build=${1:-$here/../build/bench}
shift || true
bench_build "$build" bench-listening_peers bench-listening_trackers
bench_require unshare nsenter ip gmediarender curl ffmpeg mpv pactl pulseaudio stdbuf

bench_work_folder

unshare -n "$here/veth-network.sh" "$build/bench/bench-listening_peers" "$@"
unshare -n bash -c 'ip link set lo up; "$1" --benchmark_counters_tabular=true' bench \
  "$build/bench/bench-listening_trackers"
