#!/usr/bin/env python3
"""Several full programs on one job folder, each with its own home and its
own plotter simulator, saving the same job numbers at random phases, session
after session, with a kill -9 of one of them now and then. After every
session each version a plotter saw acknowledged (status 0) is the job file or
a whole copy in .history, every file there is one whole version that was
sent, and once the programs have started again no temporary file is left.

First a held save: one program's rename of job 1 waits 1.5 s (a preloaded
fault library delays it), while the other program saves job 1: both versions
must survive, the second having waited for the first.

  shared_save.py BUILD_DIR [--share FOLDER] [--programs 2,4] [--sessions N]
                           [--rounds N] [--seed N]

VESSARO_SHARED_LONG=1 runs a few hundred rounds per program count (the default
is a short run for CI); VESSARO_SHARED_SEED sets the seed (printed on every
run). --share puts the job folder into FOLDER (a network share) instead of
a local temporary folder.
"""
import argparse
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HISTORY_DEPTH = 5
TEMP = re.compile(r"^\..*\.tmp$")


def parse():
    p = argparse.ArgumentParser()
    p.add_argument("build")
    p.add_argument("--share")
    p.add_argument("--programs", default="2,4")
    p.add_argument("--sessions", type=int)
    p.add_argument("--rounds", type=int)
    p.add_argument("--seed", type=int)
    return p.parse_args()


args = parse()
exe = os.path.join(args.build, "vessaro")
sim = os.path.join(args.build, "tools", "vxplotter")
faults = os.path.join(args.build, "tests", "file_faults.so")
for f in (exe, sim, faults):
    if not os.path.exists(f):
        print(f"SKIP: no {f}")
        sys.exit(0)
long_run = os.environ.get("VESSARO_SHARED_LONG") == "1"
seed = args.seed or int(os.environ.get("VESSARO_SHARED_SEED", str(int(time.time()))))
rng = random.Random(seed)
sanitized = False
try:
    with open(os.path.join(args.build, "CMakeCache.txt")) as f:
        sanitized = re.search(r"^VESSARO_SANITIZE:[A-Z]+=(ON|address|thread)$", f.read(),
                              re.MULTILINE | re.IGNORECASE) is not None
except OSError:
    pass

work = tempfile.mkdtemp(prefix="vx-shared-")
share_root = args.share or os.path.join(work, "share")
jobs = os.path.join(share_root, "VESSAROS")
os.makedirs(jobs, exist_ok=True)
errors = []


def name_of(n):
    return f"{n:03d}.vxo"


def version(n, tag, salt):
    """A job of its own: title NNN-TAG, a length and bytes of its own."""
    title = f"{n:03d}-{tag}".encode()[:40]
    size = 1500 + (salt * 37) % 2500
    body = bytes(((salt * 131 + i * 7) >> 1) & 0xFF for i in range(size))
    return bytes([len(title)]) + title + b"\0" + body


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Pair:
    """One program with its home, and the simulator on its line."""

    def __init__(self, index):
        self.index = index
        self.home = os.path.join(work, f"home{index}")
        os.makedirs(os.path.join(self.home, "windows"))
        os.makedirs(os.path.join(self.home, "dosdevices"))
        os.symlink(share_root, os.path.join(self.home, "dosdevices", "c:"))
        with open(os.path.join(self.home, "windows", "tov.ini"), "w") as f:
            f.write("[plotters]\nCutter=9999,0,0,0,0,0,COM1:\n\n[tovinfo]\nvessaro=C:\\VESSAROS\n")
        self.files = 0

    def job_file(self, data):
        self.files += 1
        path = os.path.join(self.home, f"send{self.files}.vxo")
        with open(path, "wb") as f:
            f.write(data)
        return path

    def start(self, script, env_extra=None):
        link = os.path.join(self.home, "dosdevices", "com1")
        if os.path.lexists(link):
            os.unlink(link)
        argv = [sim, "--pty", "--link", link, "--parity", "e", "--timeout", "15000",
                "--open-timeout", "30000", "--settle", "100"]
        for i, words in enumerate(script):
            if i:
                argv.append("--")
            argv += words
        self.plotter = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        text=True)
        for _ in range(500):
            if os.path.islink(link):
                break
            time.sleep(0.01)
        env = dict(os.environ, VESSARO_HOME=self.home, QT_QPA_PLATFORM="offscreen")
        if env_extra:
            env.update(env_extra)
        self.log = open(os.path.join(work, f"program{self.index}.log"), "a")
        self.program = subprocess.Popen([exe], env=env, stdout=subprocess.DEVNULL,
                                        stderr=self.log)
        self.lines = []
        self.acked_at = []
        self.opened = threading.Event()

        def collect():
            for line in self.plotter.stdout:
                self.lines.append(line)
                if "the other side is there" in line:
                    self.opened.set()
                if "save: status 0" in line:
                    self.acked_at.append(time.time())

        self.reader = threading.Thread(target=collect, daemon=True)
        self.reader.start()

    def kill(self):
        self.program.send_signal(signal.SIGKILL)
        self.program.wait()
        self.plotter.kill()  # it would wait out its reply time-out

    def finish(self, killed):
        try:
            self.plotter.wait(120)
        except subprocess.TimeoutExpired:
            self.plotter.kill()
            self.plotter.wait()
        self.reader.join(5)
        if not killed:
            self.program.send_signal(signal.SIGTERM)
            try:
                self.program.wait(30)
            except subprocess.TimeoutExpired:
                self.program.kill()
                self.program.wait()
        self.log.close()
        return "".join(self.lines)


