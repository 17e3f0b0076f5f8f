#!/usr/bin/env bash
# Builds the Debian package (scripts/package_deb.sh) and checks it: its contents and
# fields, lintian without errors, shellcheck on the maintainer scripts and
# systemd-analyze verify on the unit. As root, on a machine where zelk is not installed,
# it then installs the package with dpkg -i, runs the installed program's --version,
# runs the proxy as the zelk user the way the unit does and sends a request through it to
# a local origin, checks that a reinstall keeps an edited configuration, and purges the
# package again. A step whose tool is missing says so and is skipped.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v dpkg-deb >/dev/null; then
  echo "check_deb: no dpkg-deb here, the package is not built"
  exit 0
fi
# As root this installs what is missing; otherwise the steps that need it are skipped.
scripts/setup.sh dpkg-dev lintian shellcheck >/dev/null 2>&1 || true
if ! command -v dpkg-shlibdeps >/dev/null; then
  echo "check_deb: dpkg-dev is not installed, the package is not built"
  exit 0
fi

work=$(mktemp -d)
origin_pid=
proxy_pid=
installed_here=false
made_runtime_dir=
cleanup() {
  # Only the processes and the package this check started.
  local pid
  for pid in $proxy_pid $origin_pid; do
    { kill -KILL "$pid" && wait "$pid"; } 2>/dev/null || true
  done
  if $installed_here; then dpkg --purge zelk >/dev/null 2>&1 || true; fi
  if [ -n "$made_runtime_dir" ]; then rm -rf "$made_runtime_dir"; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "check_deb: FAILED: $*" >&2
  exit 1
}

scripts/package_deb.sh "$work/out" >"$work/package.log" 2>&1 ||
  { cat "$work/package.log" >&2; fail "scripts/package_deb.sh"; }
deb=$(tail -n 1 "$work/package.log")
[ -f "$deb" ] || fail "no package was built"
version=$(dpkg-deb --field "$deb" Version)
echo "check_deb: built $(basename "$deb")"
case "$(basename "$deb")" in
  "zelk_${version}_$(dpkg --print-architecture).deb") ;;
  *) fail "unexpected file name $(basename "$deb")" ;;
esac

# What the package must hold and declare.
dpkg-deb --contents "$deb" | awk '{print $6}' >"$work/contents"
for path in ./usr/lib/zelk/zelk ./usr/lib/zelk/httproot/ ./usr/lib/zelk/templates/ \
  ./etc/zelk/zelk.cfg ./var/lib/zelk/zelk.cfg ./var/log/zelk/ ./lib/systemd/system/zelk.service \
  ./usr/share/doc/zelk/copyright ./usr/share/doc/zelk/examples/filters.cfg; do
  grep -qxF "$path" "$work/contents" || fail "the package has no $path"
done
dpkg-deb --ctrl-tarfile "$deb" | tar -xOf - ./conffiles | grep -qxF /etc/zelk/zelk.cfg ||
  fail "/etc/zelk/zelk.cfg is not a conffile"
depends=$(dpkg-deb --field "$deb" Depends)
for dependency in adduser libc6 libsodium23 zlib1g; do
  [[ ", $depends," == *", $dependency "* || ", $depends," == *", $dependency,"* ]] ||
    fail "Depends lacks $dependency: $depends"
done
dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./etc/zelk/zelk.cfg >"$work/zelk.cfg"
for line in "log_dir = /var/log/zelk" "data_dir = /var/lib/zelk/data" "config_dir = /var/lib/zelk"; do
  grep -qxF "$line" "$work/zelk.cfg" || fail "the packaged zelk.cfg lacks '$line'"
done

if command -v lintian >/dev/null; then
  echo "check_deb: lintian"
  # lintian warns when run as root; that warning is not about the package.
  lintian --fail-on error "$deb" 2> >(grep -v "running with root privileges" >&2) ||
    fail "lintian reports errors"
else
  echo "check_deb: lintian is not installed, skipped"
fi

mkdir "$work/root"
dpkg-deb --extract "$deb" "$work/root"
dpkg-deb --control "$deb" "$work/control"
if command -v shellcheck >/dev/null; then
  shellcheck "$work/control/postinst" "$work/control/prerm" "$work/control/postrm" ||
    fail "shellcheck on the maintainer scripts"
else
  echo "check_deb: shellcheck is not installed, skipped"
fi
if command -v systemd-analyze >/dev/null; then
  echo "check_deb: systemd-analyze verify"
  # Any message (an unknown key, a missing program) counts as a fault of the unit.
  messages=$(systemd-analyze verify --root="$work/root" --recursive-errors=no \
    /lib/systemd/system/zelk.service 2>&1) || fail "systemd-analyze verify: $messages"
  [ -z "$messages" ] || fail "systemd-analyze verify: $messages"
else
  echo "check_deb: systemd-analyze is not there, the unit is not verified"
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "check_deb: not root, the package is not installed"
  exit 0
fi
# Runs of this check in several work trees take turns on the one machine.
exec 9>/run/lock/zelk-check-deb.lock
flock 9
if dpkg-query -W -f='${Status}' zelk 2>/dev/null | grep -q "installed"; then
  echo "check_deb: zelk is installed on this machine, it is not replaced"
  exit 0
fi

echo "check_deb: dpkg -i"
installed_here=true
dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -i"; }

