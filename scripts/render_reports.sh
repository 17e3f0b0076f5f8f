#!/usr/bin/env bash
# Renders every traffic report of the shipped templates in headless Chromium, with a week
# of made-up traffic files, and saves a screenshot of each, so that the templates can be
# looked at as a browser shows them. Chromium reaches the report pages through the proxy
# itself (as its HTTP proxy, loopback not bypassed), and both run in a network namespace
# of their own that has nothing but the loopback interface, so nothing leaves the machine.
#
# Run by hand, as root (the namespace needs it):  scripts/render_reports.sh [output dir]
# Needs chromium and python3 (apt-get install chromium when missing). Environment:
# ZELK_BIN (default build/default/bin/zelk), ZELK_TEMPLATES (default templates/).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
zelk=${ZELK_BIN:-$root/build/default/bin/zelk}
templates=${ZELK_TEMPLATES:-$root/templates}
out=$(mkdir -p "${1:-$root/build/report-screenshots}" && cd "${1:-$root/build/report-screenshots}" && pwd)

[[ $(id -u) -eq 0 ]] || { echo "run as root: the network namespace needs it" >&2; exit 2; }
[[ -x $zelk ]] || { echo "no proxy at $zelk: build it first" >&2; exit 2; }
command -v chromium >/dev/null || { echo "chromium is missing: apt-get install chromium" >&2; exit 2; }

work=$(mktemp -d /tmp/zelk-reports.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/data" "$work/logs" "$work/services"

# A week of traffic up to today: a dozen hosts, four users, office hours on weekdays and
# evenings at the weekend.
python3 - "$work/data" <<'EOF'
import datetime, math, random, sys
out = sys.argv[1]
random.seed(7)
hosts = [("www.example.com", 9.0), ("cdn.example.com", 14.0), ("static.example.net", 5.0),
         ("news.example.co.uk", 4.0), ("mail.example.org", 1.5), ("video.example.tv", 22.0),
         ("api.example.io", 0.8), ("updates.example.com", 6.0), ("10.0.0.20", 0.4),
         ("images.example.net", 3.0), ("search.example.com", 1.1), ("wiki.example.org", 2.2)]
users = ["", "fred", "barney", "wilma"]

def load(hour, weekend):
    work = math.exp(-((hour - 11.0) / 3.2) ** 2) + 0.8 * math.exp(-((hour - 15.5) / 2.2) ** 2)
    evening = 0.7 * math.exp(-((hour - 20.5) / 1.8) ** 2)
    return (0.25 * work + 1.3 * evening + 0.03) if weekend else (work + 0.35 * evening + 0.03)

def hourly(values):
    return (str(sum(values)) + ":" + ",".join(str(v) if v else "" for v in values)).rstrip(",")

today = datetime.date.today()
for back in range(6, -1, -1):
    day = today - datetime.timedelta(days=back)
    weekend = day.weekday() >= 5
    with open(f"{out}/traffic{day:%Y%m%d}", "w", newline="") as f:
        for host, weight in hosts:
            for user in users:
                if random.random() < 0.35:
                    continue
                read, written, connects = [0] * 24, [0] * 24, 0
                for hour in range(24):
                    scale = load(hour, weekend) * weight * random.uniform(0.6, 1.4)
                    read[hour] = int(scale * 180000 * random.uniform(0.5, 1.5))
                    written[hour] = max(1, int(read[hour] * random.uniform(0.03, 0.12)))
                    connects += max(1, int(scale * 40))
                f.write(f"host = {host}\r\n" + (f"user = {user}\r\n" if user else "") +
                        f"read = {hourly(read)}\r\nwritten = {hourly(written)}\r\n"
                        f"connects = {connects}\r\n\r\n")
EOF

first=$(date -d '6 days ago' +%F)
last=$(date +%F)
port=8080
cat >"$work/zelk.cfg" <<EOF
bind_to = 127.0.0.1:$port
log_dir = $work/logs
data_dir = $work/data
config_dir = $work
report_dir = $templates
EOF

pages=(
    "reports|reports"
    "summary-by-host|report?id=summary-by-host&startdate=$first&enddate=$last"
    "summary-by-host-by-traffic|report?id=summary-by-host-by-traffic&startdate=$first&enddate=$last"
    "summary-by-domain|report?id=summary-by-domain&startdate=$first&enddate=$last"
    "summary-by-domain-by-traffic|report?id=summary-by-domain-by-traffic&startdate=$first&enddate=$last&host=.com,.net"
    "summary-by-date|report?id=summary-by-date&startdate=$first&enddate=$last"
    "load-analysis|report?id=load-analysis&startdate=$first&enddate=$last"
    "load-analysis-today|report?id=load-analysis&daterange=today&user=fred"
)

# Inside the namespace: the proxy on 127.0.0.1, then one fresh Chromium per page, which
# sends its request for the proxy's own address to the proxy as to any other site.
export work zelk out port
printf '%s\n' "${pages[@]}" >"$work/pages"
unshare -n bash -c '
    set -euo pipefail
    ip link set lo up
    ZELK_SERVICE_DIR="$work/services" "$zelk" -d -c "$work/zelk.cfg" >"$work/proxy.out" 2>&1 &
    proxy=$!
    trap "kill $proxy 2>/dev/null; wait $proxy 2>/dev/null || true" EXIT
    for ((i = 0; i < 50; i++)); do
        (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break
        sleep 0.1
    done
    while IFS="|" read -r name path; do
        chromium --headless --disable-gpu --disable-quic --no-first-run \
            --disable-background-networking --disable-component-update --disable-sync \
            --no-sandbox --user-data-dir="$work/profile-$name" \
            --proxy-server="http://127.0.0.1:$port" --proxy-bypass-list="<-loopback>" \
            --window-size=1280,1500 --hide-scrollbars \
            --screenshot="$out/$name.png" "http://127.0.0.1:$port/$path" \
            >"$work/chromium-$name.out" 2>&1 || { cat "$work/chromium-$name.out" >&2; exit 1; }
    done <"$work/pages"
'

# A request that came through the proxy names the whole URL in its request line.
missing=0
while IFS="|" read -r name path; do
    if ! grep -qF "Request: GET http://127.0.0.1:$port/$path HTTP/1.1" "$work/logs/zelk.log"; then
        echo "no proxied request for $name in the proxy's log" >&2
        missing=1
    fi
done <"$work/pages"
((missing == 0)) || exit 1
ls -1 "$out"/*.png
