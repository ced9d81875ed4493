#!/usr/bin/env bash
# search_episodes of `Vistagon --mcp` on library trees of 10,000 and 100,000 video files, a query that matches
# nothing (the whole tree is walked) and a broad one (the walk stops at 25 matches), beside `fdfind` (Debian fd-find)
# over the same tree and, for the query without a match, `find -L TREE -iname '*WORD*'`; then the tools/call round
# trip of playback_status against a simulated TV found by SSDP in a private network namespace. Pin the script
# (taskset -c 6,7 ...) to put both sides on the same cores.
# Usage: bench/mcp-search.sh [BUILD_FOLDER]   (default build/bench, configured and built when needed)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"

build=$(realpath "${1:-$here/../build/bench}")
bench_build "$build" Vistagon vistagon-dev
bench_require python3 fdfind find unshare ip

# An empty configuration (a scratch home): the session searches the folder of its command line, not a library of
# this machine.
bench_work_folder

# Series folders of seasons of episodes, 100 files to a folder.
make_tree() {
  python3 - "$1" "$2" <<'PY'
import os, sys
root, count = sys.argv[1], int(sys.argv[2])
for index in range(count):
    series, season, episode = index // 1000, index // 100 % 10, index % 100
    folder = os.path.join(root, f"Series {series:03d}", f"Season {season + 1}")
    os.makedirs(folder, exist_ok=True)
    open(os.path.join(folder, f"Show {series:03d}.S{season + 1:02d}E{episode + 1:02d}.mkv"), "w").close()
PY
}

for count in 10000 100000; do
  make_tree "$work/tree-$count" "$count"
  echo "files=$count $(python3 "$here/mcp_search.py" search "$work/tree-$count" "$build/bin/Vistagon" --mcp "$work/tree-$count" 127.0.0.1)"
done

# The TV and the session share a private network namespace; nothing multicasts outside it.
mkdir -p "$work/empty"
unshare -n bash -c '
  set -euo pipefail
  ip link set lo up; ip link set lo multicast on; ip route add 239.0.0.0/8 dev lo
  "$1/bin/vistagon-dev" simulate-tv --address 127.0.0.2 --port 7676 --name Bench --ssdp >/dev/null &
  tv=$!
  trap "kill $tv" EXIT
  sleep 1
  python3 "$2/mcp_search.py" status "$1/bin/Vistagon" --mcp "$3" 127.0.0.1
' bench "$build" "$here" "$work/empty"
