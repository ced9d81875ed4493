#!/usr/bin/env bash
# Cast HLS segments made on demand, side by side with FFmpeg making the whole HLS stream at once.
# Makes SECONDS-long 1920×1080 H.264 files: Matroska with a keyframe every 2, 10 and 20 s (copied segments of about
# 6, 10 and 20 s) and an MP4 without cues (encoded 6 s segments), serves them with `vistagon-dev serve` on loopback
# and prints, for each file: the time from the playlist request to the first byte of segment 0; the preparation time
# of every later segment by its length (asked last to first, so only segment 1 was read ahead); and `ffmpeg -f hls
# -hls_time 6` over the whole file (copying, or encoding with the same encoder line) for comparison.
# Usage: bench/cast-hls.sh [BUILD_FOLDER] [SECONDS]   (default build/bench, configured and built when needed, and 60)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"

build=${1:-$here/../build/bench}
seconds=${2:-60}
bench_build "$build" vistagon-dev
bench_require ffmpeg curl /usr/bin/python3

bench_work_folder

mkdir -p "$work/library"
echo "making the ${seconds} s 1080p fixtures…" >&2
for gop in 2 10 20; do
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=25:duration=$seconds" \
    -f lavfi -i "sine=frequency=440:duration=$seconds" -c:v libx264 -preset veryfast -g $((gop * 25)) \
    -keyint_min $((gop * 25)) -sc_threshold 0 -pix_fmt yuv420p -c:a aac "$work/library/gop-$(printf %02d "$gop").mkv"
done
ffmpeg -nostdin -v error -y -i "$work/library/gop-02.mkv" -c copy "$work/library/z-encoded.mp4"

port=$(bench_free_port)
"$build/bin/vistagon-dev" serve "$work/library" --address 127.0.0.1 --port "$port" >"$work/serve.log" 2>&1 &
pids+=($!)
base="http://127.0.0.1:$port"
bench_wait_for "$base/device.xml"

# Seconds of a whole run of a command.
elapsed() {
  python3 -c 'import subprocess, sys, time
start = time.monotonic()
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
print(f"{time.monotonic() - start:.3f}")' "$@"
}

identifier=0
for file in gop-02.mkv gop-10.mkv gop-20.mkv z-encoded.mp4; do
  identifier=$((identifier + 1))
  echo "== $file (/cast/$identifier)"
  # A fresh server cache for each file: the playlist request, then segment 0 as a player asks for them.
  first=$(python3 - "$base/cast/$identifier" <<'PY'
import sys, time, urllib.request
base = sys.argv[1]
start = time.monotonic()
urllib.request.urlopen(base + "/index.m3u8").read()
with urllib.request.urlopen(base + "/0.ts") as answer:
    answer.read(1)
    print(f"{time.monotonic() - start:.3f}")
PY
)
  echo "playlist request to the first byte of segment 0: ${first} s"
  playlist=$(curl -sf "$base/cast/$identifier/index.m3u8")
  mapfile -t lengths < <(grep '^#EXTINF:' <<<"$playlist" | sed 's/#EXTINF:\(.*\),/\1/')
  count=${#lengths[@]}
  echo "segment  length (s)  preparation (s)"
  prepared=()
  for ((index = count - 1; index >= 1; index--)); do
    took=$(curl -sf -o /dev/null -w '%{time_total}' "$base/cast/$identifier/$index.ts")
    ((index >= 2)) && prepared+=("$took")
    note=""
    ((index == 1)) && note="  (read ahead while segment 0 was sent)"
    printf '%7d  %10s  %15s%s\n' "$index" "${lengths[$index]}" "$took" "$note"
  done
  mkdir -p "$work/hls-$identifier"
  if [[ $file == *.mp4 ]]; then
    whole=$(elapsed ffmpeg -nostdin -v error -y -i "$work/library/$file" -map 0:v:0 -map 0:a:0 -c:v libx264 \
      -preset veryfast -tune zerolatency -profile:v high -b:v 6000k -maxrate 8000k -bufsize 12000k \
      -force_key_frames 'expr:gte(t,n_forced*6)' -c:a aac -b:a 192k -ac 2 -f hls -hls_time 6 \
      -hls_playlist_type vod "$work/hls-$identifier/index.m3u8")
  else
    whole=$(elapsed ffmpeg -nostdin -v error -y -i "$work/library/$file" -map 0:v:0 -map 0:a:0 -c:v copy \
      -c:a aac -b:a 192k -ac 2 -f hls -hls_time 6 -hls_playlist_type vod "$work/hls-$identifier/index.m3u8")
  fi
  echo "ffmpeg -f hls -hls_time 6 over the whole file: ${whole} s (${count} segments here)"
  # The row: a segment made on demand (not read ahead) beside ffmpeg's time per segment of the whole stream.
  python3 - "$file" "$whole" "$count" "${prepared[@]}" <<'PY'
import statistics, sys
file, whole, count, prepared = sys.argv[1], float(sys.argv[2]), int(sys.argv[3]), [float(v) for v in sys.argv[4:]]
if prepared:
    ours, theirs = statistics.median(prepared), whole / count
    print(f"segment of {file}: vistagon median {ours:.3f} s (min {min(prepared):.3f}, max {max(prepared):.3f}), "
          f"ffmpeg -f hls {theirs:.3f} s per segment, vistagon/ffmpeg {ours / theirs:.2f}")
PY
done
