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

# shellcheck source=bench/common.sh
source "$here/common.sh"
bench_need_tools nginx wrk python3
# Every trickler, wrk client and server connection is a descriptor of the proxy.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

bench_make_work zelk-load

# --- origin -------------------------------------------------------------------------
origin_port=$(free_port)
mkdir -p "$work/www"
head -c 100 /dev/urandom >"$work/www/small"
chmod 644 "$work/www/small"
start_nginx "$origin_port" 4 4096 "    keepalive_timeout 60s;
    default_type application/octet-stream;"

# --- proxy --------------------------------------------------------------------------
proxy_port=$(free_port)
write_proxy_config zelk "$proxy_port" ${max_threads:+"max_threads = $max_threads"}
run_proxy zelk "$proxy_port"
proxy_pid=$started_pid

# --- load ---------------------------------------------------------------------------
write_get_script "$work/keep.lua" "http://127.0.0.1:$origin_port/small"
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
