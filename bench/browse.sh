#!/usr/bin/env bash
# Browse of a folder of 1,000 videos (or VIDEOS): our media server (cold, when every file is probed for the first
# time, then warm) against minidlna's Browse of the same folder with the same request. The library holds FOLDERS such
# folders: each one's first Browse is a cold one. Each row gives min/median/max in ms and the answer's size in
# bytes. Everything runs in a private network namespace of its own, since minidlna multicasts; the folders and
# databases live in a temporary folder.
# Usage: bench/browse.sh [BUILD_FOLDER] [WARM_RUNS] [VIDEOS] [FOLDERS]
#   (default build/bench, configured and built when needed, 20, 1000 and 5). Run it under taskset to pin both
#   servers (and curl) to the same cores.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"

build=$(realpath "${1:-$here/../build/bench}")
runs=${2:-20}
videos=${3:-1000}
folders=${4:-5}
bench_build "$build" vistagon-dev
tool="$build/bin/vistagon-dev"
bench_require unshare ip ffmpeg minidlnad curl python3

# Never multicast in the host's namespace: re-run inside a new one.
if [[ ${VISTAGON_BENCH_INSIDE:-} != 1 ]]; then
  exec env VISTAGON_BENCH_INSIDE=1 unshare -n "$0" "$build" "$runs" "$videos" "$folders"
fi
ip link set lo up
ip link set lo multicast on
ip route add 239.0.0.0/8 dev lo

bench_work_folder

# $videos tiny copies of one clip in each folder "Clips 1", "Clips 2"… of the library: copies, not links, so that
# every file is a file of its own to probe.
mkdir -p "$work/home" "$work/minidlna/db" "$work/minidlna/log"
ffmpeg -nostdin -y -v error -f lavfi -i testsrc=size=64x48:rate=5 -f lavfi -i sine=frequency=440 -t 1 \
  -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest "$work/clip.mp4"
titles=()
for folder in $(seq "$folders"); do
  titles+=("Clips $folder")
  mkdir -p "$work/media/Clips $folder"
  for index in $(seq -w 1 "$videos"); do cp "$work/clip.mp4" "$work/media/Clips $folder/Clip $index.mp4"; done
done
chmod -R a+rX "$work"

envelope() {  # OBJECT-ID
  printf '<?xml version="1.0" encoding="utf-8"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body><u:Browse xmlns:u="urn:schemas-upnp-org:service:ContentDirectory:1"><ObjectID>%s</ObjectID><BrowseFlag>BrowseDirectChildren</BrowseFlag><Filter>*</Filter><StartingIndex>0</StartingIndex><RequestedCount>0</RequestedCount><SortCriteria></SortCriteria></u:Browse></s:Body></s:Envelope>' "$1"
}
# Prints the seconds one Browse took; the answer goes to $work/answer.xml.
browse_time() {  # CONTROL-URL OBJECT-ID
  curl -s -o "$work/answer.xml" -w '%{time_total}\n' -H 'Content-Type: text/xml; charset="utf-8"' \
    -H 'SOAPAction: "urn:schemas-upnp-org:service:ContentDirectory:1#Browse"' --data-binary "$(envelope "$2")" "$1"
}
# The ids of the containers with these titles in the last answer, in the order asked; nothing when one is missing.
container_ids() {  # TITLE...
  python3 - "$work/answer.xml" "$@" <<'PY'
import html, re, sys
found = re.search(r"<Result>(.*)</Result>", open(sys.argv[1]).read(), re.S)
result = html.unescape(found.group(1)) if found else ""
ids = {html.unescape(match.group(2)): match.group(1)
       for match in re.finditer(r'<container id="([^"]*)"[^>]*>.*?<dc:title>([^<]*)</dc:title>', result)}
if all(title in ids for title in sys.argv[2:]):
    print(" ".join(ids[title] for title in sys.argv[2:]))
PY
}
returned() { sed -n 's:.*<NumberReturned>\([0-9]*\)</NumberReturned>.*:\1:p' "$work/answer.xml"; }
# "min median max" of the seconds read, in milliseconds.
spread() {
  sort -g | awk '{ v[NR] = $1 * 1000 } END {
    printf "%.1f/%.1f/%.1f", v[1], (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2, v[NR] }'
}
wait_for() {
  for _ in $(seq 300); do curl -sfo /dev/null "$1" && return 0; sleep 0.1; done
  echo "no answer from $1" >&2; exit 1
}
# Each answer must hold every entry; minidlna cuts an answer short at a size of its own (about 3,850 of these
# entries), which is noted beside its figures rather than ending the run.
check_returned() {  # NAME
  local got
  got=$(returned)
  [[ $got == "$videos" ]] && return 0
  if [[ $1 == minidlna && -n $got && $got -gt 0 ]]; then echo "$got" >"$work/short"; return 0; fi
  echo "$1 returned ${got:-no} entries" >&2
  exit 1
}
# Each folder's first (cold) Browse, then the warm runs on the first folder: min/median/max in ms, and the size of
# the answer's body in bytes.
measure() {  # NAME CONTROL-URL OBJECT-ID...
  local name=$1 url=$2 id cold warm note=""
  shift 2
  rm -f "$work/short"
  cold=$(for id in "$@"; do browse_time "$url" "$id"; check_returned "$name"; done | spread)
  warm=$(for _ in $(seq "$runs"); do browse_time "$url" "$1"; done | spread)
  check_returned "$name"
  [[ -f $work/short ]] && note="   (answers cut at $(cat "$work/short") entries)"
  printf '%-10s cold (%s runs) %s ms   warm (%s runs) %s ms   answer %s bytes%s\n' "$name" "$#" "$cold" "$runs" \
    "$warm" "$(stat -c %s "$work/answer.xml")" "$note"
}

