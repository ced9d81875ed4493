"""Pings an MCP server over its standard input and output: the round trip of one ping at a time, and the time for
100,000 pings written at once. Usage: mcp_ping.py LABEL COMMAND ARG... ; prints one JSON line."""
import json
import statistics
import subprocess
import sys
import threading
import time

label, command = sys.argv[1], sys.argv[2:]
server = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE)


def send(message):
    server.stdin.write((json.dumps(message) + "\n").encode())
    server.stdin.flush()


reader = server.stdout


def answer():
    line = reader.readline()
    if not line:
        raise SystemExit(f"{label}: the server ended early")
    return line


send({"jsonrpc": "2.0", "id": 0, "method": "initialize",
      "params": {"protocolVersion": "2025-06-18", "capabilities": {}, "clientInfo": {"name": "bench", "version": "1"}}})
answer()
send({"jsonrpc": "2.0", "method": "notifications/initialized"})

# One at a time: the latency a client waits for each answer.
rounds = []
for index in range(1, 2001):
    started = time.perf_counter()
    send({"jsonrpc": "2.0", "id": index, "method": "ping"})
    answer()
    rounds.append(time.perf_counter() - started)
rounds = rounds[200:]  # warmed up

# Many at once: a writer thread keeps the pipe full while this thread reads every answer.
count = 100_000
batch = "".join(json.dumps({"jsonrpc": "2.0", "id": 10_000 + index, "method": "ping"}) + "\n"
                for index in range(count)).encode()


def write_all():
    server.stdin.write(batch)
    server.stdin.flush()


started = time.perf_counter()
writer = threading.Thread(target=write_all)
writer.start()
for _ in range(count):
    answer()
elapsed = time.perf_counter() - started
writer.join()
server.stdin.close()
try:
    server.wait(timeout=10)
except subprocess.TimeoutExpired:  # the SDK's server keeps running after its input ends
    server.terminate()
    server.wait()
print(json.dumps({"server": label, "round_trip_median_us": round(statistics.median(rounds) * 1e6, 1),
                  "round_trip_p99_us": round(sorted(rounds)[int(len(rounds) * 0.99)] * 1e6, 1),
                  "pings_100k_seconds": round(elapsed, 3)}))
