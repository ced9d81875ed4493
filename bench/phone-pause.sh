#!/usr/bin/env bash
# A phone's pause round trip through the application's core beside a direct curl Pause to the same gmediarender
# (bench/phone_pause.cpp). gmediarender's UPnP library refuses loopback, so everything runs in a private network
# namespace joined by a veth pair to a peer namespace where gmediarender runs; nothing leaves the machine.
# Usage: bench/phone-pause.sh [BUILD_FOLDER] [benchmark options]   (default build/bench, configured and built when needed)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"

build=${1:-$here/../build/bench}
shift || true
bench_build "$build" bench-phone_pause
bench_require unshare nsenter ip gmediarender curl ffmpeg

bench_work_folder

unshare -n "$here/veth-network.sh" "$build/bench/bench-phone_pause" "$@"
