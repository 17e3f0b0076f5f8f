#!/bin/sh
# Soak run, by hand (never by ctest): drives the built proxy with 100 keep-alive and 20
# closing clients and 4 CONNECT tunnels against a local origin that answers slowly, resets
# in the middle of bodies and closes kept connections, for the given time, and prints
# every minute the errors the proxy caused and its memory, descriptors and threads
# (bench/soak.py says what counts). Loopback only.
#   bench/soak.sh [minutes, default 30] [build directory, default build/default]
# Exit status 1 when the proxy caused an error.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
minutes=${1:-30}
build=${2:-$here/../build/default}
binary=$build/bin/zelk
case $minutes in
    '' | *[!0-9]*) echo "minutes must be a whole number" >&2; exit 2 ;;
esac
[ -x "$binary" ] || { echo "no proxy at $binary: build first" >&2; exit 2; }
# The clients hold about 130 sockets, the origin as many again.
ulimit -n 4096 2>/dev/null || true
exec timeout $((minutes * 60 + 300)) python3 "$here/soak.py" "$binary" $((minutes * 60))
