#!/usr/bin/env bash
# The service's request rate against nginx on the same machine: GET / (the
# dashboard's index.html) and GET /api/status (a fresh store), with wrk as the
# load generator, the same connections and threads for both servers. nginx
# serves the same index.html bytes and the same status body as a fixed answer,
# so the figure is the cost of the HTTP layer and the handler, not the disk.
# nginx and wrk come from Debian and are installed here when missing (never
# in the test path). Usage: bench/http/run.sh [build dir]
# Prints "http_<name> <tessera req/s> <nginx req/s>" lines at the end.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-build}" && pwd)"
tessera="$build/tessera"
index="$root/dashboard/dist/index.html"
duration="${HTTP_BENCH_SECONDS:-10}"
connections="${HTTP_BENCH_CONNECTIONS:-64}"
threads=2
nginx_port=18080

[ -x "$tessera" ] || { echo "http bench: build $tessera first" >&2; exit 1; }
[ -f "$index" ] || { echo "http bench: $index is missing (build the dashboard)" >&2; exit 1; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}
if ! command -v nginx >/dev/null || ! command -v wrk >/dev/null; then
  echo "http bench: installing nginx-light and wrk"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    nginx-light wrk >/dev/null
fi

port_busy() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
# Another copy of the service (a test run, say) may hold the port a while.
for _ in $(seq 120); do port_busy 3000 || break; sleep 1; done
if port_busy 3000; then
  echo "http bench: port 3000 is in use; stop the other service first" >&2
  exit 1
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/tessera-http-bench-XXXXXX")"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The service on a fresh store in its own folder.
mkdir -p "$work/tessera"
(cd "$work/tessera" && HOME="$work/tessera" exec "$tessera" 2>"$work/tessera.log") &
pids+=($!)

# nginx as an ordinary process with its own prefix, on another port.
mkdir -p "$work/nginx/html/api" "$work/nginx/tmp"
cp "$index" "$work/nginx/html/index.html"
chmod -R a+rX "$work"
wait_for() {
  for _ in $(seq 200); do
    curl -fsS -o /dev/null "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  echo "http bench: $1 does not answer" >&2
  exit 1
}
wait_for http://127.0.0.1:3000/api/status
status_body="$(curl -fsS http://127.0.0.1:3000/api/status)"
cat >"$work/nginx/nginx.conf" <<EOF
worker_processes $threads;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $work/nginx/tmp/body;
  proxy_temp_path $work/nginx/tmp/proxy;
  fastcgi_temp_path $work/nginx/tmp/fastcgi;
  uwsgi_temp_path $work/nginx/tmp/uwsgi;
  scgi_temp_path $work/nginx/tmp/scgi;
  types { text/html html; }
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/nginx/html;
    location = /api/status {
      default_type application/json;
      return 200 '$status_body';
    }
  }
}
EOF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
pids+=($!)
wait_for "http://127.0.0.1:$nginx_port/"

# Requests per second of one wrk run; the server must answer every request
# with 200.
rate() {
  local out
  out="$(wrk -t"$threads" -c"$connections" -d"${duration}s" "$1")"
  if grep -q "Non-2xx" <<<"$out"; then
    echo "http bench: $1 answered errors:" >&2
    echo "$out" >&2
    exit 1
  fi
  sed -n 's/^Requests\/sec: *//p' <<<"$out"
}

cmp -s <(curl -fsS http://127.0.0.1:3000/) "$work/nginx/html/index.html" ||
  { echo "http bench: the two servers answer GET / differently" >&2; exit 1; }
echo "HTTP: wrk, $threads threads, $connections keep-alive connections, ${duration}s per run"
for name in index status; do
  path=/
  [ "$name" = status ] && path=/api/status
  ours="$(rate "http://127.0.0.1:3000$path")"
  theirs="$(rate "http://127.0.0.1:$nginx_port$path")"
  awk -v p="$path" -v o="$ours" -v t="$theirs" \
    'BEGIN { printf "  GET %-12s tessera %10.0f req/s   nginx %10.0f req/s   ratio %.2f\n", p, o, t, o / t }'
  echo "http_$name $ours $theirs"
done
