#!/usr/bin/env bash
# Measures the built proxy against an nginx origin on 127.0.0.1, through the proxy and
# directly in the same run, and prints proxy/direct ratios and the proxy's peak memory.
# Run by hand (not in CI):  bench/proxy_bench.sh [seconds per wrk run, default 5]
# Needs nginx, wrk and curl; installs nginx and wrk with apt-get when run as root.
# Environment: ZELK_BIN (default build/default/bin/zelk), BENCH_THREADS (wrk threads, 4).
# ZELK_BASELINE_BIN names a second build to compare with (the same sources without a
# change, say): the request-rate cases then also run BENCH_ROUNDS times (default 5) against
# both proxies by turns, and a second table gives the medians and their ratio, which a busy
# machine disturbs far less than it does two runs of this script one after the other.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
zelk=${ZELK_BIN:-$root/build/default/bin/zelk}
baseline=${ZELK_BASELINE_BIN:-}
rounds=${BENCH_ROUNDS:-5}
seconds=${1:-5}
wrk_threads=${BENCH_THREADS:-4}
connections=32

[[ $seconds =~ ^[0-9]+$ ]] && ((seconds >= 1 && seconds <= 60)) ||
    { echo "seconds per run must be 1 to 60" >&2; exit 2; }
[[ -x $zelk ]] || { echo "no proxy at $zelk: build it first (cmake --build build/default)" >&2; exit 2; }
[[ -z $baseline || -x $baseline ]] || { echo "no baseline proxy at $baseline" >&2; exit 2; }
[[ $rounds =~ ^[0-9]+$ ]] && ((rounds >= 1 && rounds <= 50)) ||
    { echo "BENCH_ROUNDS must be 1 to 50" >&2; exit 2; }

