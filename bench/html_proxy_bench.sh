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

# shellcheck source=bench/common.sh
source "$here/common.sh"
bench_make_work zelk-html-bench

# --- the page and the origin ----------------------------------------------------------
mkdir -p "$work/www"
"${CXX:-c++}" -std=c++20 -O2 -I "$root/tests" "$here/news_page_writer.cpp" -o "$work/news_page"
"$work/news_page" >"$work/www/news.html"
chmod 644 "$work/www/news.html"
page_bytes=$(stat -c %s "$work/www/news.html")
origin_port=$(free_port)
start_nginx "$origin_port" 4 1024 "    sendfile on;
    types { text/html html; }"

# --- proxies --------------------------------------------------------------------------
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
write_get_script "$work/page.lua" "$url"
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
