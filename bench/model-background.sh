#!/usr/bin/env bash
# The television model's background work (bench/model_background.cpp) beside gssdp-discover, find and cp: the first
# TV search, the library reload after a folder change, the watchers while TVs are sampled, a picked video's copy and
# the cache purge. Everything runs in a private network namespace (the search multicasts); nothing leaves it.
# Usage: bench/model-background.sh [BUILD_FOLDER]   (default build/bench, configured and built when needed).
# BENCH_PICK_BYTES sets the size of the picked video (default 2 GiB); the scratch folder needs room for three copies.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"

build=$(realpath "${1:-$here/../build/bench}")
bench_build "$build" bench-model_background
bench_require unshare ip gssdp-discover find cp

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache
export BENCH_MODEL_FOLDER=$work/bench

VISTAGON_BENCH_OUTER_NETNS=$(stat -L -c %i /proc/self/ns/net) \
  unshare -n "$build/bench/bench-model_background" --benchmark_counters_tabular=true
