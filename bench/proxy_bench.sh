#!/usr/bin/env bash
# Measures the built proxy against an nginx origin on 127.0.0.1, through the proxy and
# directly in the same run, and prints proxy/direct ratios, the proxy's CPU time per
# request, the p99 latency of new connections, bulk transfers (plain GET and through a
# CONNECT tunnel), the round trip of a small message through a tunnel, and the proxy's
# peak memory over the whole run.
# Run by hand (not in CI):  bench/proxy_bench.sh [seconds per wrk run, default 5]
# Needs nginx, wrk, curl and python3; installs nginx and wrk with apt-get when run as root.
# Environment: ZELK_BIN (default build/default/bin/zelk), BENCH_THREADS (wrk threads, 4),
# BENCH_ROUNDS (rounds of every wrk case, proxy and direct in turns; medians, default 1),
# BENCH_BLACKLIST (a number of host templates, e.g. 60000: a second proxy with a Blacklist
# of that many ad-server hosts, none of them the origin, is measured against the first,
# which has no filters, on keep-alive 10 KB requests; three rounds each, best of each);
# BENCH_ADBLOCK (a number of rules, e.g. 60000: the same with a Blacklist whose rules come
# from a generated block list in the Adblock syntax, shaped as in bench/adblock_list_bench;
# measured on the plain 10 KB path and on one holding the words its path rules share);
# BENCH_FILES (the wrk cases' files: "small medium" by default, "-" for none), BENCH_BULK
# (0 leaves out the transfers and the round trip).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
zelk=${ZELK_BIN:-$root/build/default/bin/zelk}
seconds=${1:-5}
wrk_threads=${BENCH_THREADS:-4}
blacklist=${BENCH_BLACKLIST:-0}
adblock=${BENCH_ADBLOCK:-0}
rounds=${BENCH_ROUNDS:-1}
connections=32

[[ $seconds =~ ^[0-9]+$ ]] && ((seconds >= 1 && seconds <= 60)) ||
    { echo "seconds per run must be 1 to 60" >&2; exit 2; }
[[ $blacklist =~ ^[0-9]+$ ]] && ((blacklist <= 65520)) ||
    { echo "BENCH_BLACKLIST must be a number of templates up to 65520" >&2; exit 2; }
[[ $adblock =~ ^[0-9]+$ ]] && ((adblock <= 1000000)) ||
    { echo "BENCH_ADBLOCK must be a number of rules up to 1000000" >&2; exit 2; }
[[ $rounds =~ ^[0-9]+$ ]] && ((rounds >= 1 && rounds <= 9)) ||
    { echo "BENCH_ROUNDS must be 1 to 9" >&2; exit 2; }
[[ -x $zelk ]] || { echo "no proxy at $zelk: build it first (cmake --build build/default)" >&2; exit 2; }

# shellcheck source=bench/common.sh
source "$here/common.sh"
bench_need_tools nginx wrk curl
# The new-connection cases leave tens of thousands of loopback sockets in TIME-WAIT for a
# minute; a run started among them competes for ephemeral ports, and its new-connection
# rows collapse (2,100 instead of 40,000 requests/s was seen).
waiting=$(ss -tan state time-wait 2>/dev/null | awk 'NR > 1' | wc -l || echo 0)
if ((waiting > 10000)); then
    echo "warning: $waiting sockets still in TIME-WAIT from an earlier run;" \
        "the new-connection rows will suffer (a minute's wait clears them)" >&2
fi
bench_make_work zelk-bench

# --- origin -------------------------------------------------------------------------
origin_port=$(free_port)
mkdir -p "$work/www"
head -c 100 /dev/urandom >"$work/www/small"
head -c 10240 /dev/urandom >"$work/www/medium"
head -c $((50 * 1024 * 1024)) /dev/zero >"$work/www/large"
chmod 644 "$work/www/"*
# The same 10 KB under a path of the words that the generated block list's path rules
# share ("/ads/", "/banner/"), which no rule blocks: a lookup must pass over those rules.
mkdir -p "$work/www/img/ads/banner"
cp "$work/www/medium" "$work/www/img/ads/banner/medium"
chmod -R a+rX "$work/www/img"
start_nginx "$origin_port" 4 1024 "    sendfile on;
    keepalive_timeout 60s;
    default_type application/octet-stream;"

