#!/usr/bin/python3
"""The bundled engine, measured two ways; runs alternate, figures are medians of one run.

1. One 1 GiB file from 127.0.0.1 through kestro-dl, against the bundled engine started alone
   with the download arguments kestro-dl gave it (the link in place of a stored probe
   document). kestro-dl runs twice: as shipped, where the probe's engine process continues
   into the download, and with an engine it cannot continue (a shell wrapper), where the
   download is an engine start of its own. Every engine start is timed on its own (wall and
   CPU), and so is kestro-dl's own time before, between and after them.
2. Engine start-up: "--version" through the bundle's one file, against the same release run
   from an unpacked directory with compiled bytecode.

usage: /usr/bin/python3 bench/real_engine_overhead.py [BUILD_DIR] [RUNS]
"""

import functools
import http.server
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
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 3
CONTENTS = os.path.join(BUILD, "brisvane-download", "Contents")
ENGINE = os.path.join(CONTENTS, "Helpers", "yt-dlp")
SITE = os.path.join(ROOT, "build", "engine", "root", "usr", "lib", "python3", "dist-packages")
SIZE = 1 << 30

# Runs a command and logs its wall times, CPU (the shell's `times` for its children), folder
# and arguments (tab-separated; line feeds inside an argument become spaces).
SHIM = """#!/bin/sh
start=$(date +%%s%%N)
%(command)s "$@"
status=$?
end=$(date +%%s%%N)
times > "%(log)s.times.$$"
cpu=$(tail -n 1 "%(log)s.times.$$")
rm -f "%(log)s.times.$$"
{ printf '%%s %%s %%s %%s' "$start" "$end" "$cpu" "$PWD"; printf '\\t%%s' "$@" | tr '\\n' ' '; printf '\\n'; } >> %(log)s
exit $status
"""


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def copyfile(self, source, outputfile):
        # The kernel copies the file: the server's own CPU then hardly competes with the runs
        # it serves for the machine's two cores.
        self.request.sendfile(source)

    def handle(self):
        try:
            super().handle()
        except (BrokenPipeError, ConnectionResetError):
            pass


def make_media(path):
    """A 1 GiB file that the engine's post-processing accepts: a short real video followed by
    a sparse "free" box (players and ffmpeg skip it)."""
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc=duration=1:size=160x120:rate=10", "-c:v", "libx264", "-preset", "ultrafast",
                    "-pix_fmt", "yuv420p", "-movflags", "+faststart", path], check=True)
    with open(path, "r+b") as f:
        f.seek(0, os.SEEK_END)
        padding = SIZE - f.tell()
        f.write(padding.to_bytes(4, "big") + b"free")
        f.truncate(SIZE)


def write_shim(path, command, log):
    with open(path, "w") as f:
        f.write(SHIM % {"command": command, "log": log})
    os.chmod(path, 0o755)


def make_bundle(scratch, name, log, continuable):
    """A copy of the bundle whose engine starts are logged. Continuable: the engine is the real
    packed file with its "#!" line naming a logging wrapper of the interpreter, so kestro-dl can
    run it through its driver as shipped. Otherwise the engine is a shell wrapper, which
    kestro-dl starts anew for every run."""
    bundle = os.path.join(scratch, name, "Contents")
    shutil.copytree(CONTENTS, bundle, symlinks=True)
    engine = os.path.join(bundle, "Helpers", "yt-dlp")
    os.remove(engine)
    if continuable:
        interpreter = os.path.join(scratch, name, "python3")
        write_shim(interpreter, "/usr/bin/python3", log)
        with open(ENGINE, "rb") as f:
            f.readline()
            packed = f.read()
        with open(engine, "wb") as f:
            f.write(b"#!" + interpreter.encode() + b"\n" + packed)
        os.chmod(engine, 0o755)
    else:
        write_shim(engine, "/usr/bin/python3 " + ENGINE, log)
    return os.path.join(bundle, "Helpers", "kestro-dl")


