#!/usr/bin/env bash
# Serves one real 1080p H.264 video of 1 GiB as /video/1 of our media server (`vistagon-dev serve`) and as a plain
# file of nginx, over loopback; loads both with wrk (1 and 32 connections, random ranges of 1 MiB, the same ranges
# for both) and prints, for each side, the throughput (min/median/max of RUNS runs), wrk's errors and non-2xx answers,
# and the server's processor time and system calls per request; then the server's memory with 50 range streams open
# at once. With THREADS above 1, our server serves on that many threads and nginx runs that many workers. Both
# servers run on the same processors (BENCH_SERVER_CPUS, 6,7 by default) and wrk on others (BENCH_CLIENT_CPUS, 2-5
# by default). Everything runs in a scratch home (bench_work_folder): our server's stores are never the user's.
# Usage: bench/http-range.sh [BUILD_FOLDER] [RUNS] [THREADS]   (default build/bench, configured and built when
#   needed, 3 and 1)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"

build=${1:-$here/../build/bench}
runs=${2:-3}
threads=${3:-1}
bench_build "$build" vistagon-dev
dev_bin="$build/bin/vistagon-dev"
bench_require nginx wrk curl ffmpeg taskset perf
server_cpus=${BENCH_SERVER_CPUS:-6,7}
client_cpus=${BENCH_CLIENT_CPUS:-2-5}

bench_work_folder

wait_for() {
  bench_wait_for "$1" && return 0
  cat "$work/nginx/error.log" "$work/serve.log" >&2 2>/dev/null || true
  exit 1
}

mkdir -p "$work/www"
# A real file, so the media server plans and serves it as a TV would get it (as it is: H.264 in MP4). Constant bit
# rate with filler, so that 150 s come to 1 GiB whatever the test picture compresses to.
echo "making the 1 GiB fixture…" >&2
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=25:duration=150" \
  -c:v libx264 -preset ultrafast -b:v 57265k -minrate 57265k -maxrate 57265k -bufsize 8M \
  -x264-params nal-hrd=cbr:force-cfr=1 -pix_fmt yuv420p "$work/www/movie.mp4"
size=$(stat -c %s "$work/www/movie.mp4")
echo "fixture: $size bytes ($(awk -v s="$size" 'BEGIN { printf "%.2f", s / 1073741824 }') GiB)" >&2
# nginx's workers run as an unprivileged user when it is started by root: let them read the file.
chmod 0755 "$work" "$work/www"
chmod 0644 "$work/www/movie.mp4"

ours_port=$(bench_free_port)
serve_options=()
[[ $threads -gt 1 ]] && serve_options=(--threads "$threads")
taskset -c "$server_cpus" "$dev_bin" serve "$work/www" --address 127.0.0.1 --port "$ours_port" "${serve_options[@]}" \
  >"$work/serve.log" 2>&1 &
pids+=($!)
ours_pid=$!
ours_url="http://127.0.0.1:$ours_port/video/1"

nginx_port=$(bench_free_port)
mkdir -p "$work/nginx"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes $threads;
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
stop_nginx() { [[ -f $work/nginx.pid ]] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true; }
trap 'stop_nginx; bench_end_work' EXIT

wait_for "$ours_url"
wait_for "http://127.0.0.1:$nginx_port/movie.mp4"
nginx_workers=$(pgrep -d, -P "$(cat "$work/nginx.pid")")

cat >"$work/ranges.lua" <<'LUA'
-- Random 1 MiB ranges of the file, the way a TV seeks and reads ahead. Each thread (one connection each) has its
-- own sequence, the same for every run and both servers.
local chunk = 1024 * 1024
local chunks = math.floor(SIZE / chunk)
local counter = 0
setup = function(thread)
  counter = counter + 1
  thread:set("id", counter)
end
init = function(args)
  math.randomseed(1000 + id)