# --- proxy --------------------------------------------------------------------------
proxy_port=$(free_port)
start_proxy zelk "$proxy_port" "tunnel_ports = *"
proxy_pid=$started_pid
if ((blacklist > 0)); then
    # Host names shaped like those of public ad-server lists (as in bench/filter_bench.cpp).
    mkdir -p "$work/zelk-blacklist"
    {
        printf 'type = Blacklist\r\nname = Ad servers\r\nenabled = true\r\nlogging = true\r\n'
        awk -v n="$blacklist" 'BEGIN {
            split("ads adserver banner track pixel stats click media cdn promo", w, " ")
            split(".com .net .de .co.uk .org .info", t, " ")
            for (i = 0; i < n; i++)
                printf "include = %s%d.adnet%d%s\r\n", w[i % 10 + 1], int(i / 10) % 100,
                    int(i / 1000), t[i % 6 + 1]
        }'
        printf 'action = disconnect\r\n\r\n'
    } >"$work/zelk-blacklist/filters.cfg"
    blacklist_port=$(free_port)
    start_proxy zelk-blacklist "$blacklist_port" "tunnel_ports = *"
fi
if ((adblock > 0)); then
    mkdir -p "$work/zelk-adblock"
    awk -v n="$adblock" 'BEGIN {
        split("ads adserver banner track pixel stats click media cdn promo", w, " ")
        split(".com .net .de .co.uk .org .info", t, " ")
        split("/ads/ /banner/ /adframe. /track/pixel /promo_", p, " ")
        print "[Adblock Plus 2.0]"
        for (i = 0; i < n; i++) {
            host = sprintf("%s%d.adnet%d%s", w[i % 10 + 1], int(i / 10) % 100, int(i / 1000),
                           t[i % 6 + 1])
            k = i % 100
            if (k < 85) print "||" host "^"
            else if (k < 91) print "||" host p[i % 5 + 1] "*"
            else if (k < 94) print p[i % 5 + 1] i "/*"
            else if (k < 96) print "@@||" host "/allowed/"
            else if (k < 98) print "||" host "^$third-party"
            else print host "##.ad-box"
        }
    }' >"$work/zelk-adblock/list.txt"
    printf 'type = Blacklist\r\nname = Ad list\r\nenabled = true\r\nlogging = true\r\naction = disconnect\r\nlist_file = %s\r\n\r\n' \
        "$work/zelk-adblock/list.txt" >"$work/zelk-adblock/filters.cfg"
    adblock_port=$(free_port)
    load_start=$(date +%s%N)
    start_proxy zelk-adblock "$adblock_port" "tunnel_ports = *"
    echo "proxy with the $adblock-rule list listening after $(( ($(date +%s%N) - load_start) / 1000000 )) ms"
fi

# --- measurements -------------------------------------------------------------------
# One request script per case: the same absolute-form request goes to the proxy and,
# for the direct figure, to nginx itself (which accepts absolute-form targets).
write_script() {  # file, path, close
    write_get_script "$1" "http://127.0.0.1:$origin_port/$2" "$3"
}

clock_ticks=$(getconf CLK_TCK)
# CPU time the proxy has used so far, in clock ticks (user and system).
proxy_ticks() { awk '{ print $14 + $15 }' "/proc/$proxy_pid/stat"; }

