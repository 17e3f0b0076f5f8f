# shellcheck shell=bash
# Start-up code the benchmark scripts share: sourced (bash), never run by itself.
# Every address it uses is on 127.0.0.1.
#   source "$here/common.sh"
# The scripts set $zelk (the proxy binary) before they start a proxy.

# Checks for the tools given and installs the missing ones with apt-get when run as root;
# otherwise exits with status 2 naming them. "nginx" is also found in /usr/sbin, which is
# often not on the path of a normal user. Sets nginx_bin.
bench_need_tools() {
    local tool missing=()
    for tool in "$@"; do
        if [[ $tool == nginx ]]; then
            command -v nginx >/dev/null || [[ -x /usr/sbin/nginx ]] || missing+=(nginx)
        else
            command -v "$tool" >/dev/null || missing+=("$tool")
        fi
    done
    if ((${#missing[@]})); then
        if [[ $(id -u) -ne 0 ]]; then
            echo "missing: ${missing[*]} (run as root to install them with apt-get)" >&2
            exit 2
        fi
        DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null
    fi
    nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
}

# Makes the run's directory /tmp/$1.XXXXXX as $work, and arranges that at the end every
# process whose id is in $pids is stopped and waited for and the directory removed.
bench_make_work() {
    work=$(mktemp -d "/tmp/$1.XXXXXX")
    chmod 755 "$work"  # nginx workers may run as another user
    pids=()
    trap bench_cleanup EXIT
    trap 'exit 130' INT TERM
}

bench_cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Waits up to five seconds for something to listen on 127.0.0.1:$1.
wait_for_port() {
    local i
    for ((i = 0; i < 50; i++)); do
        if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
        sleep 0.1
    done
    echo "nothing listens on 127.0.0.1:$1" >&2
    return 1
}

# Starts nginx from $work/nginx, serving $work/www on 127.0.0.1:$1 with $2 worker
# processes of $3 connections each; $4 holds further lines for the http block (types,
# sendfile and the like). Returns once it listens.
start_nginx() {
    mkdir -p "$work/nginx"
    cat >"$work/nginx/nginx.conf" <<EOF
worker_processes $2;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections $3; }
http {
    access_log off;
    keepalive_requests 1000000;
    client_body_temp_path $work/nginx/body;
    proxy_temp_path $work/nginx/proxy;
    fastcgi_temp_path $work/nginx/fastcgi;
    uwsgi_temp_path $work/nginx/uwsgi;
    scgi_temp_path $work/nginx/scgi;
${4:-}
    server {
        # reuseport: the kernel spreads new connections over the workers. Without it a
        # burst of connections (a proxy's pool filling) can land on one worker, and the
        # run measures that one worker's core instead of the proxy.
        listen 127.0.0.1:$1 reuseport;
        root $work/www;
    }
}
EOF
    "$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" 2>"$work/nginx/stderr" &
    pids+=($!)
    wait_for_port "$1"
}

# Makes $work/$1 with the directories a proxy needs and writes its zelk.cfg: listening on
# 127.0.0.1:$2, its files under $work/$1, then the setting lines given after.
write_proxy_config() {
    local name=$1 port=$2
    shift 2
    mkdir -p "$work/$name/logs" "$work/$name/data" "$work/$name/service"
    {
        echo "bind_to = 127.0.0.1:$port"
        echo "log_dir = $work/$name/logs"
        echo "data_dir = $work/$name/data"
        echo "config_dir = $work/$name"
        if (($#)); then printf '%s\n' "$@"; fi
    } >"$work/$name/zelk.cfg"
}

# Starts the proxy whose zelk.cfg write_proxy_config wrote in $work/$1, with the further
# arguments given before "-c", and returns once it listens on 127.0.0.1:$2. Sets
# started_pid.
run_proxy() {
    local name=$1 port=$2
    shift 2
    # shellcheck disable=SC2154  # $zelk is the sourcing script's
    ZELK_SERVICE_DIR="$work/$name/service" "$zelk" "$@" -c "$work/$name/zelk.cfg" \
        >"$work/$name/stdout" 2>&1 &
    started_pid=$!
    pids+=("$started_pid")
    wait_for_port "$port"
}

# Starts a proxy in $work/$1 on port $2 that logs nothing, with the filters of
# $work/$1/filters.cfg if any and the further setting lines given. Sets started_pid.
start_proxy() {
    local name=$1 port=$2
    shift 2
    write_proxy_config "$name" "$port" "max_threads = 100" "log = false" "http_log = false" \
        "crunch_log = false" "filter_file = filters.cfg" "whitelist_file = whitelist.cfg" "$@"
    run_proxy "$name" "$port" -d
}

# Writes a wrk script to file $1 that asks for URL $2 in absolute form, with the Host of
# the URL, and with "Connection: close" when $3 is "close".
write_get_script() {
    local host=${2#http://}
    host=${host%%/*}
    {
        echo "wrk.method = \"GET\""
        echo "wrk.path = \"$2\""
        echo "wrk.headers[\"Host\"] = \"$host\""
        if [[ ${3:-} == close ]]; then echo "wrk.headers[\"Connection\"] = \"close\""; fi
    } >"$1"
}
