#!/usr/bin/env bash
# The closed-lid controller's lid lock against a fake logind on a private bus (never the machine's own): starts the
# fake and the power helper on its own socket, then runs bench-closed_lid, which times a held sleep guard to the
# lock taken beside systemd-inhibit on the same bus, and counts the controller's wake-ups in an hour of holding.
# Usage: bench/closed-lid.sh [BUILD_FOLDER]   (default build/bench, configured and built when needed)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"

build=${1:-$here/../build/bench}
bench_build "$build" VistagonPowerHelper bench-closed_lid
bench_require dbus-daemon systemd-inhibit python3

bench_work_folder

bench_fake_logind "$work"

client=$(readlink -f "$build/bench/bench-closed_lid")
bench_power_helper "$build" "$work" "$client"

VISTAGON_POWER_HELPER_SOCKET=$work/helper.sock VISTAGON_FAKE_LOGIND_FOLDER=$work "$client"
