#!/usr/bin/env bash
# Availability under hostile load, run by hand (never by ctest): the built proxy in front
# of an nginx origin on 127.0.0.1, with TRICKLERS connections that send their request
# heads one byte every five seconds (bench/load_bench.py) and WRK_CLIENTS keep-alive wrk
# clients at once. Meanwhile a normal client asks once a second on a new connection and
# must be answered within a second, for the whole run; at the end the proxy must still
# run. Prints the figures and "ok" or "MISSED".
#   bench/load_bench.sh [seconds, default 120]
# Environment: ZELK_BIN (default build/default/bin/zelk), TRICKLERS (500), WRK_CLIENTS
# (200), MAX_THREADS (1000). Every trickler holds a handler until client_timeout ends
# its head, so the hostile connections alone need more handlers than the default of 256;
# MAX_THREADS= (empty) runs with the default to show what that leaves a normal client.
# Needs nginx, wrk and python3; installs nginx and wrk with apt-get when run as root.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
zelk=${ZELK_BIN:-$root/build/default/bin/zelk}
seconds=${1:-120}
tricklers=${TRICKLERS:-500}
wrk_clients=${WRK_CLIENTS:-200}
max_threads=${MAX_THREADS-1000}

[[ $seconds =~ ^[0-9]+$ ]] && ((seconds >= 5 && seconds <= 3600)) ||
    { echo "seconds must be 5 to 3600" >&2; exit 2; }
[[ -x $zelk ]] || { echo "no proxy at $zelk: build it first (cmake --build build/default)" >&2; exit 2; }

missing=()
command -v nginx >/dev/null || [[ -x /usr/sbin/nginx ]] || missing+=(nginx)
command -v wrk >/dev/null || missing+=(wrk)
command -v python3 >/dev/null || missing+=(python3)
if ((${#missing[@]})); then
    if [[ $(id -u) -ne 0 ]]; then
        echo "missing: ${missing[*]} (run as root to install them with apt-get)" >&2
        exit 2
    fi
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null
fi
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
# Every trickler, wrk client and server connection is a descriptor of the proxy.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

work=$(mktemp -d /tmp/zelk-load.XXXXXX)
chmod 755 "$work"  # nginx workers may run as another user
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

wait_for_port() {
    local i
    for ((i = 0; i < 50; i++)); do
        if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
        sleep 0.1
    done
    echo "nothing listens on 127.0.0.1:$1" >&2
    return 1
}

# --- origin -------------------------------------------------------------------------
origin_port=$(free_port)
mkdir -p "$work/www" "$work/nginx"
head -c 100 /dev/urandom >"$work/www/small"
chmod 644 "$work/www/small"
cat >"$work/nginx/nginx.conf" <<EOF
worker_processes 4;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 4096; }
http {
    access_log off;
    keepalive_requests 1000000;
    keepalive_timeout 60s;
    client_body_temp_path $work/nginx/body;
    proxy_temp_path $work/nginx/proxy;
    fastcgi_temp_path $work/nginx/fastcgi;
    uwsgi_temp_path $work/nginx/uwsgi;
    scgi_temp_path $work/nginx/scgi;
    default_type application/octet-stream;
    server {
        listen 127.0.0.1:$origin_port;
        root $work/www;
    }
}
EOF
"$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" 2>"$work/nginx/stderr" &
pids+=($!)
wait_for_port "$origin_port"

# --- proxy --------------------------------------------------------------------------
proxy_port=$(free_port)
mkdir -p "$work/zelk/logs" "$work/zelk/data" "$work/zelk/service"
{
    echo "bind_to = 127.0.0.1:$proxy_port"
    echo "log_dir = $work/zelk/logs"
    echo "data_dir = $work/zelk/data"
    echo "config_dir = $work/zelk"
    [[ -z $max_threads ]] || echo "max_threads = $max_threads"
} >"$work/zelk/zelk.cfg"
ZELK_SERVICE_DIR="$work/zelk/service" "$zelk" -c "$work/zelk/zelk.cfg" \
    >"$work/zelk/stdout" 2>&1 &
proxy_pid=$!
pids+=("$proxy_pid")
wait_for_port "$proxy_port"

# --- load ---------------------------------------------------------------------------
cat >"$work/keep.lua" <<EOF
wrk.method = "GET"
wrk.path = "http://127.0.0.1:$origin_port/small"
wrk.headers["Host"] = "127.0.0.1:$origin_port"
EOF
timeout $((seconds + 60)) wrk -t4 -c"$wrk_clients" -d"$((seconds + 2))s" -s "$work/keep.lua" \
    "http://127.0.0.1:$proxy_port/" >"$work/wrk.out" 2>&1 &
wrk_pid=$!
pids+=("$wrk_pid")

verdict=ok
python3 "$here/load_bench.py" "$proxy_port" "$origin_port" "$seconds" "$tricklers" 5 || verdict=MISSED
wait "$wrk_pid" || true

awk '/requests in/ { n = $1 } /^Requests\/sec:/ { r = $2 } /Socket errors/ { e = $0 }
     END { printf "wrk keep-alive clients %s, %.0f requests/s, %d requests%s\n",
           "'"$wrk_clients"'", r, n, e ? " (" e ")" : "" }' "$work/wrk.out"
if kill -0 "$proxy_pid" 2>/dev/null; then
    echo "proxy                  still running"
else
    echo "proxy                  ENDED during the run"
    verdict=MISSED
fi
log="$work/zelk/logs/zelk.log"
printf 'proxy log              %s "System overload", %s "Panic"\n' \
    "$(grep -c 'System overload' "$log" || true)" "$(grep -c 'Panic' "$log" || true)"
echo "max_threads            ${max_threads:-the default}"
echo "verdict                $verdict"
