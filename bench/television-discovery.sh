#!/usr/bin/env bash
# Time to a full TV discovery result and its peak memory with 1, 20 and 200 simulated TVs, each answering SSDP from
# a loopback address of its own, all inside a private network namespace so no multicast leaves the machine. The
# time is the 3 s listening window plus the description downloads.
# Usage: bench/television-discovery.sh [BUILD_FOLDER]   (default build/bench, configured and built when needed)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"

build=${1:-$here/../build/bench}
bench_build "$build" bench-television_discovery
bench_require unshare ip

bench_work_folder
VISTAGON_BENCH_OUTER_NETNS=$(stat -L -c %i /proc/self/ns/net) unshare -n "$build/bench/bench-television_discovery"
