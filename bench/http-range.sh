#!/usr/bin/env bash
# Serves one 1 GiB file by range over loopback from our server and from nginx, loads both with wrk (1 and 32
# connections, random ranges of 1 MiB), and prints both throughputs, their ratio and our memory per open stream.
# Usage: bench/http-range.sh [BUILD_FOLDER]   (default build/release; needs bench-http_range_server built there)
set -euo pipefail

build=${1:-build/release}
server_bin="$build/bench/bench-http_range_server"
[[ -x $server_bin ]] || { echo "missing $server_bin (build the benchmarks first)" >&2; exit 1; }
for tool in nginx wrk curl python3 truncate; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-dependencies)" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  [[ -f $work/nginx.pid ]] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP PIPE

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_for() {
  for _ in $(seq 100); do curl -sfo /dev/null -r 0-0 "$1" && return 0; sleep 0.1; done
  echo "no answer from $1" >&2
  cat "$work/nginx/error.log" >&2 2>/dev/null || true
  exit 1
}

size=$((1024 * 1024 * 1024))
mkdir -p "$work/www"
truncate -s "$size" "$work/www/movie.mp4"
# nginx's workers run as an unprivileged user when it is started by root: let them read the file.
chmod 0755 "$work" "$work/www"
chmod 0644 "$work/www/movie.mp4"

ours_port=$(free_port)
"$server_bin" "$work/www/movie.mp4" "$ours_port" &
pids+=($!)
ours_pid=$!

nginx_port=$(free_port)
mkdir -p "$work/nginx"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon on;
pid $work/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $work/nginx;
  proxy_temp_path $work/nginx;
  fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx;
  scgi_temp_path $work/nginx;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
  }
}
CONF
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx"

wait_for "http://127.0.0.1:$ours_port/movie.mp4"
wait_for "http://127.0.0.1:$nginx_port/movie.mp4"

cat >"$work/ranges.lua" <<'LUA'
-- Random 1 MiB ranges of the 1 GiB file, the way a TV seeks and reads ahead.
local chunk = 1024 * 1024
local chunks = 1024
math.randomseed(os.time())
request = function()
  local first = math.random(0, chunks - 1) * chunk
  return wrk.format("GET", "/movie.mp4", { Range = "bytes=" .. first .. "-" .. (first + chunk - 1) })
end
LUA

# Bytes per second from wrk's "Transfer/sec" line.
throughput() {
  wrk -t "$2" -c "$2" -d 10s -s "$work/ranges.lua" "$1" | awk '/Transfer\/sec/ {
    v = $2; unit = substr(v, length(v) - 1); n = substr(v, 1, length(v) - 2) + 0
    if (unit == "KB") n *= 1024; else if (unit == "MB") n *= 1048576; else if (unit == "GB") n *= 1073741824
    printf "%.0f\n", n }'
}

printf '%-12s %14s %14s %8s\n' connections "ours MiB/s" "nginx MiB/s" ratio
for connections in 1 32; do
  ours=$(throughput "http://127.0.0.1:$ours_port/movie.mp4" "$connections")
  theirs=$(throughput "http://127.0.0.1:$nginx_port/movie.mp4" "$connections")
  awk -v c="$connections" -v o="$ours" -v t="$theirs" \
    'BEGIN { printf "%-12s %14.1f %14.1f %8.2f\n", c, o / 1048576, t / 1048576, (t > 0 ? o / t : 0) }'
done

# Memory per open stream: 64 clients each hold a whole-file response open while reading slowly.
rss() { awk '/VmRSS/ { print $2 }' "/proc/$ours_pid/status"; }
before=$(rss)
streams=64
for _ in $(seq "$streams"); do
  curl -s --limit-rate 16k -o /dev/null "http://127.0.0.1:$ours_port/movie.mp4" &
  pids+=($!)
done
sleep 3
after=$(rss)
awk -v b="$before" -v a="$after" -v n="$streams" \
  'BEGIN { printf "memory per open stream: %.1f KiB (RSS %d KiB before, %d KiB with %d streams)\n", (a - b) / n, b, a, n }'
