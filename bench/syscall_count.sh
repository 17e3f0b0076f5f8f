#!/usr/bin/env bash
# Counts the built proxy's system calls per keep-alive GET of a 10 KB file from a local
# nginx, with strace. Run by hand (not in CI):
#   bench/syscall_count.sh [requests, default 10] [log: off (default) or on]
# "on" writes the main log at Info, as the shipped configuration does.
# Needs nginx, strace, python3; installs nginx and strace with apt-get when run as root.
# Environment: ZELK_BIN (default build/default/bin/zelk), BENCH_FILE (medium = 10 KB,
# small = 100 B), KEEP_TRACE (a file to keep the whole strace output in).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
zelk=${ZELK_BIN:-$root/build/default/bin/zelk}
requests=${1:-10}
logging=${2:-off}
file=${BENCH_FILE:-medium}

[[ $requests =~ ^[0-9]+$ ]] && ((requests >= 1 && requests <= 10000)) ||
    { echo "requests must be 1 to 10000" >&2; exit 2; }
[[ $logging == on || $logging == off ]] || { echo "log must be on or off" >&2; exit 2; }
[[ -x $zelk ]] || { echo "no proxy at $zelk: build it first" >&2; exit 2; }

missing=()
command -v nginx >/dev/null || [[ -x /usr/sbin/nginx ]] || missing+=(nginx)
command -v strace >/dev/null || missing+=(strace)
if ((${#missing[@]})); then
    if [[ $(id -u) -ne 0 ]]; then
        echo "missing: ${missing[*]} (run as root to install them with apt-get)" >&2
        exit 2
    fi
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null
fi
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

work=$(mktemp -d /tmp/zelk-syscalls.XXXXXX)
chmod 755 "$work"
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

origin_port=$(free_port)
mkdir -p "$work/www" "$work/nginx"
head -c 100 /dev/urandom >"$work/www/small"
head -c 10240 /dev/urandom >"$work/www/medium"
chmod 644 "$work/www/"*
cat >"$work/nginx/nginx.conf" <<EOF
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 64; }
http {
    access_log off;
    sendfile on;
    keepalive_requests 1000000;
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

proxy_port=$(free_port)
mkdir -p "$work/zelk/logs" "$work/zelk/data" "$work/zelk/service"
log_setting=$([[ $logging == on ]] && echo true || echo false)
cat >"$work/zelk/zelk.cfg" <<EOF
bind_to = 127.0.0.1:$proxy_port
log = $log_setting
http_log = false
crunch_log = false
log_dir = $work/zelk/logs
data_dir = $work/zelk/data
config_dir = $work/zelk
EOF
ZELK_SERVICE_DIR="$work/zelk/service" "$zelk" -c "$work/zelk/zelk.cfg" \
    >"$work/zelk/stdout" 2>&1 &
proxy_pid=$!
pids+=("$proxy_pid")
wait_for_port "$proxy_port"

strace -f -ttt -qq -o "$work/trace" -p "$proxy_pid" 2>"$work/strace.err" &
strace_pid=$!
pids+=("$strace_pid")
# strace has attached to every thread once its output file exists.
for ((i = 0; i < 100; i++)); do [[ -s $work/trace ]] && break; sleep 0.05; done
touch "$work/ready"

read -r quiet start end < <(python3 "$here/syscall_count.py" "$proxy_port" "$origin_port" \
    "$file" "$requests" "$work/trace" "$work/ready")
kill "$strace_pid" 2>/dev/null || true
wait "$strace_pid" 2>/dev/null || true
[[ -n ${KEEP_TRACE:-} ]] && cp "$work/trace" "$KEEP_TRACE"
echo "file $file, main log $logging"
python3 "$here/syscall_count.py" --count "$work/trace" "$quiet" "$start" "$end" "$requests"
