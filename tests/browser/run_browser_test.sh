#!/usr/bin/env bash
# Runs a browser test script (admin_browser_test.js unless a fourth argument names
# another in this folder) inside a new network namespace whose only interface is the
# loopback, so that neither the proxy nor the browser can reach anything but this
# machine's own loopback addresses. Arguments: the proxy program, the HTTP root, the
# folder for the screenshots. Exits 77 (skipped) when something it needs is missing.
set -euo pipefail
program=$1 root=$2 shots=$3 script=${4:-admin_browser_test.js}
here=$(cd "$(dirname "$0")" && pwd)

skip() {
  echo "browser test skipped: $*"
  exit 77
}
chromium=$(command -v chromium || command -v chromium-browser || true)
[ -n "$chromium" ] || skip "Chromium is not installed (Debian: apt-get install chromium)"
command -v node >/dev/null || skip "node is not installed"
command -v unshare >/dev/null || skip "unshare is not installed (util-linux)"
command -v ip >/dev/null || skip "ip is not installed (iproute2)"

if [ "$(id -u)" -eq 0 ]; then
  namespace=(unshare --net)
  sandbox=--no-sandbox
elif unshare --map-root-user --net true 2>/dev/null; then
  # The browser then runs as the namespace's root, which its sandbox refuses.
  namespace=(unshare --map-root-user --net)
  sandbox=--no-sandbox
else
  skip "no network namespace can be made here"
fi

mkdir -p "$shots"
exec "${namespace[@]}" sh -c 'ip link set lo up && exec node "$@"' node \
  "$here/$script" "$program" "$root" "$shots" "$chromium" "$sandbox"
