#!/usr/bin/env bash
# Photos from an MCP session on a TV: the time from the tools/call of show_photos to the simulated TV's fetch of the
# photo, and from slideshow "start" to its fetch of the slideshow stream (the first frame), beside each call's own
# answer. The session and `vistagon-dev simulate-tv` share a private network namespace; nothing leaves it.
# Usage: bench/mcp-photos.sh [BUILD_FOLDER]   (default build/bench, configured and built when needed)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"

build=$(realpath "${1:-$here/../build/bench}")
bench_build "$build" Vistagon vistagon-dev
bench_require python3 ffmpeg unshare ip

bench_work_folder
# The photos lie in the session's folder, so no alert asks for them.
mkdir -p "$work/library/Photos"
for index in 1 2 3 4 5; do
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=1920x1080" -frames:v 1 -vf "hue=h=$((index * 60))" \
    "$work/library/Photos/$index.jpg"
done

unshare -n bash -c '
  set -euo pipefail
  ip link set lo up; ip link set lo multicast on; ip route add 239.0.0.0/8 dev lo
  python3 "$2/mcp_photos.py" "$1/bin/vistagon-dev" "$3/Photos" 5 "$1/bin/Vistagon" --mcp "$3" 127.0.0.1
' bench "$build" "$here" "$work/library"
