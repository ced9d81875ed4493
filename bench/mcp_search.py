"""The MCP tools' latency, one call at a time over a session's standard input and output.

  mcp_search.py search TREE COMMAND ARG...   search_episodes for a query that matches nothing (the whole tree is
                                              walked) and a broad one (stops at 25), beside `fdfind` over the same tree
                                              and, for the one without a match, `find -L TREE -iname '*WORD*'`
  mcp_search.py status COMMAND ARG...        the tools/call round trip of playback_status on the only TV found

Prints one JSON line of medians and 95th percentiles in milliseconds (and the least and most of each search)."""
import json
import statistics
import subprocess
import sys
import time

from mcp_session import Session, summary

mode = sys.argv[1]


def spread(values):
    return {**summary(values), "min_ms": round(min(values) * 1000, 3), "max_ms": round(max(values) * 1000, 3)}


def timed_command(command):
    started = time.perf_counter()
    output = subprocess.run(command, check=True, stdout=subprocess.PIPE).stdout
    return time.perf_counter() - started, output.count(b"\n")


if mode == "search":
    tree, command = sys.argv[2], sys.argv[3:]
    session = Session(command)
    report = {}
    for label, query, fd_arguments, with_find, rounds in (
            ("no_match", "zzqqxx", ["zzqqxx"], True, 20),
            ("broad", "show", ["--max-results", "25", "show"], False, 200)):
        session.call("search_episodes", {"query": query})  # warm the file system's caches
        ours, theirs, finds = [], [], []
        for _ in range(rounds):
            elapsed, result = session.call("search_episodes", {"query": query})
            ours.append(elapsed)
            matches = len(result["matches"])
            elapsed, found = timed_command(["fdfind", "--ignore-case", "--type", "f", *fd_arguments, tree])
            theirs.append(elapsed)
            if with_find:
                elapsed, find_found = timed_command(["find", "-L", tree, "-iname", f"*{query}*"])
                finds.append(elapsed)
        report[label] = {"vistagon": spread(ours), "fdfind": spread(theirs), "matches": matches, "fd_found": found}
        if with_find:
            report[label]["find"] = spread(finds)
            report[label]["find_found"] = find_found
            report[label]["vistagon_to_find"] = round(statistics.median(ours) / statistics.median(finds), 2)
    session.close()
    print(json.dumps(report))
elif mode == "status":
    session = Session(sys.argv[2:])
    _, listed = session.call("list_televisions", {})
    if len(listed["televisions"]) != 1:
        raise SystemExit(f"expected one TV, found {listed}")
    rounds = []
    for _ in range(300):
        elapsed, _ = session.call("playback_status", {})
        rounds.append(elapsed)
    session.close()
    print(json.dumps({"playback_status": summary(rounds[20:])}))
else:
    raise SystemExit(__doc__)