# Ours, with its settings and caches in the temporary folder.
HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_CACHE_HOME="$work/home/cache" \
  XDG_DATA_HOME="$work/home/data" "$tool" serve "$work/media" --address 127.0.0.1 --port 8200 >/dev/null &
pids+=($!)
wait_for http://127.0.0.1:8200/device.xml
browse_time http://127.0.0.1:8200/content/control 0 >/dev/null
read -ra ours_folders <<<"$(container_ids "${titles[@]}")"
measure Vistagon http://127.0.0.1:8200/content/control "${ours_folders[@]}"

# minidlna: its scan fills the database before it answers; "cold" is its first Browse after the scan.
cat >"$work/minidlna/minidlna.conf" <<CONF
media_dir=V,$work/media
db_dir=$work/minidlna/db
log_dir=$work/minidlna/log
network_interface=lo
port=8201
friendly_name=bench
inotify=no
uuid=4d696e69-444c-164e-9d41-000000000001
CONF
start=$(date +%s.%N)
minidlnad -d -f "$work/minidlna/minidlna.conf" -P "$work/minidlna/minidlna.pid" >"$work/minidlna/out.log" 2>&1 &
pids+=($!)
wait_for http://127.0.0.1:8201/rootDesc.xml
# Its folder tree starts at 64 and shows a single media folder's contents directly; the scan is done when every
# folder lists all its clips.
theirs_folders=()
for _ in $(seq 3000); do
  browse_time http://127.0.0.1:8201/ctl/ContentDir 64 >/dev/null
  read -ra theirs_folders <<<"$(container_ids "${titles[@]}" || true)"
  scanned=0
  for id in "${theirs_folders[@]}"; do
    browse_time http://127.0.0.1:8201/ctl/ContentDir "$id" >/dev/null
    [[ $(sed -n 's:.*<TotalMatches>\([0-9]*\)</TotalMatches>.*:\1:p' "$work/answer.xml") == "$videos" ]] || break
    scanned=$((scanned + 1))
  done
  ((scanned == folders)) && break
  sleep 0.2
done
((${#theirs_folders[@]} == folders)) || { echo "minidlna never listed the clips" >&2; exit 1; }
scanned=$(date +%s.%N)
echo "minidlna scanned the library in $(printf '%.1f' "$(echo "($scanned - $start) * 1000" | bc -l)") ms (upper bound)"
# A fresh server process for a cold Browse, on the database the scan left.
kill "${pids[-1]}"; wait "${pids[-1]}" 2>/dev/null || true
unset 'pids[-1]'
minidlnad -d -f "$work/minidlna/minidlna.conf" -P "$work/minidlna/minidlna.pid" >>"$work/minidlna/out.log" 2>&1 &
pids+=($!)
wait_for http://127.0.0.1:8201/rootDesc.xml
measure minidlna http://127.0.0.1:8201/ctl/ContentDir "${theirs_folders[@]}"
echo "load: $(uptime)"
