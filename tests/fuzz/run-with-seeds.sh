#!/bin/sh
# Runs a fuzz target from its seed corpus without writing into it: libFuzzer adds what it finds to the first
# folder it is given, here a fresh one under the build folder.
# Usage: run-with-seeds.sh WORK_FOLDER SEED_FOLDER FUZZER [LIBFUZZER OPTIONS...]
set -eu
work=$1 seeds=$2 fuzzer=$3
shift 3
rm -rf "$work"
mkdir -p "$work"
exec "$fuzzer" "$@" "$work" "$seeds"
