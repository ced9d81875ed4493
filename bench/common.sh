# Shared by the benchmark scripts (bash): the release build they run and small helpers.

# The user's own home and cache, for the build (ccache, CMake's package registry) once a script has moved HOME;
# exported, so that a script that starts itself again in a namespace keeps them.
export bench_user_home=${bench_user_home:-$HOME} bench_user_cache=${bench_user_cache-${XDG_CACHE_HOME:-}}
bench_as_user() {
  if [[ -n $bench_user_cache ]]; then
    env HOME="$bench_user_home" XDG_CACHE_HOME="$bench_user_cache" "$@"
  else
    env -u XDG_CACHE_HOME HOME="$bench_user_home" "$@"
  fi
}

# Configures BUILD (a release build with the benchmarks and without tests) when needed and builds the targets.
bench_build() {
  local build=$1; shift
  if [[ ! -f $build/build.ninja ]]; then
    bench_as_user cmake -S "$(dirname "${BASH_SOURCE[0]}")/.." -B "$build" -G Ninja \
      -DCMAKE_BUILD_TYPE=Release -DVISTAGON_TESTS=OFF -DVISTAGON_BENCH=ON >/dev/null
  fi
  bench_as_user cmake --build "$build" -j "${BENCH_JOBS:-$(nproc)}" --target "$@" >/dev/null
}

bench_require() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-dependencies)" >&2; exit 1; }
  done
}

bench_free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# Points HOME, the XDG folders and TMPDIR at new folders in FOLDER (exported, so for every program the script runs
# after it): nothing the benchmarks or their peers write lands in the user's folders or /tmp, and all of it goes
# with FOLDER. Without XDG_RUNTIME_DIR our programs would make their runtime folder in the home's cache.
bench_scratch_home() {
  local folder=$1
  export HOME=$folder/home XDG_RUNTIME_DIR=$folder/run XDG_CONFIG_HOME=$folder/config \
    XDG_DATA_HOME=$folder/data XDG_CACHE_HOME=$folder/cache XDG_STATE_HOME=$folder/state TMPDIR=$folder/tmp
  mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME" "$TMPDIR"
  install -d -m 0700 "$XDG_RUNTIME_DIR"
}

# Makes the script's temporary folder `work` (its scratch home: bench_scratch_home) and the array `pids`; when the
# script ends, each pid's process group (else the process alone) is ended and the folder removed.
bench_work_folder() {
  work=$(mktemp -d)
  pids=()
  bench_scratch_home "$work"
  trap bench_end_work EXIT
  trap 'exit 130' INT TERM HUP PIPE
}
bench_end_work() {
  local pid
  for pid in "${pids[@]}"; do kill -- "-$pid" 2>/dev/null || kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}

# Waits up to 30 s for URL to answer a one-byte range.
bench_wait_for() {
  local _
  for _ in $(seq 300); do curl -sfo /dev/null -r 0-0 "$1" && return 0; sleep 0.1; done
  echo "no answer from $1" >&2
  return 1
}

# Starts a private Xvfb for windows drawn by Qt Quick in software, ended with the script: DISPLAY names it, its pid is
# in `bench_display_pid` and the caller's array `pids`, and the home and XDG folders are new ones in WORK
# (bench_scratch_home; its "display" file is the server's answer).
bench_private_display() {
  local work=$1 _
  Xvfb :"$((4000 + RANDOM % 20000))" -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$work/display" \
    2>/dev/null &
  bench_display_pid=$!
  pids+=($!)
  for _ in $(seq 300); do [[ -s $work/display ]] && break; sleep 0.05; done
  export DISPLAY=:$(head -n1 "$work/display") QT_QPA_PLATFORM=xcb QT_QUICK_BACKEND=software
  bench_scratch_home "$work"
}

