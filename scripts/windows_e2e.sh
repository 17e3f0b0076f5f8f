#!/usr/bin/env bash
# End-to-end checks of the Windows program under wine: zelk.exe in the console proxies a
# curl request from this machine to a local origin and relays a CONNECT tunnel, and the
# run modes -i, -s, -t and -u work against wine's service control manager. Only 127.0.0.1
# is ever a target. Usage: scripts/windows_e2e.sh [build/windows]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/windows}
: "${WINEPREFIX:?WINEPREFIX must name the wine prefix to use}"
export WINEDEBUG=${WINEDEBUG:--all}

work=$(mktemp -d)
origin_pid=""
cleanup() {
  [ -n "$origin_pid" ] && kill "$origin_pid" 2>/dev/null || true
  # Leaves no service behind, whatever failed.
  (cd "$work/run" 2>/dev/null && wine ./zelk.exe -t >/dev/null 2>&1; wine ./zelk.exe -u >/dev/null 2>&1) || true
  [ -n "${console_pid:-}" ] && kill "$console_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
passes=0
check() {  # check NAME COMMAND...: runs the command, counts and reports the outcome
  local name=$1
  shift
  if "$@"; then
    passes=$((passes + 1))
    echo "ok   $name"
  else
    failures=$((failures + 1))
    echo "FAIL $name"
  fi
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

wait_port() {  # wait_port PORT SECONDS
  local deadline=$((SECONDS + $2))
  while [ $SECONDS -lt "$deadline" ]; do
    curl -s -o /dev/null -m 1 "http://127.0.0.1:$1/" 2>/dev/null && return 0
    # curl's exit 52 (empty reply) or 56 still means something accepted the connection.
    case $? in 52 | 56) return 0 ;; esac
    sleep 0.2
  done
  return 1
}

wait_closed() {  # wait_closed PORT SECONDS
  local deadline=$((SECONDS + $2))
  while [ $SECONDS -lt "$deadline" ]; do
    python3 - "$1" <<'PY' || return 0
import socket, sys
s = socket.socket()
s.settimeout(1)
try:
    s.connect(("127.0.0.1", int(sys.argv[1])))
except OSError:
    sys.exit(1)
PY
    sleep 0.2
  done
  return 1
}

# The origin: a file server on loopback with one known page.
mkdir -p "$work/origin" "$work/run"
echo "hello from the origin" >"$work/origin/page.txt"
origin_port=$(free_port)
python3 -m http.server "$origin_port" --bind 127.0.0.1 --directory "$work/origin" \
  >"$work/origin.log" 2>&1 &
origin_pid=$!
wait_port "$origin_port" 10

# The program and what it reads beside itself.
cp "$build/bin/zelk.exe" "$work/run/"
cp -r "$build/bin/httproot" "$build/bin/templates" "$work/run/"
proxy_port=$(free_port)
printf 'bind_to = 127.0.0.1:%s\r\ntunnel_ports = %s\r\n' "$proxy_port" "$origin_port" \
  >"$work/run/zelk.cfg"
cd "$work/run"

echo "== console"
wine ./zelk.exe -d >"$work/console.log" 2>&1 &
console_pid=$!
check "console proxy listens" wait_port "$proxy_port" 60
check "request through the proxy reaches the origin" \
  test "$(curl -s -m 20 -x "http://127.0.0.1:$proxy_port" "http://127.0.0.1:$origin_port/page.txt")" \
  = "hello from the origin"
# -p makes curl tunnel through CONNECT, also for plain http.
check "CONNECT tunnel relays to the origin" \
  test "$(curl -s -m 20 -p -x "http://127.0.0.1:$proxy_port" "http://127.0.0.1:$origin_port/page.txt")" \
  = "hello from the origin"
kill "$console_pid" 2>/dev/null || true
wait "$console_pid" 2>/dev/null || true
console_pid=""
wait_closed "$proxy_port" 20 || true

echo "== service"
missing=$(wine ./zelk.exe -u 2>&1 | tr -d '\r' || true)
check "uninstalling a missing service gives the system's text (1060): $missing" \
  test -n "$missing" -a "${missing#Unknown error}" = "$missing"
check "install" wine ./zelk.exe -i
check "start" wine ./zelk.exe -s
check "the service answers on its port" wait_port "$proxy_port" 60
check "request through the service reaches the origin" \
  test "$(curl -s -m 20 -x "http://127.0.0.1:$proxy_port" "http://127.0.0.1:$origin_port/page.txt")" \
  = "hello from the origin"
running=$(wine ./zelk.exe -s 2>&1 | tr -d '\r' || true)
check "starting a running service gives the system's text (1056): $running" \
  test -n "$running" -a "${running#Unknown error}" = "$running"
check "stop" wine ./zelk.exe -t
check "the stopped service no longer answers" wait_closed "$proxy_port" 30
stopped=$(wine ./zelk.exe -t 2>&1 | tr -d '\r' || true)
check "stopping a stopped service gives the system's text (1062): $stopped" \
  test -n "$stopped" -a "${stopped#Unknown error}" = "$stopped"
check "uninstall" wine ./zelk.exe -u

echo "windows e2e: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
