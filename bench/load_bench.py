#!/usr/bin/env python3
"""Hostile load beside a normal client, for bench/load_bench.sh (run by hand, never by ctest).

Keeps TRICKLERS connections to the proxy that each send one byte of a request head every
TRICKLE_SECONDS, opening a new one whenever the proxy drops one, and meanwhile sends a
normal request through the proxy once a second on a new connection, timing it until the
whole answer is in. Prints one summary line per figure. Loopback only.

    load_bench.py proxy_port origin_port seconds [tricklers] [trickle_seconds]
"""
import asyncio
import statistics
import sys
import time

LIMIT_S = 1.0  # a normal request answered later than this is a miss


async def trickle(port, origin_port, interval, stats, stop):
    head = (f"GET http://127.0.0.1:{origin_port}/small HTTP/1.1\r\n"
            f"Host: 127.0.0.1:{origin_port}\r\nX-Slow: " + "s" * 4000 + "\r\n\r\n").encode()
    while not stop.is_set():
        try:
            reader, writer = await asyncio.open_connection("127.0.0.1", port)
        except OSError:
            stats["connect_failures"] += 1
            await asyncio.sleep(0.2)
            continue
        stats["connections"] += 1
        started = time.monotonic()
        try:
            for byte in head:
                writer.write(bytes([byte]))
                await writer.drain()
                try:
                    # The proxy drops the connection: the read ends at once.
                    data = await asyncio.wait_for(reader.read(1), interval)
                    if not data:
                        break
                except asyncio.TimeoutError:
                    pass
                if stop.is_set():
                    break
        except OSError:
            pass
        stats["held_s"].append(time.monotonic() - started)
        writer.close()


async def probe(port, origin_port):
    request = (f"GET http://127.0.0.1:{origin_port}/small HTTP/1.1\r\n"
               f"Host: 127.0.0.1:{origin_port}\r\nConnection: close\r\n\r\n").encode()
    started = time.monotonic()
    try:
        reader, writer = await asyncio.wait_for(asyncio.open_connection("127.0.0.1", port), 30)
        writer.write(request)
        await writer.drain()
        answer = await asyncio.wait_for(reader.read(-1), 30)
        writer.close()
        ok = answer.startswith(b"HTTP/1.1 200 ")
    except (OSError, asyncio.TimeoutError):
        ok = False
    return ok, time.monotonic() - started


async def main():
    port, origin_port, seconds = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
    tricklers = int(sys.argv[4]) if len(sys.argv) > 4 else 500
    interval = float(sys.argv[5]) if len(sys.argv) > 5 else 5.0
    stats = {"connections": 0, "connect_failures": 0, "held_s": []}
    stop = asyncio.Event()
    tasks = [asyncio.create_task(trickle(port, origin_port, interval, stats, stop))
             for _ in range(tricklers)]
    # The tricklers take their places first.
    await asyncio.sleep(2)
    latencies, failures, misses = [], 0, 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        tick = time.monotonic()
        ok, latency = await probe(port, origin_port)
        latencies.append(latency)
        failures += 0 if ok else 1
        misses += 0 if ok and latency <= LIMIT_S else 1
        await asyncio.sleep(max(0.0, 1.0 - (time.monotonic() - tick)))
    stop.set()
    await asyncio.wait(tasks, timeout=interval + 5)

    latencies.sort()
    held = sorted(stats["held_s"]) or [0.0]
    print(f"normal requests        {len(latencies)}, failed {failures}, "
          f"later than {LIMIT_S:.0f} s or failed {misses}")
    print(f"normal latency (ms)    median {statistics.median(latencies) * 1000:.1f}, "
          f"p99 {latencies[int(len(latencies) * 0.99) - 1] * 1000:.1f}, "
          f"max {latencies[-1] * 1000:.1f}")
    print(f"trickling connections  {tricklers} at once, {stats['connections']} opened, "
          f"{stats['connect_failures']} connects failed")
    print(f"trickler held (s)      median {statistics.median(held):.1f}, max {held[-1]:.1f}")
    return 0 if misses == 0 else 1


if __name__ == "__main__":
    sys.exit(asyncio.run(main()))
