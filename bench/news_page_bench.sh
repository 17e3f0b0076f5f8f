#!/usr/bin/env bash
# Measures the proxy on a realistic page: the 1 MB news front page full of advertising that
# bench/make_news_page.py writes (ad iframes, banners, web bugs, ad scripts, sponsor tables
# and ad comments, every URL on 127.0.0.1), served with its images, frames and scripts by an
# nginx origin on 127.0.0.1 and fetched with wrk at 8 keep-alive connections through a
# proxy that runs the filters of a filters file, through a proxy without filters, and
# directly. Prints MB/s of page (requests per second times the page's size as served), the
# proxy's CPU time per page with the filters, and what of the ads came through.
# Run by hand (not in CI):
#     bench/news_page_bench.sh FILTERS_FILE [seconds per wrk run, default 5]
# FILTERS_FILE is a filters file as the proxy reads it ("filters.cfg"); files that its
# settings name (dictionaries, lists) must be given with absolute paths.
# Needs nginx, wrk, curl and python3. Environment: ZELK_BIN (default
# build/default/bin/zelk), BENCH_THREADS (wrk threads, 4), BENCH_PAGE_BYTES (the page size
# to aim at, 1048576).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
zelk=${ZELK_BIN:-$root/build/default/bin/zelk}
filters=${1:-}
seconds=${2:-5}
wrk_threads=${BENCH_THREADS:-4}
page_target=${BENCH_PAGE_BYTES:-1048576}
connections=8

[[ -n $filters && -f $filters ]] ||
    { echo "usage: $0 FILTERS_FILE [seconds per run]: no filters file '$filters'" >&2; exit 2; }
[[ $seconds =~ ^[0-9]+$ ]] && ((seconds >= 1 && seconds <= 60)) ||
    { echo "seconds per run must be 1 to 60" >&2; exit 2; }
[[ $page_target =~ ^[0-9]+$ ]] && ((page_target >= 1024 && page_target <= 67108864)) ||
    { echo "BENCH_PAGE_BYTES must be 1024 to 67108864" >&2; exit 2; }
[[ -x $zelk ]] || { echo "no proxy at $zelk: build it first (cmake --build build/default)" >&2; exit 2; }
for tool in wrk curl python3; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
[[ -x $nginx_bin ]] || { echo "missing: nginx" >&2; exit 2; }

# shellcheck source=bench/common.sh
source "$here/common.sh"
bench_make_work zelk-news-bench

# --- the page and the origin ----------------------------------------------------------
origin_port=$(free_port)
mkdir -p "$work/www"
python3 "$here/make_news_page.py" --size "$page_target" --origin "127.0.0.1:$origin_port" \
    --assets "$work/www" -o "$work/www/news.html"
chmod -R a+rX "$work/www"
page_bytes=$(stat -c %s "$work/www/news.html")
start_nginx "$origin_port" 4 1024 "    sendfile on;
    types {
        text/html html;
        text/css css;
        application/javascript js;
        image/gif gif;
        image/png png;
        application/x-shockwave-flash swf;
    }
    default_type application/javascript;"

# --- proxies --------------------------------------------------------------------------
mkdir -p "$work/filtered" "$work/plain"
cp "$filters" "$work/filtered/filters.cfg"
filtered_port=$(free_port)
start_proxy filtered "$filtered_port"
filtered_pid=$started_pid
plain_port=$(free_port)
start_proxy plain "$plain_port"

url="http://127.0.0.1:$origin_port/news.html"
status=$(curl -s --noproxy '' --proxy "http://127.0.0.1:$filtered_port" -o "$work/through" \
    -w '%{http_code}' "$url") || status=failed
[[ $status == 200 ]] ||
    { echo "the page did not come through the filters (status $status)" >&2; exit 1; }

# What of the advertising is left in the page that came through.
report_page() {  # file
    python3 - "$1" <<'EOF'
import re, sys
text = open(sys.argv[1], encoding="utf-8", errors="replace").read()
ad_hosts = r"http://127\.0\.0\.1:\d+/(?:ads?\.|banners\.|pixel\.|oas\.|counter\.)"
counts = [
    ("ad iframes", len(re.findall(r"<iframe[^>]*" + ad_hosts, text, re.I))),
    ("ad images", len(re.findall(r"<img[^>]*src=\"" + ad_hosts + r"[^\"]*banners/", text, re.I))),
    ("web bugs", len(re.findall(r"<img[^>]*width=\"1\" height=\"1\"", text, re.I))),
    ("ad scripts (src)", len(re.findall(r"<script[^>]*src=\"" + ad_hosts, text, re.I))),
    ("inline ad calls", len(re.findall(r"OAS_AD\('|printAdvert\(\"|document\.write\('<scr'", text))),
    ("Flash banners", len(re.findall(r"<object[^>]*>", text, re.I))),
    ("ad comments", len(re.findall(r"<!-- (?:begin ad|start of sponsor|sponsor) -->", text))),
    ("'Advertisement' labels", len(re.findall(r">Advertisement<", text))),
]
print(", ".join("%s %d" % pair for pair in counts))
EOF
}

# --- measurements ---------------------------------------------------------------------
write_get_script "$work/page.lua" "$url"
# Runs wrk against 127.0.0.1:$1 and prints "MB/s requests".
run_wrk() {
    local out
    out=$(timeout $((seconds + 30)) wrk -t"$wrk_threads" -c"$connections" -d"${seconds}s" \
        -s "$work/page.lua" "http://127.0.0.1:$1/" 2>&1) || { echo "wrk failed: $out" >&2; echo "0 0"; return; }
    if grep -qE 'Socket errors|Non-2xx' <<<"$out"; then
        grep -E 'Socket errors|Non-2xx' <<<"$out" | sed "s/^/  port $1: /" >&2
    fi
    awk -v b="$page_bytes" '
        / requests in / { requests = $1 }
        /^Requests\/sec:/ { rate = $2 }
        END { printf "%.0f %d\n", rate * b / 1048576, requests }' <<<"$out"
}
# User and system CPU time of a process in milliseconds.
cpu_ms() {
    awk -v tick="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); printf "%d\n", ($12 + $13) * 1000 / tick }' \
        "/proc/$1/stat"
}
run_wrk "$filtered_port" >/dev/null  # warms the upstream pool
cpu_before=$(cpu_ms "$filtered_pid")
read -r filtered filtered_requests < <(run_wrk "$filtered_port")
cpu_after=$(cpu_ms "$filtered_pid")
read -r plain _ < <(run_wrk "$plain_port")
read -r direct _ < <(run_wrk "$origin_port")
cpu_per_page=$(awk -v ms=$((cpu_after - cpu_before)) -v n="$filtered_requests" \
    'BEGIN { if (n > 0) printf "%.2f", ms / n; else print "-" }')

through_bytes=$(stat -c %s "$work/through")
printf 'page: %d bytes; through the filters: %d bytes\n' "$page_bytes" "$through_bytes"
printf '  as served:             %s\n' "$(report_page "$work/www/news.html")"
printf '  through the filters:   %s\n' "$(report_page "$work/through")"
printf '%-44s %8s  %s\n' "case ($connections connections, ${seconds}s)" MB/s "CPU of the proxy per page"
printf '%-44s %8s  %s ms\n' "proxy with $(basename "$filters")" "$filtered" "$cpu_per_page"
printf '%-44s %8s\n' "proxy without filters" "$plain"
printf '%-44s %8s\n' "direct from nginx" "$direct"
