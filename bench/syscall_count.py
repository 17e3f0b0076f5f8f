#!/usr/bin/env python3
"""Counts the proxy's system calls per keep-alive GET (bench/syscall_count.sh runs it).

The proxy runs under strace -f with time stamps. One client connection sends a warm-up
GET, waits, sends the measured GETs one after the other (each answer read whole, and a
pause of 2 ms, before the next request) and waits again. The calls counted are those inside the window of the
measured GETs, made by a thread that was quiet in the pause before it: the scheduler and
other background threads tick in the pause and are left out.

  syscall_count.py PROXY_PORT ORIGIN_PORT PATH REQUESTS TRACE_FILE READY_FILE
"""

import collections
import os
import re
import socket
import sys
import time

TIMEOUT = 10.0
PAUSE = 0.5


def read_response(sock, buffered):
    """Reads one response to a GET; returns the bytes that came after it."""
    data = buffered
    while b"\r\n\r\n" not in data:
        more = sock.recv(65536)
        if not more:
            raise RuntimeError("the proxy closed before a response head")
        data += more
    head, rest = data.split(b"\r\n\r\n", 1)
    lines = head.split(b"\r\n")
    if b" 200 " not in lines[0] + b" ":
        raise RuntimeError("unexpected response: %r" % lines[0])
    fields = {}
    for line in lines[1:]:
        name, _, value = line.partition(b":")
        fields[name.strip().lower()] = value.strip().lower()
    if b"chunked" in fields.get(b"transfer-encoding", b""):
        while True:
            while b"\r\n" not in rest:
                rest += sock.recv(65536)
            size_line, rest = rest.split(b"\r\n", 1)
            size = int(size_line.split(b";")[0], 16)
            while len(rest) < size + 2:
                more = sock.recv(65536)
                if not more:
                    raise RuntimeError("chunked body cut off")
                rest += more
            rest = rest[size + 2:]
            if size == 0:
                return rest
    if b"content-length" in fields:
        length = int(fields[b"content-length"])
        while len(rest) < length:
            more = sock.recv(65536)
            if not more:
                raise RuntimeError("body cut off")
            rest += more
        return rest[length:]
    raise RuntimeError("a keep-alive answer without a length: %r" % head)


def main():
    proxy_port, origin_port, path, requests = (int(sys.argv[1]), int(sys.argv[2]),
                                               sys.argv[3], int(sys.argv[4]))
    trace_file, ready_file = sys.argv[5], sys.argv[6]
    request = ("GET http://127.0.0.1:%d/%s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
               "User-Agent: syscall-count\r\nAccept: */*\r\n\r\n"
               % (origin_port, path, origin_port)).encode()

    # strace tells that it is attached by the file it writes; wait for it.
    for _ in range(100):
        if os.path.exists(ready_file):
            break
        time.sleep(0.05)
    time.sleep(0.3)

    sock = socket.create_connection(("127.0.0.1", proxy_port), timeout=TIMEOUT)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    sock.sendall(request)
    left = read_response(sock, b"")
    time.sleep(PAUSE)
    quiet_start = time.time()
    time.sleep(PAUSE)
    start = time.time()
    for _ in range(requests):
        # A short think time, so that the proxy is already waiting for the request as it
        # is behind a real client (under strace it would otherwise find it there).
        time.sleep(0.002)
        sock.sendall(request)
        left = read_response(sock, left)
    end = time.time()
    time.sleep(PAUSE)
    sock.close()
    time.sleep(0.2)
    print("%f %f %f" % (quiet_start, start, end))


def count(trace_file, quiet_start, start, end, requests):
    line_pattern = re.compile(r"^(\d+)\s+(\d+\.\d+)\s+(?:<\.\.\. )?(\w+)")
    background = set()
    calls = collections.Counter()
    with open(trace_file) as trace:
        for line in trace:
            match = line_pattern.match(line)
            if not match:
                continue
            tid, stamp, name = match.group(1), float(match.group(2)), match.group(3)
            if "resumed>" in line:
                continue  # the call was counted where it started
            if quiet_start <= stamp < start:
                background.add(tid)
            elif start <= stamp <= end:
                calls[(tid, name)] += 1
    by_name = collections.Counter()
    for (tid, name), n in calls.items():
        if tid not in background:
            by_name[name] += n
    total = sum(by_name.values())
    print("system calls per keep-alive GET: %.1f (%d calls for %d requests)"
          % (total / requests, total, requests))
    for name, n in by_name.most_common():
        print("  %-16s %6.1f" % (name, n / requests))


if __name__ == "__main__":
    if sys.argv[1] == "--count":
        count(sys.argv[2], float(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5]),
              int(sys.argv[6]))
    else:
        main()