# The program ends its console lines with CR LF.
installed_version=$(/usr/lib/zelk/zelk --version | tr -d '\r')
[ "$installed_version" = "Zelk $version" ] ||
  fail "the installed program's --version is '$installed_version'"
getent passwd zelk >/dev/null || fail "no zelk user"
[ "$(stat -c %U:%G:%a /var/log/zelk)" = zelk:zelk:750 ] || fail "/var/log/zelk is $(stat -c %U:%G:%a /var/log/zelk)"
[ "$(stat -c %U:%G:%a /var/lib/zelk)" = zelk:zelk:750 ] || fail "/var/lib/zelk is $(stat -c %U:%G:%a /var/lib/zelk)"
[ "$(stat -c %U:%G:%a /etc/zelk/zelk.cfg)" = root:zelk:640 ] ||
  fail "/etc/zelk/zelk.cfg is $(stat -c %U:%G:%a /etc/zelk/zelk.cfg)"
[ "$(stat -c %U:%G:%a /var/lib/zelk/filters.cfg 2>/dev/null)" = zelk:zelk:640 ] ||
  fail "no example filters in /var/lib/zelk/filters.cfg for the zelk user"

# A local origin on a port of its own; it ends by itself after two minutes at most.
python3 - "$work/origin.port" <<'EOF' &
import http.server, os, sys, time

class Origin(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b"served by the origin\n"
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass

server = http.server.HTTPServer(("127.0.0.1", 0), Origin)
server.timeout = 1
with open(sys.argv[1] + ".new", "w") as f:
    f.write(str(server.server_port))
os.rename(sys.argv[1] + ".new", sys.argv[1])
deadline = time.monotonic() + 120
while time.monotonic() < deadline:
    server.handle_request()
EOF
origin_pid=$!

wait_for() {  # wait_for SECONDS COMMAND...: polls the condition until it holds
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.1
  done
}
wait_for 10 test -s "$work/origin.port" || fail "the origin did not start"
origin_port=$(cat "$work/origin.port")
proxy_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

# The administrator's edit, which the reinstall below must keep.
sed -i "s/^bind_to = .*/bind_to = 127.0.0.1:$proxy_port/" /etc/zelk/zelk.cfg

# The proxy as the unit starts it: its user, its environment and its command line.
unit=/lib/systemd/system/zelk.service
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
user=$(sed -n 's/^User=//p' "$unit")
read -r -a environment <<<"$(sed -n 's/^Environment=//p' "$unit")"
read -r -a command <<<"$exec_start"
runtime_dir=/run/$(sed -n 's/^RuntimeDirectory=//p' "$unit")
if [ "$runtime_dir" != /run/ ] && [ ! -e "$runtime_dir" ]; then
  install -d -o "$user" -g "$user" "$runtime_dir"
  made_runtime_dir=$runtime_dir
fi
touch "$work/started"
setpriv --reuid="$user" --regid="$user" --init-groups \
  env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin "${environment[@]}" "${command[@]}" \
  >"$work/proxy.out" 2>&1 &
proxy_pid=$!
accepts() { (exec 3<>"/dev/tcp/127.0.0.1/$proxy_port") 2>/dev/null; }
wait_for 10 accepts || { cat "$work/proxy.out" >&2; fail "the installed proxy does not listen"; }

echo "check_deb: a request through the installed proxy as user $user"
reply=$(curl -sS --max-time 10 --noproxy '' -x "http://127.0.0.1:$proxy_port" \
  "http://127.0.0.1:$origin_port/hello") || fail "the request through the proxy failed"
[ "$reply" = "served by the origin" ] || fail "the proxy answered '$reply'"
[ "$(stat -c %U /var/log/zelk/zelk.log 2>/dev/null)" = "$user" ] ||
  fail "no main log written by $user in /var/log/zelk"

# SIGTERM, as systemd stops it, ends the proxy cleanly.
# An ended child stays a zombie until it is waited for.
proxy_ended() {
  local state
  state=$(ps -o stat= -p "$proxy_pid") || return 0
  [[ $state == Z* ]]
}
kill -TERM "$proxy_pid"
wait_for 30 proxy_ended || fail "the proxy did not stop on SIGTERM"
status=0
wait "$proxy_pid" || status=$?
proxy_pid=
[ "$status" -eq 0 ] || fail "the proxy ended with status $status after SIGTERM"
[ -d /var/lib/zelk/data ] || fail "no data folder in /var/lib/zelk"
written=$(find /usr/lib/zelk /etc/zelk -newer "$work/started" -type f)
[ -z "$written" ] || fail "the proxy wrote outside its folders: $written"

echo "check_deb: reinstall keeps the edited configuration"
dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -i again"; }
grep -qxF "bind_to = 127.0.0.1:$proxy_port" /etc/zelk/zelk.cfg || fail "the reinstall lost the edit"
[ "$(stat -c %U:%G:%a /etc/zelk/zelk.cfg)" = root:zelk:640 ] ||
  fail "after the reinstall /etc/zelk/zelk.cfg is $(stat -c %U:%G:%a /etc/zelk/zelk.cfg)"

echo "check_deb: dpkg --purge"
dpkg --purge zelk >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg --purge"; }
installed_here=false
for path in /usr/lib/zelk /etc/zelk /var/lib/zelk /var/log/zelk "$unit"; do
  [ ! -e "$path" ] || fail "$path is left after the purge"
done
! dpkg-statoverride --list /etc/zelk/zelk.cfg >/dev/null || fail "the purge left a statoverride"
echo "check_deb: package checks passed"
