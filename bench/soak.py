#!/usr/bin/env python3
"""Soak run of the built proxy, by hand (bench/soak.sh; never by ctest).

Starts a local origin and an echo server in a process of their own, the proxy on a free
loopback port, and then, for the chosen time:
  - 100 keep-alive clients, each a run of requests on one connection and then a pause;
  - 20 closing clients, one HTTP/1.0 request per connection;
  - 4 CONNECT tunnels to the echo server, each reopened after a number of exchanges.
The origin answers with Content-Length, chunked, gzip or close-delimited bodies, answers
slowly, resets some connections in the middle of a body, closes some kept connections
right after a response without saying so, and closes kept connections that idle.

Every minute it prints the requests that went right, the failures the origin caused on
purpose (resets, and requests that reached a kept connection while the origin closed it),
the errors the proxy caused (a wrong status or body, a connection that closed or stalled
where the origin had answered in full or had not seen the request at all, a tunnel that lost or changed bytes), and the
proxy's resident memory, open descriptors and threads, and the overload lines of its
log. Each error is printed with the next report, and for the first ten the proxy's recent
log is copied to evidence/ in the run's directory. The exit status is 1 when the proxy
caused an error, 0 otherwise.

Everything runs on 127.0.0.1; every socket has a time-out.
"""

import argparse
import gzip
import multiprocessing
import os
import random
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

TIMEOUT = 60.0  # no answer of the origin takes this long; a longer wait is a stall
KEEP_ALIVE_CLIENTS = 100
CLOSING_CLIENTS = 20
TUNNELS = 4

# Kinds of origin answers, with their weights.
KINDS = [
    ("length", 34),   # Content-Length body
    ("chunked", 15),  # chunked body in several pieces
    ("gzip", 10),     # gzip-coded body, which the proxy delivers decoded
    ("eof", 8),       # "Connection: close" and a body that ends with the connection
    ("slow", 10),     # a late head and a pause inside the body
    ("drop", 10),     # a full answer, then the connection closes without having said so
    ("reset", 5),     # part of the body, then a reset
    ("empty", 8),     # a 204 without a body
]
SIZES = [(0, 2), (100, 20), (2000, 30), (20000, 30), (200000, 15), (1500000, 3)]


def weighted(choices):
    total = sum(w for _, w in choices)
    pick = random.uniform(0, total)
    for value, weight in choices:
        pick -= weight
        if pick <= 0:
            return value
    return choices[-1][0]


