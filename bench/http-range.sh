#!/usr/bin/env bash
# Serves one real 1080p H.264 video (about 1 GiB) as /video/1 of our media server (`vistagon-dev serve`) and as a
# plain file of nginx, over loopback; loads both with wrk (1 and 32 connections, random ranges of 1 MiB) and prints
# both throughputs, their ratio, and the server's memory with 50 range streams open at once. Both servers run on the
# same processors (BENCH_SERVER_CPUS, 6,7 by default) and wrk on others (BENCH_CLIENT_CPUS, 2-5 by default).
# Usage: bench/http-range.sh [BUILD_FOLDER]   (default build/bench, configured and built when needed)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"

build=${1:-$here/../build/bench}
bench_build "$build" vistagon-dev
dev_bin="$build/bin/vistagon-dev"
bench_require nginx wrk curl ffmpeg taskset
server_cpus=${BENCH_SERVER_CPUS:-6,7}
client_cpus=${BENCH_CLIENT_CPUS:-2-5}

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  [[ -f $work/nginx.pid ]] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP PIPE

wait_for() {
  bench_wait_for "$1" && return 0
  cat "$work/nginx/error.log" "$work/serve.log" >&2 2>/dev/null || true
  exit 1
}

mkdir -p "$work/www"
# A real file, so the media server plans and serves it as a TV would get it (as it is: H.264 in MP4).
echo "making the 1 GiB fixture…" >&2
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=25:duration=150" \
  -c:v libx264 -preset ultrafast -b:v 56M -maxrate 56M -bufsize 16M -pix_fmt yuv420p "$work/www/movie.mp4"
size=$(stat -c %s "$work/www/movie.mp4")
# nginx's workers run as an unprivileged user when it is started by root: let them read the file.
chmod 0755 "$work" "$work/www"
chmod 0644 "$work/www/movie.mp4"

ours_port=$(bench_free_port)
taskset -c "$server_cpus" "$dev_bin" serve "$work/www" --address 127.0.0.1 --port "$ours_port" >"$work/serve.log" 2>&1 &
pids+=($!)
ours_pid=$!
ours_url="http://127.0.0.1:$ours_port/video/1"

nginx_port=$(bench_free_port)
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
taskset -c "$server_cpus" nginx -c "$work/nginx/nginx.conf" -p "$work/nginx"

wait_for "$ours_url"
wait_for "http://127.0.0.1:$nginx_port/movie.mp4"

cat >"$work/ranges.lua" <<'LUA'
-- Random 1 MiB ranges of the file, the way a TV seeks and reads ahead.
local chunk = 1024 * 1024
local chunks = math.floor(SIZE / chunk)
math.randomseed(os.time())
request = function()
  local first = math.random(0, chunks - 1) * chunk
  return wrk.format("GET", nil, { Range = "bytes=" .. first .. "-" .. (first + chunk - 1) })
end
LUA
sed -i "s/SIZE/$size/" "$work/ranges.lua"

# Bytes per second from wrk's "Transfer/sec" line.
throughput() {
  taskset -c "$client_cpus" wrk -t "$2" -c "$2" -d 10s -s "$work/ranges.lua" "$1" | awk '/Transfer\/sec/ {
    v = $2; unit = substr(v, length(v) - 1); n = substr(v, 1, length(v) - 2) + 0
    if (unit == "KB") n *= 1024; else if (unit == "MB") n *= 1048576; else if (unit == "GB") n *= 1073741824
    printf "%.0f\n", n }'
}

printf '%-12s %14s %14s %8s\n' connections "ours MiB/s" "nginx MiB/s" ratio
for connections in 1 32; do
  ours=$(throughput "$ours_url" "$connections")
  theirs=$(throughput "http://127.0.0.1:$nginx_port/movie.mp4" "$connections")
  awk -v c="$connections" -v o="$ours" -v t="$theirs" \
    'BEGIN { printf "%-12s %14.1f %14.1f %8.2f\n", c, o / 1048576, t / 1048576, (t > 0 ? o / t : 0) }'
done

# Memory with open streams: 50 clients each hold a range response open while reading slowly, as TVs do.
rss() { awk '/VmRSS/ { print $2 }' "/proc/$ours_pid/status"; }
before=$(rss)
streams=50
for index in $(seq "$streams"); do
  curl -s --limit-rate 16k -r "$((index * 1048576))-" -o /dev/null "$ours_url" &
  pids+=($!)
done
sleep 3
after=$(rss)
awk -v b="$before" -v a="$after" -v n="$streams" \
  'BEGIN { printf "memory per open stream: %.1f KiB (RSS %d KiB before, %d KiB with %d streams)\n", (a - b) / n, b, a, n }'
