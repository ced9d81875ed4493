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

exec unshare -n "$here/veth-network.sh" "$build/bench/bench-playback" "$@"
