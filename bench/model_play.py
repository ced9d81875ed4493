""""play" of one file to a confirmed start on one simulated TV: through `vistagon-dev model` (the application's
television model) and through the MCP session's play_file tool, one after the other against the same TV.

  model_play.py DEV_BIN VISTAGON_BIN LIBRARY FILE ROUNDS

Each side plays once to start its media server, then ROUNDS times; a round runs from the command written to the
answer read. Prints one JSON line of medians and 95th percentiles in milliseconds, and the ratio of the medians."""
import json
import subprocess
import sys
import time

from mcp_session import Session, summary

dev, vistagon, library, clip, rounds = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])

television = subprocess.Popen([dev, "simulate-tv", "--address", "127.0.0.2", "--port", "7676", "--name", "Bench",
                               "--ssdp"], stdout=subprocess.PIPE, text=True)
description = json.loads(television.stdout.readline())["descriptionURL"]
# The TV's log is not read: drained so that its pipe never fills.
subprocess.Popen(["cat"], stdin=television.stdout, stdout=subprocess.DEVNULL)


def model_rounds():
    model = subprocess.Popen([dev, "model", library, "--address", "127.0.0.1", "--port", "8200"],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def command(line, name):
        started = time.perf_counter()
        model.stdin.write(line + "\n")
        model.stdin.flush()
        for answer in model.stdout:
            printed = json.loads(answer)
            if printed.get("command") == name:
                if printed.get("result") != "started":
                    raise SystemExit(f"the model's {name} did not start: {printed}")
                return time.perf_counter() - started
            if printed.get("field") == "televisions" and name == "tv":
                return 0.0
        raise SystemExit("the model ended early")

    command(f"tv {description}", "tv")
    command(f"play {clip}", "play")
    times = [command(f"play {clip}", "play") for _ in range(rounds)]
    model.stdin.close()
    model.wait()
    return times


def mcp_rounds():
    session = Session([vistagon, "--mcp", library, "127.0.0.1"])
    found = session.call("list_televisions", {})[1]["televisions"]
    if len(found) != 1:
        raise SystemExit(f"expected the one simulated TV, found {found}")
    session.call("play_file", {"path": clip})
    times = [session.call("play_file", {"path": clip})[0] for _ in range(rounds)]
    session.close()
    return times


model, mcp = model_rounds(), mcp_rounds()
television.terminate()
model_summary, mcp_summary = summary(model), summary(mcp)
print(json.dumps({"model_play": model_summary, "mcp_play_file": mcp_summary,
                  "model_over_mcp_median": round(model_summary["median_ms"] / mcp_summary["median_ms"], 2)}))
