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

# shellcheck source=bench/common.sh
source "$here/common.sh"
bench_need_tools nginx strace
bench_make_work zelk-syscalls

origin_port=$(free_port)
mkdir -p "$work/www"
head -c 100 /dev/urandom >"$work/www/small"
head -c 10240 /dev/urandom >"$work/www/medium"
chmod 644 "$work/www/"*
start_nginx "$origin_port" 1 64 "    sendfile on;
    default_type application/octet-stream;"

proxy_port=$(free_port)
log_setting=$([[ $logging == on ]] && echo true || echo false)
write_proxy_config zelk "$proxy_port" "log = $log_setting" "http_log = false" "crunch_log = false"
run_proxy zelk "$proxy_port"
proxy_pid=$started_pid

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
