#!/usr/bin/env bash
# Starts the power helper on its own socket beside a fake logind on a private bus (never the machine's own) and
# measures the round trip of a hold and a release, and the helper's memory and CPU while 100 connections send
# heartbeats. Every heartbeat after the first asks logind whether lid sleep is still off, so the fake's speed (a
# Python program) weighs in the round trip; the real logind answers faster.
# Usage: bench/power-helper.sh [BUILD_FOLDER]   (default build/bench, configured and built when needed)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"

build=${1:-$here/../build/bench}
bench_build "$build" VistagonPowerHelper bench-power_helper
bench_require dbus-daemon

bench_work_folder

bench_fake_logind "$work"

client=$(readlink -f "$build/bench/bench-power_helper")
bench_power_helper "$build" "$work" "$client"

echo "helper resident memory at start: $(awk '/VmRSS/ {print $2, $3}' "/proc/$helper_pid/status")"
VISTAGON_POWER_HELPER_SOCKET=$work/helper.sock VISTAGON_POWER_HELPER_PID=$helper_pid "$client"