def present_versions(n):
    """The job file and its history copies: what is kept of job n."""
    kept = []
    path = os.path.join(jobs, name_of(n))
    if os.path.exists(path):
        kept.append(read(path))
    history = os.path.join(jobs, ".history")
    if os.path.isdir(history):
        for h in sorted(os.listdir(history)):
            if h.startswith(f"{n:03d}-"):
                kept.append(read(os.path.join(history, h)))
    return kept


def clear_number(n):
    for path in [os.path.join(jobs, name_of(n))]:
        if os.path.exists(path):
            os.unlink(path)
    history = os.path.join(jobs, ".history")
    if os.path.isdir(history):
        for h in os.listdir(history):
            if h.startswith(f"{n:03d}-"):
                os.unlink(os.path.join(history, h))


def temporaries():
    found = []
    for folder in (jobs, os.path.join(jobs, ".history")):
        if os.path.isdir(folder):
            found += [n for n in os.listdir(folder) if TEMP.match(n)]
    return found


totals = {"acked": 0, "lost": 0, "torn": 0, "refused": 0, "kills": 0, "waits": 0, "rounds": 0}


def check(numbers, sent, acked, label):
    for n in numbers:
        kept = present_versions(n)
        for v in acked.get(n, []):
            if v not in kept:
                totals["lost"] += 1
                errors.append(f"{label}: an acknowledged version {v[1:12]!r} of job {n} is lost")
        for k in kept:
            if k not in sent.get(n, []):
                totals["torn"] += 1
                errors.append(f"{label}: job {n} keeps {len(k)} bytes that are no version sent")


def preloaded(fault):
    """The environment of a program with the fault library armed."""
    env = {"LD_PRELOAD": faults, "VXTEST_FILE_FAULT": fault}
    if sanitized:
        env["ASAN_OPTIONS"] = "verify_asan_link_order=0:" + os.environ.get("ASAN_OPTIONS", "")
    return env


def held_save():
    """Program A's rename of job 1 held 1.5 s; B saves job 1 meanwhile."""
    a, b = pairs[0], pairs[1]
    clear_number(1)
    va, vb = version(1, "HELD-A", 1), version(1, "HELD-B", 2)
    a.start([["save", "1", a.job_file(va)]], preloaded("rename:0:/001.vxo:1:1500"))
    b.start([["wait", "400"], ["save", "1", b.job_file(vb)]])
    outs = [a.finish(False), b.finish(False)]
    acked = {1: [v for v, out in ((va, outs[0]), (vb, outs[1])) if "save: status 0" in out]}
    if len(acked[1]) != 2:
        errors.append("held save: not both saves acknowledged:\n" + "".join(outs))
    check([1], {1: [va, vb]}, acked, "held save")
    with open(os.path.join(work, "program1.log")) as f:
        if "save of job 1 waits: another program is saving it" not in f.read():
            errors.append("held save: the second save never waited for the first")
    totals["acked"] += len(acked[1])


