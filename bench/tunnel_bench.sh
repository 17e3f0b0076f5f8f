#!/bin/sh
# CONNECT tunnel bench, run by hand (never by ctest): starts the built proxy on a free
# loopback port with every tunnel port allowed, runs bench/tunnel_bench.py against it and
# stops it. Loopback only; bounded by the client's time-outs and a 300 s overall limit.
#   bench/tunnel_bench.sh [build directory, default build/default]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build/default}
binary=$build/bin/zelk
[ -x "$binary" ] || { echo "no proxy at $binary: build first" >&2; exit 1; }

work=$(mktemp -d)
proxy_pid=
cleanup() {
    [ -n "$proxy_pid" ] && kill "$proxy_pid" 2>/dev/null && wait "$proxy_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$work/logs" "$work/data" "$work/services"
cat > "$work/zelk.cfg" <<CFG
bind_to = 127.0.0.1:$port
log_dir = $work/logs
data_dir = $work/data
config_dir = $work
tunnel_ports = *
max_threads = 20
CFG
ZELK_SERVICE_DIR=$work/services "$binary" -d -c "$work/zelk.cfg" >/dev/null 2>&1 &
proxy_pid=$!

i=0
until python3 -c "import socket; socket.create_connection(('127.0.0.1',$port),1).close()" 2>/dev/null; do
    i=$((i + 1))
    [ $i -lt 100 ] || { echo "the proxy does not listen" >&2; exit 1; }
    sleep 0.1
done

timeout 300 python3 "$here/tunnel_bench.py" "$port"
