"""An MCP session over a server's standard input and output, one request at a time, and the summaries the MCP
benchmarks print."""
import json
import statistics
import subprocess
import time


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * fraction))]


def summary(values):
    return {"median_ms": round(statistics.median(values) * 1000, 3), "p95_ms": round(percentile(values, 0.95) * 1000, 3)}


class Session:
    def __init__(self, command):
        self.server = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.next_id = 0
        self.request("initialize", {"protocolVersion": "2025-06-18", "capabilities": {},
                                    "clientInfo": {"name": "bench", "version": "1"}})

    def request(self, method, params):
        self.next_id += 1
        self.server.stdin.write((json.dumps({"jsonrpc": "2.0", "id": self.next_id, "method": method,
                                             "params": params}) + "\n").encode())
        self.server.stdin.flush()
        line = self.server.stdout.readline()
        if not line:
            raise SystemExit("the server ended early")
        return json.loads(line)

    def call(self, name, arguments):
        started = time.perf_counter()
        answer = self.request("tools/call", {"name": name, "arguments": arguments})
        elapsed = time.perf_counter() - started
        result = answer["result"]
        if result.get("isError"):
            raise SystemExit(f"{name} failed: {result['content'][0]['text']}")
        return elapsed, json.loads(result["content"][0]["text"])

    def close(self):
        self.server.stdin.close()
        self.server.wait()
