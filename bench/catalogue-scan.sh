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
# All find the tree in the page cache (it was just written). Then the walk with sizes at 100,000 videos (10 copies of
# the shows, no discs) beside find -L printing every video's size: the like-for-like anchor for that walk.
# Times are min/median/max of 5 rounds in seconds; CPU is the median round's user + system time of all threads.
# Usage: bench/catalogue-scan.sh [BUILD_FOLDER]   (default build/bench, configured and built when needed)
# Pin it (BENCH_JOBS=2 taskset -c 4,5 bench/catalogue-scan.sh): every scanner runs as its child on those cores.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"

build=${1:-$here/../build/bench}
bench_build "$build" bench-catalogue_scan
bench_require ffmpeg dvdauthor minidlnad unshare ip /usr/bin/python3

bench_work_folder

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
# The large tree: 10 copies of the shows, each linked to a clip of its own (a file takes at most 65,000 links).
large="$work/large"
/usr/bin/python3 - "$work" "$large" <<'PY'
import os, shutil, sys
work, large = sys.argv[1:]
for copy in range(1, 11):
    source = f"{work}/clip {copy}.mp4"
    shutil.copyfile(f"{work}/clip.mp4", source)
    for show in range(1, 101):
        for season in range(1, 11):
            folder = f"{large}/Copy {copy}/Show {show}/Season {season}"
            os.makedirs(folder)
            for episode in range(1, 11):
                os.link(source, f"{folder}/Episode {episode}.mp4")
PY
mkdir -p "$tree/Discs"
for disc in $(seq 100); do cp -al "$work/disc" "$tree/Discs/Disc $disc"; done

# Runs a command 5 times and prints "min median max cpu" (seconds; cpu the median of user + system).
five_rounds() {  # COMMAND...
  local round user system times=() cpus=()
  for round in $(seq 5); do
    local started=$EPOCHREALTIME
    /usr/bin/time -f '%U %S' -o "$work/time" "$@" >"$work/found"
    local ended=$EPOCHREALTIME
    read -r user system <"$work/time"
    times+=("$(awk -v s="$started" -v e="$ended" 'BEGIN { printf "%.6f", e - s }')")
    cpus+=("$(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')")
  done
  read -r low middle high < <(printf '%s\n' "${times[@]}" | sort -g | awk '{ t[NR] = $1 } END {
    printf "%.3f %.3f %.3f\n", t[1], t[3], t[5] }')
  echo "$low $middle $high $(printf '%s\n' "${cpus[@]}" | sort -g | sed -n 3p)"
}

read -r movies low median high cpu < <("$build/bench/bench-catalogue_scan" "$tree" 5)
read -r large_movies large_low large_median large_high large_cpu < <("$build/bench/bench-catalogue_scan" "$large" 5)

# The same walk by find (names only), then the large walk by find -L reading every video's size.
read -r find_low find_median find_high find_cpu < <(five_rounds find "$tree" \( -type f -iname '*.mp4' -print \) \
  -o \( -type d -name VIDEO_TS -prune -print \))
found_names=$(wc -l <"$work/found")
read -r sizes_low sizes_median sizes_high sizes_cpu < <(five_rounds find -L "$large" -type f -iname '*.mp4' \
  -printf '%s %p\n')
found_sizes=$(wc -l <"$work/found")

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
pids+=("$minidlna_pid")
until grep -q "finished (" "$work/minidlna/out.log" "$work/minidlna/log/minidlna.log" 2>/dev/null; do
  kill -0 "$minidlna_pid" 2>/dev/null || { echo "minidlna ended early:" >&2; cat "$work/minidlna/out.log" >&2; exit 1; }
  sleep 0.05
done
end=$(date +%s.%N)
found=$(grep -ho "finished ([0-9]* files)" "$work/minidlna/out.log" "$work/minidlna/log/minidlna.log" 2>/dev/null | head -1)

row() {  # NAME ITEMS MIN MEDIAN MAX CPU WORK
  printf '%-12s %8s %19s %7s   %s\n' "$1" "$2" "$3/$4/$5" "$6" "$7"
}
printf '%-12s %8s %19s %7s   %s\n' scanner items 'seconds min/med/max' cpu work
row vistagon "$movies" "$low" "$median" "$high" "$cpu" "names, sizes, disc titles"
row find "$found_names" "$find_low" "$find_median" "$find_high" "$find_cpu" "names only"
awk -v s="$start" -v e="$end" -v f="$found" \
  'BEGIN { printf "%-12s %8s %19.3f %7s   names, metadata of every file, database (first scan; %s)\n", "minidlna", "", e - s, "", f }'
row vistagon-100k "$large_movies" "$large_low" "$large_median" "$large_high" "$large_cpu" "names, sizes"
row find-L-100k "$found_sizes" "$sizes_low" "$sizes_median" "$sizes_high" "$sizes_cpu" "names, sizes (-printf %s)"
awk -v ours="$large_median" -v theirs="$sizes_median" \
  'BEGIN { printf "walk with sizes at 100,000 videos: %.2f× find -L (medians)\n", ours / theirs }'
echo "load: $(uptime)"
