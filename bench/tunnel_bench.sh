#!/usr/bin/env bash
# CONNECT tunnel bench, run by hand (never by ctest): starts the built proxy on a free
# loopback port with every tunnel port allowed, runs bench/tunnel_bench.py against it and
# stops it. Loopback only; bounded by the client's time-outs and a 300 s overall limit.
#   bench/tunnel_bench.sh [build directory, default build/default]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build/default}
zelk=$build/bin/zelk
[[ -x $zelk ]] || { echo "no proxy at $zelk: build first" >&2; exit 1; }

# shellcheck source=bench/common.sh
source "$here/common.sh"
bench_make_work zelk-tunnel-bench

port=$(free_port)
write_proxy_config zelk "$port" "tunnel_ports = *" "max_threads = 20"
run_proxy zelk "$port" -d

timeout 300 python3 "$here/tunnel_bench.py" "$port"
