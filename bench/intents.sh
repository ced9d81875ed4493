#!/usr/bin/env bash
# The intents: the video picker's queries on 1,000 and 10,000 files beside find -iname (bench/intents.cpp), then,
# with the application running offscreen on a private session bus, `Vistagon --intent sleep off` from its start to
# its sentence beside `gdbus call` of the same intent and of the bus's own GetId (median and p95 of ROUNDS each,
# default 200), and 50 of each started at once until the last has answered. Nothing plays, so the sleep intent
# answers "Nothing is playing from Vistagon." after the same trip through the bus, the wait and the model.
# The application runs in a network namespace of its own (its TV search stays there) on private folders.
# Usage: bench/intents.sh [BUILD_FOLDER]   (default build/bench, configured and built when needed)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"

build=$(realpath "${1:-$here/../build/bench}")
bench_build "$build" bench-intents Vistagon
bench_require unshare ip dbus-daemon gdbus busctl find python3

# Its libraries go to the work folder (its TMPDIR), removed at the end.
bench_work_folder
"$build/bench/bench-intents" --benchmark_counters_tabular=true

mkdir -p "$work"/{home,config,data,cache,services}
install -d -m 0700 "$work/run"
cat >"$work/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$work/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/><allow own="*"/><allow send_destination="*"/><allow receive_sender="*"/>
  </policy>
</busconfig>
EOF

export HOME=$work/home XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data \
  XDG_CACHE_HOME=$work/cache QT_QPA_PLATFORM=offscreen DISPLAY= WAYLAND_DISPLAY= \
  DBUS_SESSION_BUS_ADDRESS=unix:path=$work/bus DBUS_SYSTEM_BUS_ADDRESS=unix:path=$work/no-system-bus \
  PULSE_SERVER=unix:$work/no-sound-server

unshare -n bash -c '
  set -euo pipefail
  ip link set lo up
  dbus-daemon --config-file="$2/bus.conf" --nofork & bus=$!
  for _ in $(seq 100); do [[ -S $2/bus ]] && break; sleep 0.05; done
  "$1/bin/Vistagon" >"$2/app.log" 2>&1 & app=$!
  trap "kill $app $bus 2>/dev/null || true" EXIT
  for _ in $(seq 600); do busctl --user status app.norvedal.vistagon >/dev/null 2>&1 && break; sleep 0.05; done
  python3 "$3/intents_round_trip.py" "$1/bin/Vistagon" "${ROUNDS:-200}"
' intents "$build" "$work" "$here"
