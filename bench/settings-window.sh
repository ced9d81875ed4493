#!/usr/bin/env bash
# The settings window as a user opens it, on a private X display and in a network namespace of its own (only a
# loopback): Ctrl+, in the main window of a UI-test launch to the settings window mapped, on the General page, and
# on the Remote page with 1, 10 and 100 paired phones (the phone remote running on the loopback). A fresh launch for
# every run, so that each window is made anew; median and 95th percentile of RUNS runs each.
# Usage: bench/settings-window.sh [BUILD_FOLDER] [RUNS]   (default build/bench, configured and built when needed; 20)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"

build=$(readlink -f "${1:-$here/../build/bench}")
runs=${2:-20}
if [[ -z ${VISTAGON_BENCH_NAMESPACE:-} ]]; then
  bench_build "$build" Vistagon
  bench_require Xvfb xdotool unshare ip python3
  exec unshare -n env VISTAGON_BENCH_NAMESPACE=1 "$0" "$build" "$runs"
fi
ip link set lo up

bench_work_folder

bench_private_display "$work"

# The UI-test copy: the same executable beside bundle keys that name the UI-test bundle.
copy=$work/uitests
bench_uitest_copy "$build" "$copy"

visible() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1; }
has_main() { [[ -n $(visible '^Vistagon$') ]]; }
has_settings() { [[ -n $(visible '^Settings$') ]]; }

# COUNT paired phones in the folder the phone remote reads them from.
pair_phones() {
  mkdir -p "$XDG_DATA_HOME/Vistagon/Remote"
  python3 -c 'import json, sys
print(json.dumps([{"id": f"phone-{i}", "name": f"iPhone {i}" if i % 2 else f"iPad Pro {i}",
                   "pairedAt": "2026-01-01T10:00:00Z", "tokenHash": "0" * 64} for i in range(int(sys.argv[1]))]))' \
    "$1" >"$XDG_DATA_HOME/Vistagon/Remote/devices.json"
}

measure() {
  local name=$1 page=$2 phones=$3
  local times=() port
  for _ in $(seq "$runs"); do
    port=$(bench_free_port)
    pair_phones "$phones"
    "$copy/Vistagon" --ui-testing -uiTestRemotePort "$port" -settingsPage "$page" 2>>"$work/app.log" &
    app=$!
    bench_until_ready "$(bench_now)" has_main >/dev/null
    start=$(bench_now)
    xdotool key --window "$(visible '^Vistagon$')" ctrl+comma
    times+=("$(bench_until_ready "$start" has_settings)")
    kill "$app" 2>/dev/null || true
    wait "$app" 2>/dev/null || true
  done
  bench_report "$name" "${times[@]}"
}

measure "Ctrl+, to the settings window mapped (General)" general 0
for phones in 1 10 100; do
  measure "Ctrl+, to the settings window mapped (Remote, $phones phone$([[ $phones == 1 ]] || echo s))" remote "$phones"
done
