#!/usr/bin/env bash
# The media server's catalogue scan at configure on a tree of 10,000 small videos in 1,000 folders and 100 copied
# DVDs, beside two others over the same tree. The three do different work, and the table says which:
#   vistagon  every folder listed (by a few threads), videos picked by extension and each one's size read (one
#             stat), copied DVDs recognised and their main title's length read from the IFO files, names sorted
#             in Finder order. No video is opened.
#   find      the same name-only walk by GNU find (videos by extension, a VIDEO_TS folder per disc): like for like.
#   minidlna  its first full scan: the walk, plus every file opened and its metadata read, plus its SQLite database
#             written. It runs in a private network namespace (it multicasts), with its own configuration and database
#             in a temporary folder, and its time is from start to "Scanning … finished". It is the reference for a
#             server's first scan, not for the walk alone.
# All find the tree in the page cache (it was just written).
# Usage: bench/catalogue-scan.sh [BUILD_FOLDER]   (default build/bench, configured and built when needed)
# Pin it (BENCH_JOBS=2 taskset -c 4,5 bench/catalogue-scan.sh): every scanner runs as its child on those cores.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"

build=${1:-$here/../build/bench}
bench_build "$build" bench-catalogue_scan
bench_require ffmpeg dvdauthor minidlnad unshare ip /usr/bin/python3

work=$(mktemp -d)
bench_scratch_home "$work"
cleanup() {
  [[ -n ${minidlna_pid:-} ]] && kill "$minidlna_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP PIPE

echo "making the tree…" >&2
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc=size=320x240:rate=25:duration=2" \
  -f lavfi -i "sine=frequency=440:duration=2" -c:v libx264 -preset ultrafast -c:a aac "$work/clip.mp4"
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc=size=720x576:rate=25:duration=2" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=2" -c:v mpeg2video -b:v 4000k -c:a ac3 -ar 48000 \
  -f dvd "$work/clip.mpg"
cat >"$work/dvd.xml" <<XML
<dvdauthor><vmgm/><titleset><titles><video format="pal"/><pgc><vob file="$work/clip.mpg"/></pgc></titles></titleset></dvdauthor>
XML
VIDEO_FORMAT=PAL dvdauthor -o "$work/disc" -x "$work/dvd.xml" >/dev/null 2>&1

tree="$work/library"
for show in $(seq 100); do
  for season in $(seq 10); do
    folder="$tree/Show $show/Season $season"
    mkdir -p "$folder"
    for episode in $(seq 10); do ln "$work/clip.mp4" "$folder/Episode $episode.mp4"; done
  done
done
mkdir -p "$tree/Discs"
for disc in $(seq 100); do cp -al "$work/disc" "$tree/Discs/Disc $disc"; done

read -r movies best median < <("$build/bench/bench-catalogue_scan" "$tree" 5)

# The same walk by find, best and median of 5 as above.
find_times=()
for round in $(seq 5); do
  round_start=$EPOCHREALTIME
  find "$tree" \( -type f -iname '*.mp4' -print \) -o \( -type d -name VIDEO_TS -prune -print \) >"$work/found"
  round_end=$EPOCHREALTIME
  find_times+=("$(awk -v s="$round_start" -v e="$round_end" 'BEGIN { printf "%.6f", e - s }')")
done
found_names=$(wc -l <"$work/found")
read -r find_best find_median < <(printf '%s\n' "${find_times[@]}" | sort -g | awk '{ t[NR] = $1 } END { print t[1], t[3] }')

mkdir -p "$work/minidlna/db" "$work/minidlna/log"
cat >"$work/minidlna/minidlna.conf" <<CONF
media_dir=V,$tree
db_dir=$work/minidlna/db
log_dir=$work/minidlna/log
port=$(bench_free_port)
network_interface=lo
inotify=no
friendly_name=bench
log_level=general,artwork,database,inotify,ssdp,http,tivo=warn,scanner=info,metadata=warn
CONF
start=$(date +%s.%N)
unshare -n sh -c "ip link set lo up && exec minidlnad -f '$work/minidlna/minidlna.conf' -P '$work/minidlna/pid' -S -R" \
  >"$work/minidlna/out.log" 2>&1 &
minidlna_pid=$!
until grep -q "finished (" "$work/minidlna/out.log" "$work/minidlna/log/minidlna.log" 2>/dev/null; do
  kill -0 "$minidlna_pid" 2>/dev/null || { echo "minidlna ended early:" >&2; cat "$work/minidlna/out.log" >&2; exit 1; }
  sleep 0.05
done
end=$(date +%s.%N)
found=$(grep -ho "finished ([0-9]* files)" "$work/minidlna/out.log" "$work/minidlna/log/minidlna.log" 2>/dev/null | head -1)

printf '%-10s %10s %12s   %s\n' scanner items seconds work
printf '%-10s %10s %12.3f   names, sizes, disc titles (best of 5; median %.3f)\n' vistagon "$movies" "$best" "$median"
printf '%-10s %10s %12.3f   names only (best of 5; median %.3f)\n' find "$found_names" "$find_best" "$find_median"
awk -v s="$start" -v e="$end" -v f="$found" \
  'BEGIN { printf "%-10s %10s %12.3f   names, metadata of every file, database (first scan; %s)\n", "minidlna", "", e - s, f }'
