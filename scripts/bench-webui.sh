#!/usr/bin/env bash
# CPU time per request of the WebUI server beside nginx's, both serving the same 1 MiB file on
# loopback to the same wrk load in one run (a new connection per request for both, as the
# WebUI server closes every connection). The figure that counts is the ratio; the machine's
# load moves both sides alike. Needs nginx and wrk (Debian packages nginx and wrk), which the
# project does not install for you.
#   scripts/bench-webui.sh [SECONDS]       seconds per server, default 10
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-10}
serve="$here/build/release/bench/zelvoro_webui_serve"
nginx=$(command -v nginx || echo /usr/sbin/nginx)

missing=()
[ -x "$nginx" ] || missing+=("nginx (apt-get install nginx)")
command -v wrk >/dev/null || missing+=("wrk (apt-get install wrk)")
[ -x "$serve" ] || missing+=("$serve (make bench builds it)")
if [ ${#missing[@]} -gt 0 ]; then
  echo "bench-webui: missing:" >&2
  printf '  - %s\n' "${missing[@]}" >&2
  exit 1
fi

work=$(mktemp -d)
# nginx's worker drops its privileges and must still reach the files.
chmod 755 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/site"
head -c 1048576 /dev/urandom >"$work/site/file.bin"
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# Clock ticks of user and system time of a process and its threads.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
ticks_per_second=$(getconf CLK_TCK)

# run NAME PORT PID...: drives the server with wrk and prints its CPU per request.
run() {
  local name=$1 port=$2
  shift 2
  local before=0 after=0 pid
  for pid in "$@"; do before=$((before + $(cpu_ticks "$pid"))); done
  local out
  out=$(wrk -t1 -c8 -d"${seconds}s" -H 'Connection: close' "http://127.0.0.1:$port/file.bin")
  for pid in "$@"; do after=$((after + $(cpu_ticks "$pid"))); done
  local requests errors
  requests=$(awk '/requests in/ { print $1 }' <<<"$out")
  errors=$(awk '/Non-2xx|Socket errors/ { print }' <<<"$out")
  local micros=$(((after - before) * 1000000 / ticks_per_second / requests))
  printf '%-22s %8d requests  %6d us CPU per request  %s\n' "$name" "$requests" "$micros" \
    "$errors" >&2
  echo "$micros"
}

# nginx as Debian configures it (sendfile on), and once without sendfile, which copies through
# user space as the WebUI server does.
start_nginx() {
  local port=$1 sendfile=$2 dir="$work/nginx-$1"
  mkdir -p "$dir"
  cat >"$dir/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile $sendfile;
  keepalive_timeout 0;
  client_body_temp_path $dir/body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
  server { listen 127.0.0.1:$port; root $work/site; }
}
CONF
  "$nginx" -c "$dir/nginx.conf" -e "$dir/error.log" </dev/null >/dev/null 2>&1 &
  local master=$!
  pids+=("$master")
  until (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do sleep 0.1; done
  # The master and its worker; the worker does the serving.
  started="$master $(pgrep -P "$master" | tr '\n' ' ')"
}

webui_port=$(free_port)
coproc SERVE { exec "$serve" "$work/site" "$webui_port"; }
pids+=("$SERVE_PID")
read -r _ <&"${SERVE[0]}"

nginx_port=$(free_port)
start_nginx "$nginx_port" on
nginx_pids=$started
plain_port=$(free_port)
start_nginx "$plain_port" off
plain_pids=$started

echo "1 MiB file, wrk -t1 -c8, ${seconds} s each, new connection per request"
ours=$(run "WebUI server" "$webui_port" "$SERVE_PID")
# shellcheck disable=SC2086
base=$(run "nginx (sendfile on)" "$nginx_port" $nginx_pids)
# shellcheck disable=SC2086
plain=$(run "nginx (sendfile off)" "$plain_port" $plain_pids)
awk -v a="$ours" -v b="$base" -v c="$plain" 'BEGIN {
  printf "WebUI server / nginx: %.2f (sendfile on), %.2f (sendfile off)\n", a / b, a / c }'