def body_of(ident, size):
    """The body the origin sends for a request: a pattern only that request has."""
    if size == 0:
        return b""
    unit = (ident + "|").encode()
    return (unit * (size // len(unit) + 1))[:size]


# --- origin and echo server (their own process) -------------------------------------


def origin_process(listener, echo_listener, raced):
    threading.Thread(target=accept_loop, args=(echo_listener, serve_echo, None),
                     daemon=True).start()
    accept_loop(listener, serve_origin, raced)


def accept_loop(listener, serve, raced):
    while True:
        try:
            connection, _ = listener.accept()
        except OSError:
            continue
        threading.Thread(target=serve, args=(connection, raced), daemon=True).start()


def serve_echo(connection, _):
    connection.settimeout(TIMEOUT * 4)
    try:
        while True:
            data = connection.recv(65536)
            if not data:
                break
            connection.sendall(data)
    except OSError:
        pass
    finally:
        connection.close()


def read_head(connection, pending):
    """The next request head, or None at the end of the connection."""
    while b"\r\n\r\n" not in pending[0]:
        data = connection.recv(65536)
        if not data:
            return None
        pending[0] += data
    head, pending[0] = pending[0].split(b"\r\n\r\n", 1)
    return head.decode("latin-1")


def close_kept(connection, raced):
    """Closes a connection the proxy may still send requests on (it idled, or its answer
    did not say that it would close). A request that arrives while it closes raced the
    close: the origin never answers it, and no client can tell, so its id is recorded and
    its failure put down to the origin."""
    try:
        connection.shutdown(socket.SHUT_WR)
        connection.settimeout(1.0)
        late = b""
        while True:
            data = connection.recv(65536)
            if not data:
                break
            late += data
    except OSError:
        pass
    for match in re.finditer(rb"GET /\w+/([\w.-]+)/", late):
        raced.put(match.group(1).decode())
    connection.close()


def serve_origin(connection, raced):
    connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    idle = random.uniform(1.0, 5.0)
    pending = [b""]
    try:
        while True:
            connection.settimeout(idle if not pending[0] else TIMEOUT)
            try:
                head = read_head(connection, pending)
            except socket.timeout:
                close_kept(connection, raced)
                return
            if head is None:
                break
            connection.settimeout(TIMEOUT)
            match = re.match(r"GET /(\w+)/([\w.-]+)/(\d+) ", head)
            if not match:
                connection.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n")
                continue
            kind, ident, size = match.group(1), match.group(2), int(match.group(3))
            if not answer(connection, kind, ident, size, raced):
                return
    except OSError:
        pass
    finally:
        try:
            connection.close()
        except OSError:
            pass


def answer(connection, kind, ident, size, raced):
    """Sends the answer; False when the connection is to end here."""
    body = body_of(ident, size)
    plain = b"Content-Type: application/octet-stream\r\n"
    if kind == "empty":
        connection.sendall(b"HTTP/1.1 204 No Content\r\n\r\n")
    elif kind in ("length", "drop"):
        connection.sendall(b"HTTP/1.1 200 OK\r\n" + plain +
                           b"Content-Length: %d\r\n\r\n" % len(body) + body)
        if kind == "drop":
            close_kept(connection, raced)
            return False
    elif kind == "gzip":
        coded = gzip.compress(body, 6)
        connection.sendall(b"HTTP/1.1 200 OK\r\n" + plain + b"Content-Encoding: gzip\r\n" +
                           b"Content-Length: %d\r\n\r\n" % len(coded) + coded)
    elif kind == "chunked":
        connection.sendall(b"HTTP/1.1 200 OK\r\n" + plain + b"Transfer-Encoding: chunked\r\n\r\n")
        step = max(1, len(body) // random.randint(1, 8))
        for start in range(0, len(body), step):
            piece = body[start:start + step]
            connection.sendall(b"%x\r\n" % len(piece) + piece + b"\r\n")
        connection.sendall(b"0\r\n\r\n")
    elif kind == "eof":
        connection.sendall(b"HTTP/1.1 200 OK\r\n" + plain + b"Connection: close\r\n\r\n" + body)
        connection.shutdown(socket.SHUT_WR)
        return False
    elif kind == "slow":
        time.sleep(random.uniform(0.5, 3.0))
        connection.sendall(b"HTTP/1.1 200 OK\r\n" + plain +
                           b"Content-Length: %d\r\n\r\n" % len(body))
        half = len(body) // 2
        connection.sendall(body[:half])
        time.sleep(random.uniform(0.2, 1.0))
        connection.sendall(body[half:])
    elif kind == "reset":
        connection.sendall(b"HTTP/1.1 200 OK\r\n" + plain +
                           b"Content-Length: %d\r\n\r\n" % (len(body) + 10) + body[:len(body) // 3])
        connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        connection.close()
        return False
    return True


# --- clients ------------------------------------------------------------------------


class Reader:
    """Buffered reads from a socket with the time-out set on it."""

    def __init__(self, sock):
        self.sock = sock
        self.buffer = b""

    def fill(self):
        data = self.sock.recv(65536)
        if not data:
            return False
        self.buffer += data
        return True

    def line(self):
        while b"\r\n" not in self.buffer:
            if not self.fill():
                raise EOFError("connection ended inside a line")
        text, self.buffer = self.buffer.split(b"\r\n", 1)
        return text

    def exactly(self, count):
        while len(self.buffer) < count:
            if not self.fill():
                raise EOFError("connection ended inside a body")
        data, self.buffer = self.buffer[:count], self.buffer[count:]
        return data

    def rest(self):
        while self.fill():
            pass
        data, self.buffer = self.buffer, b""
        return data


def read_response(reader):
    """(status, headers, body, keep, framed): the response as the client sees it; framed
    when its end was marked (length, chunks, or no body) rather than the connection's."""
    status_line = reader.line().decode("latin-1")
    parts = status_line.split(" ", 2)
    status = int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else 0
    headers = {}
    while True:
        line = reader.line().decode("latin-1")
        if not line:
            break
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    if status in (204, 304) or 100 <= status < 200:
        body = b""
    elif headers.get("transfer-encoding", "").lower().startswith("chunked"):
        body = b""
        while True:
            size = int(reader.line().split(b";")[0], 16)
            if size == 0:
                while reader.line():
                    pass
                break
            body += reader.exactly(size)
            reader.exactly(2)
    elif "content-length" in headers:
        body = reader.exactly(int(headers["content-length"]))
    else:
        body = reader.rest()
        return status, headers, body, False, False
    keep = headers.get("connection", "").lower() != "close" and status_line.startswith("HTTP/1.1")
    return status, headers, body, keep, True


class Tally:
    def __init__(self, log_dir, evidence_dir):
        self.log_dir = log_dir
        self.evidence_dir = evidence_dir
        self.lock = threading.Lock()
        self.ok = 0
        self.resets = 0
        self.exchanges = 0
        self.suspects = []  # (ident, what): errors to classify once the origin has spoken
        self.raced = set()
        self.raced_failures = 0
        self.proxy_errors = []

    def add(self, field, count=1):
        with self.lock:
            setattr(self, field, getattr(self, field) + count)

    def suspect(self, ident, what):
        with self.lock:
            self.suspects.append((ident, what, time.monotonic()))

    def proxy_error(self, what):
        with self.lock:
            self._proxy_error(what)

    def _proxy_error(self, what):
        """Records an error and, for the first few, a copy of the proxy's recent log
        before rotation takes it away. Called under the lock."""
        self.proxy_errors.append(what)
        if len(self.proxy_errors) > 10:
            return
        target = os.path.join(self.evidence_dir, "error%d" % len(self.proxy_errors))
        os.makedirs(target, exist_ok=True)
        with open(os.path.join(target, "what"), "w") as f:
            f.write(what + "\n")
        for name in ("zelk.log", "zelk.log.0.gz", "zelk.log.1.gz"):
            try:
                shutil.copy(os.path.join(self.log_dir, name), target)
            except OSError:
                pass

    def classify(self, raced_queue, settle):
        """Puts each suspect down to the origin when it raced an idle close, else to the
        proxy; suspects younger than settle seconds wait for the origin's word."""
        while True:
            try:
                self.raced.add(raced_queue.get_nowait())
            except Exception:
                break
        now = time.monotonic()
        with self.lock:
            waiting = []
            for ident, what, when in self.suspects:
                if ident in self.raced:
                    self.raced_failures += 1
                elif now - when < settle:
                    waiting.append((ident, what, when))
                else:
                    self._proxy_error(what)
            self.suspects = waiting


def request_target(origin_port, name, counter):
    kind = weighted(KINDS)
    size = weighted(SIZES)
    ident = "%s-%d" % (name, counter)
    return kind, ident, size, "http://127.0.0.1:%d/%s/%s/%d" % (origin_port, kind, ident, size)


def check(tally, kind, ident, size, outcome):
    """outcome: (status, body, framed) or an exception."""
    if kind == "reset":
        # A body the origin cut off must not stall, nor reach the client as a whole one
        # where the client can tell (a marked end); a connection that just ends is right.
        tally.add("resets")
        if isinstance(outcome, socket.timeout):
            tally.proxy_error("%s: stalled after the origin's reset" % ident)
        elif not isinstance(outcome, Exception) and outcome[2]:
            tally.proxy_error("%s: a cut-off body of %d bytes was delivered as whole" %
                              (ident, len(outcome[1])))
        return
    if isinstance(outcome, Exception):
        if isinstance(outcome, socket.timeout):
            tally.proxy_error("%s (%s): stalled" % (ident, kind))
        else:
            tally.suspect(ident, "%s (%s): %s" % (ident, kind, outcome))
        return
    status, body, _ = outcome
    expected_status = 204 if kind == "empty" else 200
    expected_body = b"" if kind == "empty" else body_of(ident, size)
    if status == expected_status and body == expected_body:
        tally.add("ok")
    else:
        tally.proxy_error("%s (%s): status %d, %d of %d body bytes%s" % (
            ident, kind, status, len(body), len(expected_body),
            "" if len(body) != len(expected_body) else ", other bytes"))


def keep_alive_client(name, proxy_port, origin_port, tally, stop):
    counter = 0
    while not stop.is_set():
        try:
            sock = socket.create_connection(("127.0.0.1", proxy_port), timeout=TIMEOUT)
        except OSError as error:
            tally.proxy_error("%s: no connection to the proxy: %s" % (name, error))
            stop.wait(1.0)
            continue
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        reader = Reader(sock)
        try:
            for _ in range(random.randint(1, 20)):
                if stop.is_set():
                    break
                counter += 1
                kind, ident, size, url = request_target(origin_port, name, counter)
                try:
                    sock.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" %
                                  (url, origin_port)).encode())
                    status, _, body, keep, framed = read_response(reader)
                    check(tally, kind, ident, size, (status, body, framed))
                except Exception as error:  # noqa: BLE001 - every failure is counted
                    check(tally, kind, ident, size, error)
                    break
                if not keep:
                    break
                stop.wait(random.uniform(0, 0.2))
        finally:
            sock.close()
        stop.wait(random.uniform(1.0, 5.0))


def closing_client(name, proxy_port, origin_port, tally, stop):
    counter = 0
    while not stop.is_set():
        counter += 1
        kind, ident, size, url = request_target(origin_port, name, counter)
        try:
            sock = socket.create_connection(("127.0.0.1", proxy_port), timeout=TIMEOUT)
        except OSError as error:
            tally.proxy_error("%s: no connection to the proxy: %s" % (name, error))
            stop.wait(1.0)
            continue
        try:
            sock.sendall(("GET %s HTTP/1.0\r\nHost: 127.0.0.1:%d\r\n\r\n" %
                          (url, origin_port)).encode())
            status, _, body, _, framed = read_response(Reader(sock))
            check(tally, kind, ident, size, (status, body, framed))
        except Exception as error:  # noqa: BLE001
            check(tally, kind, ident, size, error)
        finally:
            sock.close()
        stop.wait(random.uniform(0, 0.5))


def tunnel_client(name, proxy_port, echo_port, tally, stop):
    target = "127.0.0.1:%d" % echo_port
    while not stop.is_set():
        try:
            sock = socket.create_connection(("127.0.0.1", proxy_port), timeout=TIMEOUT)
            sock.sendall(("CONNECT %s HTTP/1.1\r\nHost: %s\r\n\r\n" % (target, target)).encode())
            reader = Reader(sock)
            status = reader.line()
            while reader.line():
                pass
            if b" 200 " not in status:
                tally.proxy_error("%s: CONNECT answered %r" % (name, status))
                sock.close()
                stop.wait(1.0)
                continue
        except Exception as error:  # noqa: BLE001
            tally.proxy_error("%s: CONNECT failed: %s" % (name, error))
            stop.wait(1.0)
            continue
        try:
            for _ in range(random.randint(50, 200)):
                if stop.is_set():
                    break
                block = os.urandom(random.randint(1, 65536))
                sock.sendall(block)
                echoed = reader.exactly(len(block))
                if echoed != block:
                    tally.proxy_error("%s: tunnel changed %d bytes" % (name, len(block)))
                    break
                tally.add("exchanges")
                stop.wait(random.uniform(0, 0.05))
        except Exception as error:  # noqa: BLE001
            tally.proxy_error("%s: tunnel failed: %s" % (name, error))
        finally:
            sock.close()


# --- the proxy and its figures --------------------------------------------------------


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def proxy_figures(pid):
    """(resident kB, open descriptors, threads) of the proxy process."""
    rss = threads = 0
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1])
            elif line.startswith("Threads:"):
                threads = int(line.split()[1])
    return rss, len(os.listdir("/proc/%d/fd" % pid)), threads


def overload_lines(log_dir):
    """Overload lines in the main log and its rotated generations still on disk."""
    count = 0
    for name in os.listdir(log_dir):
        path = os.path.join(log_dir, name)
        if not name.startswith("zelk.log"):
            continue
        opener = gzip.open if name.endswith(".gz") else open
        try:
            with opener(path, "rb") as f:
                for line in f:
                    if b"System overload" in line or b"Panic" in line:
                        count += 1
        except OSError:
            pass
    return count


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("zelk", help="the built proxy")
    parser.add_argument("seconds", type=int, help="how long to drive it")
    parser.add_argument("--every", type=int, default=60, help="seconds between reports")
    parser.add_argument("--stderr", help="file for the proxy's standard error (a sanitizer "
                                         "build reports there)")
    parser.add_argument("--settle", type=int, default=75,
                        help="seconds without traffic at the end, after which the pool has "
                             "let its idle connections go")
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="zelk-soak.")
    for sub in ("logs", "data", "services"):
        os.mkdir(os.path.join(work, sub))

    listener = socket.create_server(("127.0.0.1", 0), backlog=128)
    echo_listener = socket.create_server(("127.0.0.1", 0), backlog=16)
    origin_port = listener.getsockname()[1]
    echo_port = echo_listener.getsockname()[1]
    raced = multiprocessing.Queue()
    origin = multiprocessing.Process(target=origin_process,
                                     args=(listener, echo_listener, raced), daemon=True)
    origin.start()

    proxy_port = free_port()
    config = os.path.join(work, "zelk.cfg")
    with open(config, "w") as f:
        f.write("bind_to = 127.0.0.1:%d\nmax_threads = 100\ntunnel_ports = %d\n"
                "log_dir = %s\ndata_dir = %s\nconfig_dir = %s\n" %
                (proxy_port, echo_port, os.path.join(work, "logs"), os.path.join(work, "data"),
                 work))
    env = dict(os.environ, ZELK_SERVICE_DIR=os.path.join(work, "services"))
    errors = open(args.stderr, "wb") if args.stderr else subprocess.DEVNULL
    proxy = subprocess.Popen([args.zelk, "-d", "-c", config], env=env,
                             stdout=subprocess.DEVNULL, stderr=errors)
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", proxy_port), timeout=1).close()
            break
        except OSError:
            time.sleep(0.1)
    else:
        print("the proxy does not listen", file=sys.stderr)
        proxy.kill()
        return 2

    tally = Tally(os.path.join(work, "logs"), os.path.join(work, "evidence"))
    stop = threading.Event()
    workers = []
    for i in range(KEEP_ALIVE_CLIENTS):
        workers.append(threading.Thread(target=keep_alive_client,
                                        args=("k%d" % i, proxy_port, origin_port, tally, stop)))
    for i in range(CLOSING_CLIENTS):
        workers.append(threading.Thread(target=closing_client,
                                        args=("c%d" % i, proxy_port, origin_port, tally, stop)))
    for i in range(TUNNELS):
        workers.append(threading.Thread(target=tunnel_client,
                                        args=("t%d" % i, proxy_port, echo_port, tally, stop)))
    for worker in workers:
        worker.daemon = True
        worker.start()

    print(" time  requests-ok  resets  raced  proxy-errors  tunnel-exchanges  rss-kB  fds  "
          "threads  overload")
    start = time.monotonic()
    next_report = start + args.every
    end = start + args.seconds
    status = 0

    shown = [0]

    def report(label):
        tally.classify(raced, settle=5.0)
        try:
            rss, fds, threads = proxy_figures(proxy.pid)
        except OSError:
            rss = fds = threads = -1
        with tally.lock:
            print("%5s  %11d  %6d  %5d  %12d  %16d  %6d  %3d  %7d  %8d" % (
                label, tally.ok, tally.resets, tally.raced_failures, len(tally.proxy_errors),
                tally.exchanges, rss, fds, threads, overload_lines(os.path.join(work, "logs"))),
                flush=True)
            # New errors at once, while the proxy's log still holds what led to them.
            for what in tally.proxy_errors[shown[0]:]:
                print("       proxy error: " + what, flush=True)
            shown[0] = len(tally.proxy_errors)

    try:
        while time.monotonic() < end:
            if proxy.poll() is not None:
                print("the proxy ended with status %d" % proxy.returncode, file=sys.stderr)
                status = 1
                break
            time.sleep(min(1.0, max(0.0, end - time.monotonic())))
            tally.classify(raced, settle=5.0)
            if time.monotonic() >= next_report:
                elapsed = round(time.monotonic() - start)
                report("%d:%02d" % (elapsed // 60, elapsed % 60))
                next_report += args.every
        stop.set()
        for worker in workers:
            worker.join(TIMEOUT + 5)
        time.sleep(5.0)  # let the origin report what raced the last idle closes
        tally.classify(raced, settle=0.0)
        report("end")
        if proxy.poll() is None and args.settle > 0:
            time.sleep(args.settle)
            report("idle")
        print("proxy errors:", len(tally.proxy_errors))
        if tally.proxy_errors:
            status = 1
    finally:
        if proxy.poll() is None:
            proxy.terminate()
            try:
                proxy.wait(15)
            except subprocess.TimeoutExpired:
                proxy.kill()
        origin.terminate()
        print("logs kept in " + work)
    return status


if __name__ == "__main__":
    sys.exit(main())
