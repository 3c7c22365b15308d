#!/usr/bin/python3
"""Cost of one MCP tool call through the installed path against the direct path, with the
window application running: CLIENTS KestroMCP processes at once, each making CALLS calls of
list_downloads one after the other (an agent session each).

Direct path: KESTRO_AGENT_BRIDGE_DIR names the application's exchange folder, so the server
never looks for the application. Installed path: no such variable, as the agent configurations
are written; the server makes sure the application runs before every call.
Rounds alternate between both paths; prints p50 and p99 per round, the medians over the
rounds, and the installed/direct ratio of the medians.

usage: /usr/bin/python3 bench/agent_installed_path.py [BUILD_DIR] [CLIENTS] [CALLS] [ROUNDS]
"""

import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(ROOT, "build", "release")
CLIENTS = int(sys.argv[2]) if len(sys.argv) > 2 else 20
CALLS = int(sys.argv[3]) if len(sys.argv) > 3 else 50
ROUNDS = int(sys.argv[4]) if len(sys.argv) > 4 else 5
BUNDLE = os.path.join(BUILD, "brisvane-download")
APP = os.path.join(BUNDLE, "Contents", "Linux", "Kestro")
SERVER = os.path.join(BUNDLE, "Contents", "Helpers", "KestroMCP")
LINE = json.dumps({"jsonrpc": "2.0", "id": 1, "method": "tools/call",
                   "params": {"name": "list_downloads", "arguments": {}}}).encode() + b"\n"


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(fraction * (len(ordered) - 1))))]


def session(env, calls, timings, failures):
    server = subprocess.Popen([SERVER], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL)
    try:
        for _ in range(calls):
            start = time.perf_counter()
            server.stdin.write(LINE)
            server.stdin.flush()
            reply = json.loads(server.stdout.readline())
            elapsed = time.perf_counter() - start
            if reply["result"].get("isError"):
                failures.append(reply["result"]["content"][0]["text"])
            else:
                timings.append(elapsed * 1000)
    finally:
        server.stdin.close()
        server.wait()


def load(env, clients, calls):
    timings, failures = [], []
    threads = [threading.Thread(target=session, args=(env, calls, timings, failures)) for _ in range(clients)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if failures:
        sys.exit(f"{len(failures)} failed calls, first: {failures[0]}")
    return timings


def main():
    scratch = tempfile.mkdtemp(prefix="kestro-installed-path-")
    env = {k: v for k, v in os.environ.items() if not k.startswith(("KESTRO_", "XDG_", "DBUS_"))}
    env.update(HOME=f"{scratch}/home", XDG_RUNTIME_DIR=f"{scratch}/run", TMPDIR=f"{scratch}/tmp",
               QT_QPA_PLATFORM="offscreen")
    for folder in ("home", "run", "tmp"):
        os.makedirs(f"{scratch}/{folder}", mode=0o700, exist_ok=True)
    direct = dict(env, KESTRO_AGENT_BRIDGE_DIR=f"{scratch}/home/.local/share/Kestro/AgentBridge")
    app = subprocess.Popen([APP, "--background"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        # The first calls wait for the application to come up.
        deadline = time.monotonic() + 120
        while True:
            try:
                load(direct, 1, 1)
                break
            except SystemExit:
                if time.monotonic() > deadline:
                    raise
        load(env, 1, 3)
        rows = {"direct": [], "installed": []}
        for round_number in range(ROUNDS):
            for name, environment in (("direct", direct), ("installed", env)):
                timings = load(environment, CLIENTS, CALLS)
                p50, p99 = percentile(timings, 0.5), percentile(timings, 0.99)
                rows[name].append((p50, p99))
                print(f"round {round_number + 1} {name:9}: p50 {p50:8.2f} ms  p99 {p99:8.2f} ms"
                      f"  ({len(timings)} calls)")
        medians = {name: (statistics.median(r[0] for r in row), statistics.median(r[1] for r in row))
                   for name, row in rows.items()}
        for name, (p50, p99) in medians.items():
            print(f"median {name:9}: p50 {p50:8.2f} ms  p99 {p99:8.2f} ms")
        print(f"installed / direct, p50: {medians['installed'][0] / medians['direct'][0]:.2f}x")
    finally:
        app.terminate()
        app.wait()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