def session(count, s, rounds, kill, slow):
    """Every program saves the session's numbers, one per round, at a random
    phase; one of them may be killed at a random moment. A slow session
    flushes each job as a busy file server might, in 40 ms, so that saves
    overlap more often."""
    used = [1 + (s * rounds + r) % 120 for r in range(rounds)]
    sent, scripts, plans = {}, [], []
    for r, n in enumerate(used):
        clear_number(n)
        if r % 2 == 1:  # half the rounds replace a stored job, half are first saves
            first = version(n, f"S{s}R{r}-OLD", s * 1000 + r * 10 + 9)
            with open(os.path.join(jobs, name_of(n)), "wb") as f:
                f.write(first)
            sent.setdefault(n, []).append(first)
    for p in pairs[:count]:
        script, plan = [], []
        for r, n in enumerate(used):
            v = version(n, f"S{s}R{r}P{p.index}", s * 1000 + r * 10 + p.index)
            sent.setdefault(n, []).append(v)
            script += [["wait", str(rng.randrange(0, 250))], ["save", str(n), p.job_file(v)]]
            plan.append((n, v))
        scripts.append(script)
        plans.append(plan)
    for p, script in zip(pairs[:count], scripts):
        p.start(script, preloaded("fsync:0:.tmp:-1:40") if slow else None)
    victim = rng.randrange(count) if kill else None
    if victim is not None:
        pairs[victim].opened.wait(30)
        time.sleep(rng.uniform(0.2, 0.45 * rounds))
        pairs[victim].kill()
        totals["kills"] += 1
    acked = {}
    for i, p in enumerate(pairs[:count]):
        out = p.finish(i == victim)
        done = out.count("save: status 0")
        totals["refused"] += len(re.findall(r"ended with status [1-9]", out))
        if i != victim and done != len(plans[i]) and not re.search(r"ended with status", out):
            errors.append(f"session {s}: program {i} stopped after {done} saves:\n{out[-1500:]}")
        for n, v in plans[i][:done]:
            acked.setdefault(n, []).append(v)
        totals["acked"] += done
    check(used, sent, acked, f"session {s} ({count} programs)")
    totals["rounds"] += rounds
    if victim is None and temporaries():
        errors.append(f"session {s}: temporary files left: {temporaries()}")


pairs = [Pair(i) for i in range(4)]
counts = [int(c) for c in args.programs.split(",")]
sessions = args.sessions or (30 if long_run else 3)
rounds = args.rounds or 10
print(f"shared save: folder {jobs}; programs {counts}; {sessions} sessions of {rounds} rounds "
      f"each; seed {seed}", flush=True)
started = time.time()
try:
    if max(counts) >= 2:
        held_save()
    for count in counts:
        for s in range(sessions):
            # Every third session kills one program; the last kills none,
            # so the restarts must have removed what the kills left.
            session(count, s, rounds, kill=(s % 3 == 1 and s != sessions - 1), slow=s % 2 == 0)
        if temporaries():
            errors.append(f"temporary files left after the restarts: {temporaries()}")
finally:
    print(f"shared save: {time.time() - started:.0f}s; {totals['rounds']} rounds, "
          f"{totals['acked']} saves acknowledged, {totals['lost']} lost, {totals['torn']} torn, "
          f"{totals['refused']} refused, {totals['kills']} kills", flush=True)
    for e in errors[:20]:
        print("FAIL:", e, file=sys.stderr)
    if errors:
        for i in range(4):
            log = os.path.join(work, f"program{i}.log")
            if os.path.exists(log):
                with open(log) as f:
                    tail = f.read()[-1500:]
                print(f"--- program {i}:\n{tail}", file=sys.stderr)
    shutil.rmtree(work, ignore_errors=True)
sys.exit(1 if errors else 0)
