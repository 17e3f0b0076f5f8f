#!/usr/bin/env bash
# Measures HTML rewriting end to end: the 1 MB news-like page of the tests, served by an
# nginx origin on 127.0.0.1, fetched with wrk at 8 keep-alive connections through a proxy
# whose one Tag Filter stage tokenizes and rewrites every page, through a proxy without
# filters (the page passes untokenized), and directly. Prints MB/s of page delivered.
# Run by hand (not in CI):  bench/html_proxy_bench.sh [seconds per wrk run, default 5]
# Needs nginx, wrk, curl and a C++20 compiler. Environment: ZELK_BIN (default
# build/default/bin/zelk), BENCH_THREADS (wrk threads, 4), CXX (default c++).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
zelk=${ZELK_BIN:-$root/build/default/bin/zelk}
seconds=${1:-5}
wrk_threads=${BENCH_THREADS:-4}
connections=8

[[ $seconds =~ ^[0-9]+$ ]] && ((seconds >= 1 && seconds <= 60)) ||
    { echo "seconds per run must be 1 to 60" >&2; exit 2; }
[[ -x $zelk ]] || { echo "no proxy at $zelk: build it first (cmake --build build/default)" >&2; exit 2; }
for tool in wrk curl "${CXX:-c++}"; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
[[ -x $nginx_bin ]] || { echo "missing: nginx" >&2; exit 2; }

work=$(mktemp -d /tmp/zelk-html-bench.XXXXXX)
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

# --- the page and the origin ----------------------------------------------------------
mkdir -p "$work/www" "$work/nginx"
"${CXX:-c++}" -std=c++20 -O2 -I "$root/tests" "$here/news_page_writer.cpp" -o "$work/news_page"
"$work/news_page" >"$work/www/news.html"
chmod 644 "$work/www/news.html"
page_bytes=$(stat -c %s "$work/www/news.html")
origin_port=$(free_port)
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
    client_body_temp_path $work/nginx/body;
    proxy_temp_path $work/nginx/proxy;
    fastcgi_temp_path $work/nginx/fastcgi;
    uwsgi_temp_path $work/nginx/uwsgi;
    scgi_temp_path $work/nginx/scgi;
    types { text/html html; }
    server {
        listen 127.0.0.1:$origin_port;
        root $work/www;
    }
}
EOF
"$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" 2>"$work/nginx/stderr" &
pids+=($!)
wait_for_port "$origin_port"

# --- proxies --------------------------------------------------------------------------
start_proxy() {  # name, port; filters from $work/name/filters.cfg if any
    mkdir -p "$work/$1/logs" "$work/$1/data" "$work/$1/service"
    cat >"$work/$1/zelk.cfg" <<EOF
bind_to = 127.0.0.1:$2
max_threads = 100
log = false
http_log = false
crunch_log = false
log_dir = $work/$1/logs
data_dir = $work/$1/data
config_dir = $work/$1
filter_file = filters.cfg
whitelist_file = whitelist.cfg
EOF
    ZELK_SERVICE_DIR="$work/$1/service" "$zelk" -d -c "$work/$1/zelk.cfg" \
        >"$work/$1/stdout" 2>&1 &
    pids+=($!)
    wait_for_port "$2"
}
mkdir -p "$work/staged" "$work/plain"
# One stage that sees every token and removes what the page does not have.
printf 'type = Tag Filter\r\nname = One stage\r\nenabled = true\r\nlogging = false\r\ninclude = *\r\ntag = blink: strip\r\n\r\n' \
    >"$work/staged/filters.cfg"
staged_port=$(free_port)
start_proxy staged "$staged_port"
plain_port=$(free_port)
start_proxy plain "$plain_port"

# The page must come through the stage whole and unchanged (it has no blink tags).
url="http://127.0.0.1:$origin_port/news.html"
curl -s --noproxy '' --proxy "http://127.0.0.1:$staged_port" -o "$work/through" "$url"
cmp -s "$work/through" "$work/www/news.html" ||
    { echo "the page came through the stage changed" >&2; exit 1; }

# --- measurements ---------------------------------------------------------------------
cat >"$work/page.lua" <<EOF
wrk.method = "GET"
wrk.path = "$url"
wrk.headers["Host"] = "127.0.0.1:$origin_port"
EOF
# Prints MB/s of pages from one wrk run against 127.0.0.1:$1.
run_wrk() {
    local out
    out=$(timeout $((seconds + 30)) wrk -t"$wrk_threads" -c"$connections" -d"${seconds}s" \
        -s "$work/page.lua" "http://127.0.0.1:$1/" 2>&1) || { echo "wrk failed: $out" >&2; echo 0; return; }
    if grep -qE 'Socket errors|Non-2xx' <<<"$out"; then
        grep -E 'Socket errors|Non-2xx' <<<"$out" | sed "s/^/  port $1: /" >&2
    fi
    awk -v b="$page_bytes" '/^Requests\/sec:/ { printf "%.0f", $2 * b / 1048576 }' <<<"$out"
}
run_wrk "$staged_port" >/dev/null  # warms the upstream pool
staged=$(run_wrk "$staged_port")
plain=$(run_wrk "$plain_port")
direct=$(run_wrk "$origin_port")
printf '%-44s %8s  %s\n' "case ($connections connections, ${seconds}s, $page_bytes-byte page)" MB/s target
printf '%-44s %8s  %s\n' "proxy, one HTML stage (tokenized)" "$staged" \
    "$(awk -v v="$staged" 'BEGIN { print (v >= 400) ? ">= 400 ok" : ">= 400 MISSED" }')"
printf '%-44s %8s\n' "proxy, no HTML filter (untokenized)" "$plain"
printf '%-44s %8s\n' "direct from nginx" "$direct"
