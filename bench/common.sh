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
