#!/usr/bin/env bash
# MCP "ping" through a pipe: `Vistagon --mcp` against the official MCP SDK's own stdio server (McpServer with one
# tool, bench/mcp-sdk-server.mjs) driven the same way: the round trip of one ping at a time (median and 99th
# percentile of 1,800 after 200 to warm up) and 100,000 pings written at once. Prints both and the ratios.
# Usage: bench/mcp-ping.sh [BUILD_FOLDER]   (default build/bench, configured and built when needed)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"

build=$(realpath "${1:-$here/../build/bench}")
bench_build "$build" Vistagon
bench_require node python3
[[ -d $here/../node_modules/@modelcontextprotocol/sdk ]] || { echo "missing the MCP SDK (scripts/install-dependencies)" >&2; exit 1; }

bench_work_folder
media=$work/media
mkdir "$media"

ours=$(python3 "$here/mcp_ping.py" vistagon "$build/bin/Vistagon" --mcp "$media" 127.0.0.1)
theirs=$(python3 "$here/mcp_ping.py" mcp-sdk node "$here/mcp-sdk-server.mjs")
echo "$ours"
echo "$theirs"
python3 - "$ours" "$theirs" <<'PY'
import json, sys
ours, theirs = json.loads(sys.argv[1]), json.loads(sys.argv[2])
for key in ("round_trip_median_us", "round_trip_p99_us", "pings_100k_seconds"):
    print(f"{key}: vistagon {ours[key]}, mcp-sdk {theirs[key]}, sdk/vistagon {theirs[key] / ours[key]:.2f}")
PY
