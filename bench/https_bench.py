#!/usr/bin/env python3
"""HTTPS inspection bench, run by hand (bench/https_bench.sh starts nginx and the proxy).

Against one TLS origin (nginx), directly and through the proxy, both through a blind
tunnel (the host on the never-list) and through an inspected one, in turns:
  - keep-alive requests per second for a 1 KB file over one connection;
  - new connections per second (connect, tunnel, handshake, one request, close);
  - the rate of a 50 MB download;
and, through inspected tunnels only, the time of a client handshake whose name the proxy
has no certificate for yet against one whose certificate it made before.
Every socket has a time-out; the whole run is bounded.
"""

import socket
import ssl
import statistics
import sys
import time

TIMEOUT = 30.0
KEEP_ALIVE_REQUESTS = 2000
NEW_CONNECTIONS = 300
HANDSHAKES = 200
RUNS = 3


class Setup:
    def __init__(self, proxy_port, origin_port, origin_ca, proxy_ca):
        self.proxy_port = proxy_port
        self.origin_port = origin_port
        self.direct = ssl.create_default_context(cafile=origin_ca)
        self.inspected = ssl.create_default_context(cafile=proxy_ca)
        for context in (self.direct, self.inspected):
            context.set_alpn_protocols(["http/1.1"])


def tunnel(proxy_port, host, port):
    sock = socket.create_connection(("127.0.0.1", proxy_port), timeout=TIMEOUT)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    sock.sendall(b"CONNECT %s:%d HTTP/1.1\r\nHost: %s:%d\r\n\r\n" % (host, port, host, port))
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = sock.recv(1)
        if not chunk:
            raise RuntimeError("the proxy closed during CONNECT")
        head += chunk
    if b" 200 " not in head.split(b"\r\n")[0] + b" ":
        raise RuntimeError("CONNECT refused: %r" % head)
    return sock


def open_tls(setup, way, server_name=None):
    """A TLS connection to the origin: "direct", "blind" (the never-list's localhost) or
    "inspected" (127.0.0.1, through the proxy's certificate)."""
    if way == "direct":
        sock = socket.create_connection(("127.0.0.1", setup.origin_port), timeout=TIMEOUT)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return setup.direct.wrap_socket(sock, server_hostname="localhost")
    if way == "blind":
        sock = tunnel(setup.proxy_port, b"localhost", setup.origin_port)
        return setup.direct.wrap_socket(sock, server_hostname="localhost")
    sock = tunnel(setup.proxy_port, b"127.0.0.1", setup.origin_port)
    return setup.inspected.wrap_socket(sock, server_hostname=server_name or "127.0.0.1")


class Reader:
    """Reads responses off a TLS socket: nginx frames them by length, the proxy in chunks
    or, for a client that closes, by the end of the connection."""

    def __init__(self, sock):
        self.sock = sock
        self.pending = b""

    def response(self):
        head = self.until(b"\r\n\r\n")
        if not head.startswith(b"HTTP/1.1 200"):
            raise RuntimeError("status: %r" % head[:40])
        length = None
        chunked = False
        for line in head.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            name = name.strip().lower()
            if name == b"content-length":
                length = int(value)
            elif name == b"transfer-encoding" and value.strip().lower() == b"chunked":
                chunked = True
        if not chunked and length is None:
            # Delimited by the end of the connection.
            total = len(self.pending)
            while True:
                data = self.sock.recv(256 * 1024)
                if not data:
                    return total
                total += len(data)
        if not chunked:
            self.skip(length)
            return length
        total = 0
        while True:
            size = int(self.until(b"\r\n").split(b";")[0], 16)
            if size == 0:
                self.until(b"\r\n")
                return total
            self.skip(size + 2)
            total += size

    def until(self, marker):
        while marker not in self.pending:
            self.fill()
        text, self.pending = self.pending.split(marker, 1)
        return text

    def skip(self, count):
        while len(self.pending) < count:
            count -= len(self.pending)
            self.pending = b""
            self.fill()
        self.pending = self.pending[count:]

    def fill(self):
        data = self.sock.recv(256 * 1024)
        if not data:
            raise RuntimeError("connection closed")
        self.pending += data


def host_of(setup, way):
    """The Host header the way's tunnel allows: the name the tunnel went to."""
    name = b"127.0.0.1" if way == "inspected" else b"localhost"
    return b"%s:%d" % (name, setup.origin_port)


def request(setup, way, path, extra=b""):
    return b"GET /%s HTTP/1.1\r\nHost: %s\r\n%s\r\n" % (path, host_of(setup, way), extra)


def keep_alive_rate(setup, way):
    sock = open_tls(setup, way)
    reader = Reader(sock)
    sock.sendall(request(setup, way, b"small"))
    reader.response()
    start = time.perf_counter()
    for _ in range(KEEP_ALIVE_REQUESTS):
        sock.sendall(request(setup, way, b"small"))
        reader.response()
    elapsed = time.perf_counter() - start
    sock.close()
    return KEEP_ALIVE_REQUESTS / elapsed


def new_connection_rate(setup, way):
    start = time.perf_counter()
    for _ in range(NEW_CONNECTIONS):
        sock = open_tls(setup, way)
        sock.sendall(request(setup, way, b"small", b"Connection: close\r\n"))
        Reader(sock).response()
        sock.close()
    return NEW_CONNECTIONS / (time.perf_counter() - start)


def download_rate(setup, way):
    sock = open_tls(setup, way)
    sock.sendall(request(setup, way, b"large"))
    start = time.perf_counter()
    length = Reader(sock).response()
    elapsed = time.perf_counter() - start
    sock.close()
    return length / elapsed / 1e6


def handshake_ms(setup, name):
    start = time.perf_counter()
    sock = open_tls(setup, "inspected", server_name=name)
    elapsed = time.perf_counter() - start
    sock.close()
    return elapsed * 1000


def main():
    setup = Setup(int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4])
    # "origin-closes": the origin ends each connection after one answer.
    origin_closes = len(sys.argv) > 5 and sys.argv[5] == "origin-closes"
    ways = ("direct", "blind", "inspected")
    measures = (
        ("keep-alive requests/s (1 KB, one connection)", keep_alive_rate),
        ("new connections/s (handshake + one request)", new_connection_rate),
        ("50 MB download (MB/s)", download_rate),
    )
    if origin_closes:
        measures = measures[1:]
    for title, measure in measures:
        best = {way: 0.0 for way in ways}
        for _ in range(RUNS):
            for way in ways:
                best[way] = max(best[way], measure(setup, way))
        print("%s, best of %d:" % (title, RUNS))
        print("  direct %9.1f   blind tunnel %9.1f   inspected %9.1f   inspected/blind %.2f"
              % (best["direct"], best["blind"], best["inspected"],
                 best["inspected"] / best["blind"]))

    # A fresh name costs the proxy a certificate; the same name again comes from its cache.
    fresh, cached = [], []
    for i in range(HANDSHAKES):
        fresh.append(handshake_ms(setup, "h%d.bench.test" % i))
        cached.append(handshake_ms(setup, "h0.bench.test"))
    print("client handshake through an inspected tunnel, median of %d (ms):" % HANDSHAKES)
    print("  new name %.3f   cached name %.3f   difference %.3f"
          % (statistics.median(fresh), statistics.median(cached),
             statistics.median(fresh) - statistics.median(cached)))


if __name__ == "__main__":
    main()
