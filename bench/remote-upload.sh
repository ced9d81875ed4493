#!/usr/bin/env bash
# A 1 GiB upload over TLS on loopback, sent by the same curl to two servers: the phone remote server's media route
# (`vistagon-dev remote-server`, paired first) and nginx's WebDAV PUT with the same kind of key, each server pinned
# to one processor and curl to another. Prints MB/s as curl measures it and the server's peak resident memory
# (VmHWM of the process that received the body) before and after.
# Usage: bench/remote-upload.sh [BUILD_FOLDER] [SERVER_CPU] [CLIENT_CPU]   (default build/bench, 2 and 3; the size
# in MiB may be set with BENCH_UPLOAD_MIB, 1024 by default)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"

build=$(realpath -m "${1:-$here/../build/bench}")
server_cpu=${2:-2}
client_cpu=${3:-3}
bench_build "$build" vistagon-dev
bench_require nginx curl openssl taskset /usr/bin/python3

work=$(mktemp -d)
bench_scratch_home "$work"
ours= nginx_pid=
cleanup() {
  [[ -n $ours ]] && kill "$ours" 2>/dev/null && wait "$ours" 2>/dev/null
  [[ -n $nginx_pid ]] && kill "$nginx_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP PIPE

peak_kib() { awk '/^VmHWM/ { print $2 }' "/proc/$1/status"; }
rss_kib() { awk '/^VmRSS/ { print $2 }' "/proc/$1/status"; }

size=$(( ${BENCH_UPLOAD_MIB:-1024} * 1024 * 1024 ))
head -c "$size" /dev/urandom >"$work/upload.mp4"
cat "$work/upload.mp4" >/dev/null

# Ours, paired through the API with the code it prints.
port=$(bench_free_port)
taskset -c "$server_cpu" "$build/bin/vistagon-dev" remote-server --folder "$work/remote" --port "$port" \
  --address 127.0.0.1 --no-advertise >"$work/remote.json" 2>"$work/remote.log" &
ours=$!
for _ in $(seq 300); do grep -q '"code"' "$work/remote.json" 2>/dev/null && break; sleep 0.1; done
code=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["code"])' "$work/remote.json")
token=$(curl -sk "https://127.0.0.1:$port/api/v1/pair" -H 'Content-Type: application/json' \
  -d "{\"code\":\"$code\",\"deviceName\":\"Bench\",\"deviceID\":\"bench\"}" | python3 -c 'import json,sys; print(json.load(sys.stdin)["token"])')
before_rss=$(rss_kib "$ours") before_peak=$(peak_kib "$ours")
speed=$(taskset -c "$client_cpu" curl -sk -o "$work/answer.json" -w '%{speed_upload}' -X POST -T "$work/upload.mp4" \
  -H "Authorization: Bearer $token" -H 'Content-Type: video/mp4' "https://127.0.0.1:$port/api/v1/media")
grep -q '"mediaID"' "$work/answer.json" || { echo "the upload failed: $(cat "$work/answer.json")" >&2; exit 1; }
after_peak=$(peak_kib "$ours")
echo "vistagon: $(python3 -c "print(f'{$speed / 1e6:.1f}')") MB/s; server RSS $((before_rss / 1024)) MiB at the start, peak $((before_peak / 1024)) MiB before and $((after_peak / 1024)) MiB after"
kill "$ours"; wait "$ours" 2>/dev/null || true; ours=
rm -rf "$work/remote"

# nginx: one worker, WebDAV PUT into a folder, TLS with a P-256 key as ours uses.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=bench \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
mkdir -p "$work/nginx/put" "$work/nginx/body" "$work/nginx/logs"
port=$(bench_free_port)
cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
error_log $work/nginx/logs/error.log;
pid $work/nginx/nginx.pid;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/body; fastcgi_temp_path $work/nginx/body; uwsgi_temp_path $work/nginx/body;
  scgi_temp_path $work/nginx/body;
  server {
    listen 127.0.0.1:$port ssl;
    ssl_certificate $work/cert.pem;
    ssl_certificate_key $work/key.pem;
    location /put/ {
      root $work/nginx;
      dav_methods PUT;
      create_full_put_path on;
      client_max_body_size 0;
    }
  }
}
CONF
taskset -c "$server_cpu" nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" 2>"$work/nginx/logs/start.log" &
nginx_pid=$!
for _ in $(seq 300); do curl -sk -o /dev/null "https://127.0.0.1:$port/" && break; sleep 0.1; done
before_rss=$(rss_kib "$nginx_pid") before_peak=$(peak_kib "$nginx_pid")
speed=$(taskset -c "$client_cpu" curl -sk -o /dev/null -w '%{speed_upload}' -T "$work/upload.mp4" \
  "https://127.0.0.1:$port/put/upload.mp4")
[[ $(stat -c %s "$work/nginx/put/upload.mp4") == "$size" ]] || { echo "nginx kept no whole file" >&2; exit 1; }
after_peak=$(peak_kib "$nginx_pid")
echo "nginx:    $(python3 -c "print(f'{$speed / 1e6:.1f}')") MB/s; server RSS $((before_rss / 1024)) MiB at the start, peak $((before_peak / 1024)) MiB before and $((after_peak / 1024)) MiB after"
