#!/usr/bin/env bash
# HTTPS inspection bench, run by hand (never by ctest): starts nginx with TLS as the
# origin and the built proxy with inspection on, both on free loopback ports, runs
# bench/https_bench.py against them and stops both. The origin's certificate names
# localhost and 127.0.0.1; "localhost" is on the proxy's never-list, so the same run
# measures a blind tunnel (CONNECT localhost) and an inspected one (CONNECT 127.0.0.1)
# against direct TLS. Loopback only; bounded by the client's time-outs and 600 s overall.
# With BENCH_ORIGIN_CLOSES=1 the origin closes every connection after its answer, so
# that no TLS connection to it is kept and every inspected request costs a handshake
# with the origin too (the keep-alive requests are then left out).
#   bench/https_bench.sh [build directory, default build/default]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build/default}
zelk=$build/bin/zelk
[[ -x $zelk ]] || { echo "no proxy at $zelk: build first" >&2; exit 1; }
nginx=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$nginx" ] || { echo "nginx is not installed" >&2; exit 1; }

# shellcheck source=bench/common.sh
source "$here/common.sh"
bench_make_work zelk-https-bench

# The origin's authority and certificate.
ec="-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes"
openssl req -x509 $ec -keyout "$work/origin-ca.key" -out "$work/origin-ca.pem" -days 2 \
    -subj "/CN=Bench origin authority" -addext "basicConstraints=critical,CA:TRUE" 2>/dev/null
openssl req -new $ec -keyout "$work/origin.key" -out "$work/origin.csr" -subj /CN=localhost 2>/dev/null
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\n' > "$work/origin.ext"
openssl x509 -req -in "$work/origin.csr" -CA "$work/origin-ca.pem" -CAkey "$work/origin-ca.key" \
    -CAcreateserial -days 2 -extfile "$work/origin.ext" -out "$work/origin.pem" 2>/dev/null
mkdir -p "$work/www"
head -c 1024 /dev/zero | tr '\0' k > "$work/www/small"
head -c $((50 * 1024 * 1024)) /dev/zero > "$work/www/large"
chmod -R a+rX "$work"

origin_port=$(free_port)
keepalive=75s
mode=
if [ "${BENCH_ORIGIN_CLOSES:-0}" = 1 ]; then keepalive=0; mode=origin-closes; fi
cat > "$work/nginx.conf" <<CFG
worker_processes 2;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 256; }
http {
    access_log off;
    keepalive_requests 100000;
    keepalive_timeout $keepalive;
    server {
        listen 127.0.0.1:$origin_port ssl;
        ssl_certificate $work/origin.pem;
        ssl_certificate_key $work/origin.key;
        ssl_session_tickets off;
        root $work/www;
    }
}
CFG
"$nginx" -p "$work" -c "$work/nginx.conf" -g 'daemon off;' 2>"$work/nginx-console.log" &
pids+=($!)
wait_for_port "$origin_port"

port=$(free_port)
write_proxy_config zelk "$port" "tunnel_ports = *" "max_threads = 40" "https_inspection = true" \
    "https_trust_file = $work/origin-ca.pem" "https_bypass = localhost"
run_proxy zelk "$port" -d
echo "load average before: $(cat /proc/loadavg)"
timeout 600 python3 "$here/https_bench.py" "$port" "$origin_port" "$work/origin-ca.pem" \
    "$work/zelk/data/zelk-ca.pem" $mode
echo "load average after:  $(cat /proc/loadavg)"
