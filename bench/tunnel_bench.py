#!/usr/bin/env python3
"""CONNECT tunnel bench, run by hand (bench/tunnel_bench.sh starts the proxy).

Measures on the loopback interface, direct and through a CONNECT tunnel of the proxy:
  - the rate of a 50 MB transfer, server to client and client to server;
  - the round trip of a small message, back to back and after a pause of a second.
The servers run in a process of their own so that they do not share the client's GIL.
Every socket has a time-out; the whole run is bounded.
"""

import multiprocessing
import socket
import statistics
import sys
import time

TRANSFER = 50 * 1024 * 1024
BLOCK = 64 * 1024
MESSAGE = b"x" * 32
BACK_TO_BACK = 2000
PAUSED = 5
TIMEOUT = 30.0


def serve(listener, kind):
    while True:
        connection, _ = listener.accept()
        connection.settimeout(TIMEOUT)
        connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            if kind == "source":
                block = b"z" * BLOCK
                for _ in range(TRANSFER // BLOCK):
                    connection.sendall(block)
            elif kind == "sink":
                left = TRANSFER
                buffer = bytearray(BLOCK)
                while left > 0:
                    n = connection.recv_into(buffer)
                    if n == 0:
                        break
                    left -= n
                connection.sendall(b"done")
            else:  # echo
                while True:
                    data = connection.recv(4096)
                    if not data:
                        break
                    connection.sendall(data)
        except OSError:
            pass
        finally:
            connection.close()


def start_server(kind):
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    process = multiprocessing.Process(target=serve, args=(listener, kind), daemon=True)
    process.start()
    return listener.getsockname()[1], process


def open_connection(port, proxy_port):
    """A connection to 127.0.0.1:port, directly or through a CONNECT tunnel."""
    sock = socket.create_connection(("127.0.0.1", proxy_port or port), timeout=TIMEOUT)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    if proxy_port:
        sock.sendall(b"CONNECT 127.0.0.1:%d HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % (port, port))
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = sock.recv(1)
            if not chunk:
                raise RuntimeError("the proxy closed during CONNECT")
            head += chunk
        if b" 200 " not in head.split(b"\r\n")[0] + b" ":
            raise RuntimeError("CONNECT refused: %r" % head)
    return sock


def download(port, proxy_port):
    sock = open_connection(port, proxy_port)
    buffer = bytearray(BLOCK)
    left = TRANSFER
    start = time.perf_counter()
    while left > 0:
        n = sock.recv_into(buffer)
        if n == 0:
            raise RuntimeError("short download")
        left -= n
    elapsed = time.perf_counter() - start
    sock.close()
    return TRANSFER / elapsed / 1e6


def upload(port, proxy_port):
    sock = open_connection(port, proxy_port)
    block = b"u" * BLOCK
    start = time.perf_counter()
    for _ in range(TRANSFER // BLOCK):
        sock.sendall(block)
    if sock.recv(4) != b"done":
        raise RuntimeError("no confirmation")
    elapsed = time.perf_counter() - start
    sock.close()
    return TRANSFER / elapsed / 1e6


def round_trip(sock):
    start = time.perf_counter()
    sock.sendall(MESSAGE)
    got = 0
    while got < len(MESSAGE):
        data = sock.recv(4096)
        if not data:
            raise RuntimeError("echo closed")
        got += len(data)
    return (time.perf_counter() - start) * 1e6


def ping_pong(port, proxy_port, with_pauses=True):
    sock = open_connection(port, proxy_port)
    round_trip(sock)  # warm up
    fast = statistics.median(round_trip(sock) for _ in range(BACK_TO_BACK))
    if not with_pauses:
        sock.close()
        return fast, 0.0, 0.0
    paused = []
    for _ in range(PAUSED):
        time.sleep(1.0)
        paused.append(round_trip(sock))
    sock.close()
    return fast, statistics.median(paused), max(paused)


RUNS = 5


def best_pair(measure, port, proxy_port):
    """The best rate of RUNS direct and RUNS tunnelled runs, taken in turns, so that a busy
    moment of the machine hurts both alike."""
    direct, tunnelled = 0.0, 0.0
    for _ in range(RUNS):
        direct = max(direct, measure(port, 0))
        tunnelled = max(tunnelled, measure(port, proxy_port))
    return direct, tunnelled


def main():
    if sys.argv[1] == "--round-trip":
        # One line for bench/proxy_bench.sh: the back-to-back medians, direct and tunnelled.
        proxy_port = int(sys.argv[2])
        echo, _ = start_server("echo")
        direct = ping_pong(echo, 0, with_pauses=False)
        tunnelled = ping_pong(echo, proxy_port, with_pauses=False)
        print("%.1f %.1f" % (direct[0], tunnelled[0]))
        return
    proxy_port = int(sys.argv[1])
    source, _ = start_server("source")
    sink, _ = start_server("sink")
    echo, _ = start_server("echo")

    rows = []
    for name, measure, port in (("download", download, source), ("upload", upload, sink)):
        rows.append((name,) + best_pair(measure, port, proxy_port))
    print("50 MB transfer, best of %d (MB/s):" % RUNS)
    for name, direct, tunnelled in rows:
        verdict = "ok" if tunnelled >= 0.5 * direct else "BELOW TARGET"
        print("  %-8s direct %8.1f   tunnel %8.1f   ratio %.2f (target >= 0.5) %s"
              % (name, direct, tunnelled, tunnelled / direct, verdict))

    direct = ping_pong(echo, 0)
    tunnelled = ping_pong(echo, proxy_port)
    print("round trip of %d bytes (microseconds):" % len(MESSAGE))
    labels = ("back to back, median of %d" % BACK_TO_BACK,
              "after 1 s pauses, median of %d" % PAUSED,
              "after 1 s pauses, worst")
    for label, d, t in zip(labels, direct, tunnelled):
        verdict = "ok" if t <= 1.5 * d else "above 1.5x"
        print("  %-32s direct %8.1f   tunnel %8.1f   ratio %.2f %s" % (label, d, t, t / d, verdict))


if __name__ == "__main__":
    main()
