#!/usr/bin/env bash
# The front ends on the television model (bench/frontends.cpp): the play intent on gmediarender with and without a
# search, the Now Playing watcher's check over 50 TVs and 10,000 files, and the phone's volume round beside curl.
# gmediarender's UPnP library refuses loopback, so everything runs in a private network namespace joined by a veth
# pair to a peer namespace where gmediarender runs; nothing leaves the machine.
# Usage: bench/frontends.sh [BUILD_FOLDER] [benchmark options]   (default build/bench, configured and built when needed)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"

build=${1:-$here/../build/bench}
shift || true
bench_build "$build" bench-frontends
bench_require unshare nsenter ip gmediarender curl ffmpeg

bench_work_folder

unshare -n "$here/veth-network.sh" "$build/bench/bench-frontends" "$@"