end
request = function()
  local first = math.random(0, chunks - 1) * chunk
  return wrk.format("GET", nil, { Range = "bytes=" .. first .. "-" .. (first + chunk - 1) })
end
LUA
sed -i "s/SIZE/$size/" "$work/ranges.lua"

# One wrk run of CONNECTIONS against URL while perf counts the server processes PIDS (comma-separated); prints
# "MiB/s requests errors non2xx cpu_us_per_request syscalls_per_request".
measure() {
  local url=$1 connections=$2 server=$3
  local out="$work/wrk.out" counts="$work/perf.out"
  perf stat -x, -e task-clock,raw_syscalls:sys_enter -p "$server" -o "$counts" -- sleep 11 &
  local perf_pid=$!
  sleep 0.5
  taskset -c "$client_cpus" wrk -t "$connections" -c "$connections" -d 10s -s "$work/ranges.lua" "$url" >"$out"
  wait "$perf_pid"
  awk -v counts="$counts" '
    /Transfer\/sec/ { v = $2; unit = substr(v, length(v) - 1); n = substr(v, 1, length(v) - 2) + 0
      if (unit == "KB") n *= 1024; else if (unit == "MB") n *= 1048576; else if (unit == "GB") n *= 1073741824
      bytes = n }
    / requests in / { requests = $1 }
    /Socket errors/ { gsub(",", ""); errors = $4 + $6 + $8 + $10 }
    /Non-2xx/ { non2xx = $5 }
    END {
      while ((getline line < counts) > 0) {
        split(line, f, ",")
        if (f[3] == "task-clock") cpu = f[1] * 1000
        if (f[3] == "raw_syscalls:sys_enter") calls = f[1]
      }
      # perf counts 11 s around wrk'"'"'s 10: the server is idle outside them.
      printf "%.1f %d %d %d %.1f %.2f\n", bytes / 1048576, requests, errors + 0, non2xx + 0,
        (requests > 0 ? cpu / requests : 0), (requests > 0 ? calls / requests : 0) }' "$out"
}

summary() {  # values…: min/median/max
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.1f/%.1f/%.1f", v[1], m, v[NR] }'
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg); $threads serving thread(s) / nginx worker(s); $runs runs" >&2
printf '%-5s %-6s %-22s %7s %7s %9s %9s\n' conns side "MiB/s min/med/max" errors non2xx "cpu µs/r" "calls/r"
for connections in 1 32; do
  declare -A rate=() cpu=() calls=() bad=() other=()
  for ((run = 0; run < runs; run++)); do
    for side in ours nginx; do
      if [[ $side == ours ]]; then
        read -r mib _ errors non2xx us sc < <(measure "$ours_url" "$connections" "$ours_pid")
      else
        read -r mib _ errors non2xx us sc < <(measure "http://127.0.0.1:$nginx_port/movie.mp4" "$connections" \
          "$nginx_workers")
      fi
      rate[$side]+="$mib "
      cpu[$side]+="$us "
      calls[$side]+="$sc "
      bad[$side]=$((${bad[$side]:-0} + errors))
      other[$side]=$((${other[$side]:-0} + non2xx))
    done
  done
  for side in ours nginx; do
    # shellcheck disable=SC2086
    printf '%-5s %-6s %-22s %7d %7d %9s %9s\n' "$connections" "$side" "$(summary ${rate[$side]})" "${bad[$side]}" \
      "${other[$side]}" "$(summary ${cpu[$side]} | cut -d/ -f2)" "$(summary ${calls[$side]} | cut -d/ -f2)"
  done
  # shellcheck disable=SC2086
  awk -v o="$(summary ${rate[ours]} | cut -d/ -f2)" -v t="$(summary ${rate[nginx]} | cut -d/ -f2)" \
    -v c="$connections" 'BEGIN { printf "%-5s ratio of medians (ours / nginx): %.2f\n", c, (t > 0 ? o / t : 0) }'
  unset rate cpu calls bad other
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)" >&2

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