# Prints the requests per second, the number of requests and the p99 latency in ms of one
# wrk run against 127.0.0.1:$1 with script $2.
run_wrk() {
    local out
    out=$(timeout $((seconds + 30)) wrk -t"$wrk_threads" -c"$connections" -d"${seconds}s" \
        --latency -s "$2" "http://127.0.0.1:$1/" 2>&1) ||
        { echo "wrk failed: $out" >&2; echo "0 0 0"; return; }
    if grep -qE 'Socket errors|Non-2xx' <<<"$out"; then
        grep -E 'Socket errors|Non-2xx' <<<"$out" | sed "s/^/  port $1: /" >&2
    fi
    awk '/requests in/ { n = $1 } /^Requests\/sec:/ { r = $2 }
        $1 == "99%" { v = $2; f = 1
            if (v ~ /us$/) f = 0.001; else if (v ~ /ms$/) f = 1; else if (v ~ /s$/) f = 1000
            sub(/[a-z]+$/, "", v); p = v * f }
        END { print r + 0, n + 0, p + 0 }' <<<"$out"
}

# The median of the numbers given.
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
    print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Prints the rate of one download of the large file, in bytes per second.
download_rate() {  # extra curl arguments
    curl -s --max-time 60 -o /dev/null -w '%{speed_download}' "$@" \
        "http://127.0.0.1:$origin_port/large" || echo 0
}

# The larger of two numbers.
larger() { awk -v a="$1" -v b="$2" 'BEGIN { print (b > a) ? b : a }'; }

# The best of three wrk runs with script $2, in turns, of the proxy on port $1 and of the
# one without filters: prints "requests/s on port $1" "requests/s without filters".
best_of_three() {
    local round plain filtered best_plain=0 best_filtered=0
    for ((round = 0; round < 3; round++)); do
        read -r plain _ < <(run_wrk "$proxy_port" "$2")
        read -r filtered _ < <(run_wrk "$1" "$2")
        best_plain=$(larger "$best_plain" "$plain")
        best_filtered=$(larger "$best_filtered" "$filtered")
    done
    echo "$best_filtered $best_plain"
}

results=()
# label, proxy, direct, target, proxy CPU microseconds per request or -. A target ">= r"
# asks proxy/direct to reach r; "<= r" asks it to stay at most r (latencies).
row() {
    results+=("$(awk -v l="$1" -v p="$2" -v d="$3" -v t="$4" -v c="$5" 'BEGIN {
        r = d > 0 ? p / d : 0
        verdict = ""
        if (t ~ /^>= /) verdict = (r >= substr(t, 4) + 0) ? "ok" : "MISSED"
        if (t ~ /^<= /) verdict = (r <= substr(t, 4) + 0) ? "ok" : "MISSED"
        if (t == "-") t = ""
        printf "%-36s %12.2f %12.2f %7.2f  %-7s %-6s %s", l, p, d, r, t, verdict, c }')")
}

write_script "$work/warm.lua" medium keep
run_wrk "$proxy_port" "$work/warm.lua" >/dev/null  # fills the upstream pool

cpu_target=35
for file in ${BENCH_FILES:-small medium}; do
    [[ $file == - ]] && continue
    for mode in keep close; do
        script="$work/$file-$mode.lua"
        write_script "$script" "$file" "$mode"
        proxied=() direct=() p99=() direct_p99=() cpus=()
        for ((round = 0; round < rounds; round++)); do
            before=$(proxy_ticks)
            read -r rate count latency < <(run_wrk "$proxy_port" "$script")
            proxied+=("$rate") p99+=("$latency")
            cpus+=("$(awk -v t=$(($(proxy_ticks) - before)) -v n="$count" -v hz="$clock_ticks" \
                'BEGIN { if (n > 0) printf "%.0f", t / hz * 1e6 / n; else print 0 }')")
            read -r rate _ latency < <(run_wrk "$origin_port" "$script")
            direct+=("$rate") direct_p99+=("$latency")
        done
        size=$([[ $file == small ]] && echo "100 B" || echo "10 KB")
        label=$([[ $mode == keep ]] && echo "keep-alive" || echo "new connection")
        target=- cpu="$(median "${cpus[@]}")"
        [[ $file == medium ]] && target=">= 0.5"
        [[ $file == medium && $mode == keep ]] &&
            cpu="$cpu ($(awk -v c="$cpu" -v t="$cpu_target" 'BEGIN { print c <= t ? "ok" : "MISSED" }') <= $cpu_target)"
        row "$label $size (requests/s)" "$(median "${proxied[@]}")" "$(median "${direct[@]}")" \
            "$target" "$cpu"
        if [[ $mode == close ]]; then
            row "  same, p99 latency (ms)" "$(median "${p99[@]}")" \
                "$(median "${direct_p99[@]}")" "<= 2" -
        fi
    done