missing=()
command -v nginx >/dev/null || [[ -x /usr/sbin/nginx ]] || missing+=(nginx)
command -v wrk >/dev/null || missing+=(wrk)
command -v curl >/dev/null || missing+=(curl)
if ((${#missing[@]})); then
    if [[ $(id -u) -ne 0 ]]; then
        echo "missing: ${missing[*]} (run as root to install them with apt-get)" >&2
        exit 2
    fi
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null
fi
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

work=$(mktemp -d /tmp/zelk-bench.XXXXXX)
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

# Waits up to five seconds for something to listen on 127.0.0.1:$1.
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
head -c 10240 /dev/urandom >"$work/www/medium"
head -c $((50 * 1024 * 1024)) /dev/zero >"$work/www/large"
chmod 644 "$work/www/"*
cat >"$work/nginx/nginx.conf" <<EOF
worker_processes 4;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 1024; }
http {
    access_log off;
    sendfile on;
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
# Starts a proxy binary in a directory of its own on a free port: sets started_port and
# started_pid.
start_proxy() {  # binary, name
    local dir=$work/$2
    started_port=$(free_port)
    mkdir -p "$dir/logs" "$dir/data" "$dir/service"
    cat >"$dir/zelk.cfg" <<EOF
bind_to = 127.0.0.1:$started_port
max_threads = 100
log = false
http_log = false
crunch_log = false
log_dir = $dir/logs
data_dir = $dir/data
config_dir = $dir
EOF
    ZELK_SERVICE_DIR="$dir/service" "$1" -d -c "$dir/zelk.cfg" >"$dir/stdout" 2>&1 &
    started_pid=$!
    pids+=("$started_pid")
    wait_for_port "$started_port"
}
start_proxy "$zelk" zelk
proxy_port=$started_port
proxy_pid=$started_pid
if [[ -n $baseline ]]; then
    start_proxy "$baseline" baseline
    baseline_port=$started_port
    baseline_pid=$started_pid
fi

# --- measurements -------------------------------------------------------------------
# One request script per case: the same absolute-form request goes to the proxy and,
# for the direct figure, to nginx itself (which accepts absolute-form targets).
write_script() {  # file, path, close
    {
        echo "wrk.method = \"GET\""
        echo "wrk.path = \"http://127.0.0.1:$origin_port/$2\""
        echo "wrk.headers[\"Host\"] = \"127.0.0.1:$origin_port\""
        if [[ $3 == close ]]; then echo "wrk.headers[\"Connection\"] = \"close\""; fi
    } >"$1"
}

clock_ticks=$(getconf CLK_TCK)
# CPU time the proxy has used so far, in clock ticks (user and system).
proxy_ticks() { awk '{ print $14 + $15 }' "/proc/$proxy_pid/stat"; }

# Prints the requests per second and the number of requests of one wrk run against
# 127.0.0.1:$1 with script $2.
run_wrk() {
    local out
    out=$(timeout $((seconds + 30)) wrk -t"$wrk_threads" -c"$connections" -d"${seconds}s" \
        -s "$2" "http://127.0.0.1:$1/" 2>&1) || { echo "wrk failed: $out" >&2; echo "0 0"; return; }
    if grep -qE 'Socket errors|Non-2xx' <<<"$out"; then
        grep -E 'Socket errors|Non-2xx' <<<"$out" | sed "s/^/  port $1: /" >&2
    fi
    awk '/requests in/ { n = $1 } /^Requests\/sec:/ { r = $2 } END { print r + 0, n + 0 }' <<<"$out"
}

# Prints the best of three single downloads of the large file, in bytes per second.
download_rate() {  # extra curl arguments
    local best=0 rate i
    for ((i = 0; i < 3; i++)); do
        rate=$(curl -s --max-time 60 -o /dev/null -w '%{speed_download}' "$@" \
            "http://127.0.0.1:$origin_port/large") || rate=0
        best=$(awk -v a="$best" -v b="$rate" 'BEGIN { print (b > a) ? b : a }')
    done
    echo "$best"
}

results=()
row() {  # label, proxy, direct, minimum ratio or -, proxy CPU microseconds per request or -
    results+=("$(awk -v l="$1" -v p="$2" -v d="$3" -v t="$4" -v c="$5" 'BEGIN {
        r = d > 0 ? p / d : 0
        verdict = t == "-" ? "" : (r >= t ? "ok" : "MISSED")
        target = t == "-" ? "" : ">= " t
        printf "%-34s %12.0f %12.0f %7.2f  %-7s %-6s %s", l, p, d, r, target, verdict, c }')")
}

write_script "$work/warm.lua" medium keep
run_wrk "$proxy_port" "$work/warm.lua" >/dev/null  # fills the upstream pool

for file in small medium; do
    for mode in keep close; do
        script="$work/$file-$mode.lua"
        write_script "$script" "$file" "$mode"
        before=$(proxy_ticks)
        read -r proxied count < <(run_wrk "$proxy_port" "$script")
        cpu=$(awk -v t=$(($(proxy_ticks) - before)) -v n="$count" -v hz="$clock_ticks" \
            'BEGIN { if (n > 0) printf "%.0f", t / hz * 1e6 / n; else print "-" }')
        read -r direct _ < <(run_wrk "$origin_port" "$script")
        size=$([[ $file == small ]] && echo "100 B" || echo "10 KB")
        label=$([[ $mode == keep ]] && echo "keep-alive" || echo "new connection")
        target=-
        [[ $file == medium && $mode == keep ]] && target=0.5
        [[ $file == medium && $mode == close ]] && target=0.3
        row "$label $size (requests/s)" "$proxied" "$direct" "$target" "$cpu"
    done
done

# An empty --noproxy keeps a no_proxy variable from sending the proxied download direct.
proxied=$(download_rate --noproxy '' --proxy "http://127.0.0.1:$proxy_port")
direct=$(download_rate --noproxy '*')
row "50 MB download (MB/s)" "$(awk -v v="$proxied" 'BEGIN { print v / 1048576 }')" \
    "$(awk -v v="$direct" 'BEGIN { print v / 1048576 }')" 0.5 -

kill -0 "$proxy_pid" 2>/dev/null || { echo "the proxy died during the run" >&2; exit 1; }
peak_kb=$(awk '/^VmHWM:/ { print $2 }' "/proc/$proxy_pid/status")

printf '%-34s %12s %12s %7s  %-14s %s\n' "case ($connections connections, ${seconds}s)" proxy direct ratio \
    target "proxy CPU us/request"
printf '%s\n' "${results[@]}"
awk -v kb="$peak_kb" 'BEGIN { printf "%-34s %9.1f MB %20s  %-7s %s\n", "proxy peak resident memory",
    kb / 1024, "", "< 20 MB", (kb < 20 * 1024) ? "ok" : "MISSED" }'

if [[ -n $baseline ]]; then
    kill -0 "$baseline_pid" 2>/dev/null || { echo "the baseline proxy died during the run" >&2; exit 1; }
    median() { sort -n | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
    run_wrk "$baseline_port" "$work/warm.lua" >/dev/null
    compared=()
    for file in small medium; do
        for mode in keep close; do
            script="$work/$file-$mode.lua"
            this=() base=() paired=()
            for ((round = 0; round < rounds; round++)); do
                # By turns which goes first, so that a drifting machine favours neither.
                if ((round % 2 == 0)); then
                    read -r b _ < <(run_wrk "$baseline_port" "$script")
                    read -r t _ < <(run_wrk "$proxy_port" "$script")
                else
                    read -r t _ < <(run_wrk "$proxy_port" "$script")
                    read -r b _ < <(run_wrk "$baseline_port" "$script")
                fi
                this+=("$t") base+=("$b")
                paired+=("$(awk -v t="$t" -v b="$b" 'BEGIN { print (b > 0 ? t / b : 0) }')")
            done
            size=$([[ $file == small ]] && echo "100 B" || echo "10 KB")
            label=$([[ $mode == keep ]] && echo "keep-alive" || echo "new connection")
            compared+=("$(awk -v l="$label $size (requests/s)" -v t="$(printf '%s\n' "${this[@]}" | median)" \
                -v b="$(printf '%s\n' "${base[@]}" | median)" \
                -v p="$(printf '%s\n' "${paired[@]}" | median)" \
                -v lo="$(printf '%s\n' "${paired[@]}" | sort -n | head -1)" \
                -v hi="$(printf '%s\n' "${paired[@]}" | sort -n | tail -1)" \
                'BEGIN { printf "%-34s %12.0f %12.0f %7.3f  %.3f-%.3f", l, t, b, p, lo, hi }')")
        done
    done
    echo
    printf '%-34s %12s %12s %7s  %s\n' "against the baseline ($rounds rounds)" "this" "baseline" \
        "ratio" "range of the rounds"
    printf '%s\n' "${compared[@]}"
fi
