"""Round trips of the sleep intent on the session bus that DBUS_SESSION_BUS_ADDRESS names: the command line beside
gdbus call of the same method and of the bus's GetId, one at a time (median and p95 of ROUNDS, after 10 to warm
up), then 50 of each started at once until the last has ended. Usage: intents_round_trip.py VISTAGON ROUNDS"""

import statistics
import subprocess
import sys
import time

vistagon, rounds = sys.argv[1], int(sys.argv[2])
gdbus_intent = ["gdbus", "call", "--session", "--timeout", "120", "--dest", "app.norvedal.vistagon",
                "--object-path", "/app/norvedal/vistagon/Intents",
                "--method", "app.norvedal.vistagon.Intents.SetSleepTimer", "off"]
sides = {
    "Vistagon --intent sleep off": [vistagon, "--intent", "sleep", "off"],
    "gdbus call SetSleepTimer off": gdbus_intent,
    "gdbus call GetId": ["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                         "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.GetId"],
}


def once(argv):
    start = time.perf_counter()
    done = subprocess.run(argv, capture_output=True, text=True)
    return time.perf_counter() - start, done


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * (len(ordered) - 1) + 0.5))]


for name, argv in sides.items():
    elapsed, done = once(argv)
    print(f"{name}: exit {done.returncode}, {(done.stdout or done.stderr).strip()!r}")
    for _ in range(10):
        once(argv)
    times = [once(argv)[0] * 1000 for _ in range(rounds)]
    print(f"{name}: median {statistics.median(times):.2f} ms, p95 {percentile(times, 0.95):.2f} ms "
          f"({rounds} rounds)")

for name, argv in sides.items():
    start = time.perf_counter()
    running = [subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE) for _ in range(50)]
    answers = [process.communicate() for process in running]
    elapsed = (time.perf_counter() - start) * 1000
    answered = sum(1 for stdout, stderr in answers if stdout.strip() or stderr.strip())
    print(f"50 at once, {name}: {elapsed:.1f} ms until the last ended, {answered} answered")
