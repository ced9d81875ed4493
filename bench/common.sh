# Shared by the benchmark scripts (bash): the release build they run and small helpers.

# Configures BUILD (a release build with the benchmarks and without tests) when needed and builds the targets.
bench_build() {
  local build=$1; shift
  if [[ ! -f $build/build.ninja ]]; then
    cmake -S "$(dirname "${BASH_SOURCE[0]}")/.." -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DVISTAGON_TESTS=OFF -DVISTAGON_BENCH=ON >/dev/null
  fi
  cmake --build "$build" -j "${BENCH_JOBS:-$(nproc)}" --target "$@" >/dev/null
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

# Waits up to 30 s for URL to answer a one-byte range.
bench_wait_for() {
  local _
  for _ in $(seq 300); do curl -sfo /dev/null -r 0-0 "$1" && return 0; sleep 0.1; done
  echo "no answer from $1" >&2
  return 1
}

# Starts a private Xvfb for the windows' benchmarks, ended with the script: DISPLAY names it, Qt Quick draws in
# software, and the home and XDG folders are new ones in WORK (its "display" file is the server's answer).
bench_private_display() {
  local work=$1 _
  Xvfb :"$((4000 + RANDOM % 20000))" -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$work/display" \
    2>/dev/null &
  bench_display_pid=$!
  for _ in $(seq 300); do [[ -s $work/display ]] && break; sleep 0.05; done
  export DISPLAY=:$(head -n1 "$work/display") QT_QPA_PLATFORM=xcb QT_QUICK_BACKEND=software
  export HOME=$work/home XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data \
    XDG_CACHE_HOME=$work/cache
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
  chmod 700 "$XDG_RUNTIME_DIR"
}