done

if ((blacklist > 0)); then
    script="$work/medium-keep.lua"
    write_script "$script" medium keep  # BENCH_FILES may have left it out
    run_wrk "$blacklist_port" "$script" >/dev/null  # fills its upstream pool
    read -r best_filtered best_plain < <(best_of_three "$blacklist_port" "$script")
    # Here the second column is the proxy without filters, not nginx.
    row "10 KB keep-alive, Blacklist $blacklist" "$best_filtered" "$best_plain" ">= 0.95" -
fi

if ((adblock > 0)); then
    script="$work/medium-keep.lua"
    write_script "$script" medium keep  # BENCH_FILES may have left it out
    run_wrk "$adblock_port" "$script" >/dev/null  # fills its upstream pool
    read -r best_filtered best_plain < <(best_of_three "$adblock_port" "$script")
    row "10 KB keep-alive, Adblock list $adblock" "$best_filtered" "$best_plain" ">= 0.95" -

    script="$work/rule-words-keep.lua"
    write_script "$script" img/ads/banner/medium keep
    read -r best_filtered best_plain < <(best_of_three "$adblock_port" "$script")
    row "  the same, path of rule words" "$best_filtered" "$best_plain" ">= 0.95" -
fi

if [[ ${BENCH_BULK:-1} != 0 ]]; then
# An empty --noproxy keeps a no_proxy variable from sending the proxied download direct.
# Ten downloads each, taken in turns, and the median of each: one download alone says
# little. On a 15-core machine the direct rate ranged from 1,000 to 3,200 MB/s within one
# run, with where the scheduler put curl and nginx, so the best of a few was mostly a
# measure of luck; the medians of the three stay within a few percent of each other.
direct_rates=() proxied_rates=() tunnelled_rates=()
for ((i = 0; i < 10; i++)); do
    direct_rates+=("$(download_rate --noproxy '*')")
    proxied_rates+=("$(download_rate --noproxy '' --proxy "http://127.0.0.1:$proxy_port")")
    tunnelled_rates+=("$(download_rate --noproxy '' \
        --proxy "http://127.0.0.1:$proxy_port" --proxytunnel)")
done
bulk_direct=$(median "${direct_rates[@]}")
bulk_proxied=$(median "${proxied_rates[@]}")
bulk_tunnelled=$(median "${tunnelled_rates[@]}")
row "50 MB GET (MB/s)" "$(awk -v v="$bulk_proxied" 'BEGIN { print v / 1048576 }')" \
    "$(awk -v v="$bulk_direct" 'BEGIN { print v / 1048576 }')" ">= 0.85" -
row "50 MB GET through CONNECT (MB/s)" "$(awk -v v="$bulk_tunnelled" 'BEGIN { print v / 1048576 }')" \
    "$(awk -v v="$bulk_direct" 'BEGIN { print v / 1048576 }')" ">= 0.85" -

read -r direct tunnelled < <(timeout 120 python3 "$here/tunnel_bench.py" --round-trip "$proxy_port")
row "tunnel round trip, 32 B (us)" "$tunnelled" "$direct" "<= 1.5" -
fi

kill -0 "$proxy_pid" 2>/dev/null || { echo "the proxy died during the run" >&2; exit 1; }
peak_kb=$(awk '/^VmHWM:/ { print $2 }' "/proc/$proxy_pid/status")

printf '%-36s %12s %12s %7s  %-14s %s\n' "case ($connections connections, ${seconds}s)" proxy direct \
    ratio target "proxy CPU us/request"
printf '%s\n' "${results[@]}"
awk -v kb="$peak_kb" 'BEGIN { printf "%-36s %9.1f MB %20s  %-7s %s\n", "proxy peak resident memory",
    kb / 1024, "", "< 20 MB", (kb < 20 * 1024) ? "ok" : "MISSED" }'