# Starts the fake logind (tests/fakes/fake_logind.py) on a private system bus under WORK, never the machine's own,
# with one active local session of this user; exports DBUS_SYSTEM_BUS_ADDRESS and adds the fake's process group to
# `pids` (kill it with `kill -- -PID`, so that its dbus-daemon goes with it).
bench_fake_logind() {
  local work=$1
  setsid /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/../tests/fakes/fake_logind.py" "$work" >"$work/address" &
  pids+=($!)
  for _ in $(seq 300); do [[ -s $work/address ]] && break; sleep 0.1; done
  export DBUS_SYSTEM_BUS_ADDRESS=$(head -n1 "$work/address")
  echo "{\"sessions\":[{\"id\":\"c1\",\"uid\":$(id -u),\"active\":true,\"remote\":false}]}" >"$work/state.json"
}

# Starts BUILD's power helper on WORK/helper.sock for CALLER (a program's path) alone; sets `helper_pid` and adds it
# to `pids`.
bench_power_helper() {
  local build=$1 work=$2 caller=$3
  "$build/bin/VistagonPowerHelper" --socket "$work/helper.sock" --marker-folder "$work/marker" --caller "$caller" \
    2>"$work/helper.log" &
  helper_pid=$!
  pids+=($helper_pid)
  for _ in $(seq 300); do [[ -S $work/helper.sock ]] && break; sleep 0.1; done
}

# Milliseconds on the wall clock, for timing launches and windows.
bench_now() { echo $(($(date +%s%N) / 1000000)); }

# Waits until the command succeeds (30 s at most) and prints the milliseconds since START.
bench_until_ready() {
  local start=$1; shift
  for _ in $(seq 6000); do "$@" && { echo $(($(bench_now) - start)); return 0; }; sleep 0.005; done
  echo "timed out: $*" >&2
  return 1
}

# Prints NAME with the median and 95th percentile of the milliseconds that follow it.
bench_report() {
  local name=$1; shift
  python3 -c 'import statistics, sys
values = sorted(float(v) for v in sys.argv[2:])
p95 = values[min(len(values) - 1, round(0.95 * (len(values) - 1)))]
print(f"{sys.argv[1]}: median {statistics.median(values):.0f} ms, p95 {p95:.0f} ms ({len(values)} runs)")' "$name" "$@"
}

# Makes FOLDER a UI-test copy of BUILD's application: the same executable beside bundle keys that name the UI-test
# bundle.
bench_uitest_copy() {
  local build=$1 copy=$2
  mkdir -p "$copy"
  ln "$build/bin/Vistagon" "$copy/Vistagon" 2>/dev/null || cp "$build/bin/Vistagon" "$copy/Vistagon"
  ln -s "$build/bin/VistagonServer_VistagonServer.bundle" "$copy/VistagonServer_VistagonServer.bundle"
  echo '{"CFBundleIdentifier":"app.norvedal.vistagon.uitests"}' >"$copy/Info.json"
}

# The libraries "library-COUNT" the model's benchmarks read (bench/ModelBench.h names them), made beforehand in
# FOLDER of one short clip, hard-linked, so that minidlnad indexes the same folders: it skips files that are no videos.
bench_clip_libraries() {  # FOLDER COUNT...
  local folder=$1 count index series
  shift
  mkdir -p "$folder"
  ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=5 -t 1 -pix_fmt yuv420p -c:v libx264 \
    "$folder/clip.mkv"
  for count in "$@"; do
    for ((index = 0; index < count; index++)); do
      series="$folder/library-$count/Series $((index / 100))"
      [[ -d $series ]] || mkdir -p "$series"
      ln "$folder/clip.mkv" "$series/Episode $index.mkv"
    done
  done
  rm "$folder/clip.mkv"
}

# A folder STATE for a minidlnad on loopback port 8201 that indexes MEDIA, with its configuration "minidlna.conf".
bench_minidlna_state() {  # STATE MEDIA
  mkdir -p "$1"
  printf 'media_dir=V,%s\ndb_dir=%s\nlog_dir=%s\nport=8201\nnetwork_interface=lo\ninotify=no\n' "$2" "$1" "$1" \
    >"$1/minidlna.conf"
}