def timed(argv, env, cwd=None):
    """(wall seconds, CPU seconds of the process and its children, realtime ns at start and end)."""
    begun = time.time_ns()
    started = time.monotonic()
    child = subprocess.Popen(argv, env=env, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - started
    ended = time.time_ns()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("%s failed with status %d" % (argv[0], os.waitstatus_to_exitcode(status)))
    return wall, usage.ru_utime + usage.ru_stime, begun, ended


def shell_seconds(text):
    """Seconds from one of the shell's `times` figures, such as 1m2.500000s."""
    minutes, seconds = text.rstrip("s").split("m")
    return int(minutes) * 60 + float(seconds)


class Start:
    """One engine start as the shim logged it."""

    def __init__(self, line):
        head, *self.arguments = line.rstrip("\n").split("\t")
        start, end, user, system, self.cwd = head.split(" ", 4)
        self.start, self.end = int(start), int(end)
        self.wall = (self.end - self.start) / 1e9
        self.cpu = shell_seconds(user) + shell_seconds(system)

    def kind(self):
        if "--version" in self.arguments or "--list-impersonate-targets" in self.arguments:
            return "check"
        if "-J" in self.arguments:
            return "continued" if "-c" in self.arguments else "probe"
        return "download"


def starts(log):
    with open(log) as f:
        return [Start(line) for line in f]


def bare_arguments(arguments, url):
    """The download run's arguments with the link in place of a stored probe document: the
    engine alone has to extract the page itself."""
    result, skip = [], False
    for i, value in enumerate(arguments):
        if skip:
            skip = False
        elif value == "--load-info-json":
            skip = True
        elif value == "--" and i == len(arguments) - 2:
            break
        else:
            result.append(value)
    return result + ["--", url]


def main():
    kestro_dl = os.path.join(CONTENTS, "Helpers", "kestro-dl")
    if not os.access(kestro_dl, os.X_OK) or not os.access(ENGINE, os.X_OK):
        sys.exit("no kestro-dl or engine in %s; build it first (scripts/run builds build/release)" % CONTENTS)
    scratch = tempfile.mkdtemp(prefix="kestro-real-engine-")
    server = None
    try:
        www = os.path.join(scratch, "www")
        os.makedirs(www)
        make_media(os.path.join(www, "big.mp4"))
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(QuietHandler, directory=www))
        threading.Thread(target=server.serve_forever, daemon=True).start()
        url = "http://127.0.0.1:%d/big.mp4" % server.server_address[1]

        log = os.path.join(scratch, "starts.log")
        shipped = make_bundle(scratch, "shipped", log, continuable=True)
        separate = make_bundle(scratch, "separate", log, continuable=False)
        # A home of its own for each bundle: the engine check of one would otherwise be
        # repeated for the other at every run.
        homes = {}
        for kestro in (shipped, separate):
            home = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(kestro))), "home")
            homes[kestro] = dict(os.environ)
            for name, sub in (("HOME", ""), ("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                              ("XDG_CACHE_HOME", "cache"), ("TMPDIR", "tmp")):
                homes[kestro][name] = os.path.join(home, sub)
                os.makedirs(homes[kestro][name], exist_ok=True)
        engine_env = dict(homes[separate], PATH=os.path.dirname(ENGINE) + ":/usr/bin:/bin")
        out = os.path.join(scratch, "out")

        def through_kestro_dl(kestro):
            """kestro-dl's wall and CPU, and its engine starts as the wrappers logged them."""
            open(log, "w").close()
            shutil.rmtree(out, ignore_errors=True)
            # The gigabyte the run before wrote would otherwise still be going to the disk.
            os.sync()
            wall, cpu, begun, ended = timed([kestro, "--dir", out, url], homes[kestro])
            engines = sorted((s for s in starts(log) if s.kind() != "check"), key=lambda s: s.start)
            return wall, cpu, begun, ended, engines

        # The engine alone gets the download run's arguments, learnt from a run that starts it
        # on its own (the engine check of a fresh bundle runs here too, untimed).
        through_kestro_dl(shipped)
        _, _, _, _, engines = through_kestro_dl(separate)
        download = [s for s in engines if s.kind() == "download"][-1]
        bare, bare_cwd = bare_arguments(download.arguments, url), download.cwd

        parts = ("app_wall", "app_cpu", "engine_wall", "engine_cpu", "starts", "before", "after", "own_cpu",
                 "separate_wall", "separate_cpu", "probe", "probe_cpu", "download", "download_cpu",
                 "bare_wall", "bare_cpu")
        figures = {key: [] for key in parts}
        for run in range(RUNS):
            wall, cpu, begun, ended, engines = through_kestro_dl(shipped)
            figures["app_wall"].append(wall)
            figures["app_cpu"].append(cpu)
            figures["starts"].append(len(engines))
            figures["engine_wall"].append(sum(s.wall for s in engines))
            figures["engine_cpu"].append(sum(s.cpu for s in engines))
            # kestro-dl's own time: before the engine and after it.
            figures["before"].append((engines[0].start - begun) / 1e9)
            figures["after"].append((ended - engines[-1].end) / 1e9)
            figures["own_cpu"].append(cpu - sum(s.cpu for s in engines))

            wall, cpu, _, _, engines = through_kestro_dl(separate)
            figures["separate_wall"].append(wall)
            figures["separate_cpu"].append(cpu)
            figures["probe"].append(sum(s.wall for s in engines if s.kind() == "probe"))
            figures["probe_cpu"].append(sum(s.cpu for s in engines if s.kind() == "probe"))
            figures["download"].append(sum(s.wall for s in engines if s.kind() == "download"))
            figures["download_cpu"].append(sum(s.cpu for s in engines if s.kind() == "download"))

            shutil.rmtree(out, ignore_errors=True)
            for i, value in enumerate(bare):
                if i and bare[i - 1] == "-P" and value.startswith("temp:"):
                    os.makedirs(value[len("temp:"):], exist_ok=True)
            os.sync()
            wall, cpu, _, _ = timed(["/usr/bin/python3", ENGINE] + bare, engine_env, cwd=bare_cwd)
            figures["bare_wall"].append(wall)
            figures["bare_cpu"].append(cpu)
            print("run %d: kestro-dl %.2f s (CPU %.2f s, %d engine start(s)); with separate engine starts "
                  "%.2f s (CPU %.2f s; probe %.2f s, download run %.2f s); bare engine %.2f s (CPU %.2f s)"
                  % (run + 1, figures["app_wall"][-1], figures["app_cpu"][-1], figures["starts"][-1],
                     figures["separate_wall"][-1], figures["separate_cpu"][-1], figures["probe"][-1],
                     figures["download"][-1], wall, cpu), flush=True)

        # Start-up: the packed file against an unpacked copy with compiled bytecode.
        unpacked = os.path.join(scratch, "site")
        shutil.copytree(SITE, unpacked)
        subprocess.run(["/usr/bin/python3", "-m", "compileall", "-q", unpacked], check=True)
        packed_start, unpacked_start = [], []
        for _ in range(max(RUNS, 5)):
            packed_start.append(timed(["/usr/bin/python3", ENGINE, "--version"], engine_env)[0])
            unpacked_start.append(timed(["/usr/bin/python3", "-m", "yt_dlp", "--version"],
                                        dict(engine_env, PYTHONPATH=unpacked))[0])

        m = {key: statistics.median(values) for key, values in figures.items()}

        def paired(key, baseline):
            """The median of the runs' own ratios: a run and its baseline ran one after the other,
            so a slow spell of the machine shifts both."""
            return statistics.median(a / b for a, b in zip(figures[key], figures[baseline]))

        print("download of 1 GiB from 127.0.0.1, %d alternating runs each, medians" % RUNS)
        print("wall:  kestro-dl %.2f s, bare engine %.2f s, ratio %.3f (median of the runs' ratios %.3f)"
              % (m["app_wall"], m["bare_wall"], m["app_wall"] / m["bare_wall"], paired("app_wall", "bare_wall")))
        print("CPU:   kestro-dl with its engine %.2f s, bare engine %.2f s, ratio %.3f (median of the runs' ratios %.3f)"
              % (m["app_cpu"], m["bare_cpu"], m["app_cpu"] / m["bare_cpu"], paired("app_cpu", "bare_cpu")))
        print("parts of kestro-dl: %d engine start(s) for probe and download, %.2f s wall / %.2f s CPU; "
              "its own start-up before the engine %.3f s, move and conclusion after it %.3f s, "
              "its own CPU %.3f s"
              % (m["starts"], m["engine_wall"], m["engine_cpu"], m["before"], m["after"], m["own_cpu"]))
        print("with separate engine starts: kestro-dl %.2f s (ratio %.3f, runs' %.3f), CPU %.2f s (ratio %.3f, "
              "runs' %.3f); probe %.2f s / %.2f s CPU, download run %.2f s / %.2f s CPU"
              % (m["separate_wall"], m["separate_wall"] / m["bare_wall"], paired("separate_wall", "bare_wall"),
                 m["separate_cpu"], m["separate_cpu"] / m["bare_cpu"], paired("separate_cpu", "bare_cpu"),
                 m["probe"], m["probe_cpu"], m["download"], m["download_cpu"]))
        print("start-up (--version), %d alternating runs, medians: packed file %.3f s, "
              "unpacked with bytecode %.3f s, ratio %.2f"
              % (len(packed_start), statistics.median(packed_start), statistics.median(unpacked_start),
                 statistics.median(packed_start) / statistics.median(unpacked_start)))
    finally:
        if server is not None:
            server.shutdown()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
