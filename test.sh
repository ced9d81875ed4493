#!/usr/bin/env bash
# Installs what is missing, builds everything (tests with AddressSanitizer and UBSan, fuzzers with clang),
# and runs every test with CTest.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-dependencies

jobs=$(nproc)
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/vistagon-ccache}

# Both trees compile their sources in batches (VISTAGON_UNITY): from an empty compiler cache that halves a build,
# most of a run on a small machine.

# The fuzz targets, in their own folder, built by clang with libFuzzer.
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVISTAGON_FUZZ=ON -DVISTAGON_TESTS=OFF -DVISTAGON_BENCH=OFF -DVISTAGON_UNITY=ON >/dev/null
cmake --build build/fuzz -j "$jobs"

cmake -S . -B build/debug -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVISTAGON_SANITIZE=ON -DVISTAGON_UNITY=ON \
  -DVISTAGON_FUZZ_BIN="$PWD/build/fuzz/fuzz" >/dev/null
cmake --build build/debug -j "$jobs"

# Many tests spend their time waiting on peers, timers and child processes: twice as many at once as there are cores
# keeps the cores busy (a third less time on two cores).
cd build/debug
ctest --output-on-failure -j "$((jobs * 2))" --timeout 900 "$@"
