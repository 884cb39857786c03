#!/usr/bin/env python3
"""Measurements of the real program, each printed as one JSON object.

  measure.py idle BUILD --link|--no-link [--seconds S] [--windows N]
      CPU time and wake-ups of the idle program, from /proc/PID/task/*/schedstat
      and /proc/PID/task/*/status, over N windows of S seconds, scaled to a minute.
  measure.py firstpaint BUILD [--runs N]
      bench_firstpaint N times, each from its exec (in-process, offscreen).
  measure.py firstpixel BUILD [--runs N] [--big-files N]
      the shipped program on a demo home, on the same with 100,000 other files
      in its job folder, and the least Qt Widgets window under Xvfb, in turn,
      from the fork to the first text pixel of the first row (bench_firstpixel
      polls the screen).
  measure.py instructions BUILD
      instructions per rebuild and per repaint, counted by callgrind.
  measure.py exchange BUILD [--sessions K] [--rounds N] [--full F] [--cpus 0,1 --busy 2]
      noop, save, recall and search between the real program and the plotter
      simulator over a 9600 baud line (line.py) at random tick phases, each
      beside its ideal; K sessions side by side; with peak memory.
"""

import argparse
import bisect
import concurrent.futures
import json
import math
import os
import random
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

TOV_ONE_PLOTTER = """[plotters]
Bench Plotter=-1,0,0,0,0,0,COM1:

[tovinfo]
vessaro=C:\\{folder}
"""
TOV_TWO_PLOTTERS = """[plotters]
Bench A=-1,0,0,0,0,0,COM1:
Bench B=-1,0,0,0,0,0,COM2:

[tovinfo]
vessaro=C:\\{folder}
"""


def make_home(tov, folder="JOBS", com1=None, jobs=()):
    home = tempfile.mkdtemp(prefix="vx-bench-")
    os.makedirs(os.path.join(home, "windows"))
    os.makedirs(os.path.join(home, "dosdevices"))
    jobdir = os.path.join(home, "drive_c", folder)
    os.makedirs(jobdir)
    with open(os.path.join(home, "windows", "tov.ini"), "w") as f:
        f.write(tov.format(folder=folder))
    if com1:
        os.symlink(com1, os.path.join(home, "dosdevices", "com1"))
    for number, data in jobs:
        with open(os.path.join(jobdir, "%03d.vxo" % number), "wb") as f:
            f.write(data)
    return home


def job_bytes(number, size):
    title = ("%03d-BENCH" % number).encode()
    body = bytes((i * 7 + 3) & 0xFF for i in range(size - len(title) - 2))
    return bytes([len(title)]) + title + b"\0" + body


def spawn(argv, env, t0_name=None, cpus=None):
    """fork/exec with the CLOCK_MONOTONIC time of the exec, in ns, in t0_name;
    on the given processors when cpus names them."""
    pid = os.fork()
    if pid == 0:
        try:
            if cpus:
                os.sched_setaffinity(0, cpus)
            if t0_name:
                env = dict(env, **{t0_name: str(time.monotonic_ns())})
            os.execve(argv[0], argv, env)
        finally:
            os._exit(127)
    return pid


def wait_exit(pid, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(status)
        time.sleep(0.01)
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    return None


def stop(pid, timeout=10):
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    return wait_exit(pid, timeout)


def program_env(home, **extra):
    runtime = os.path.join(home, "runtime")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    env = dict(os.environ, VESSARO_HOME=home, XDG_RUNTIME_DIR=runtime)
    env.setdefault("QT_QPA_PLATFORM", "offscreen")
    env.update(extra)
    return env


def tasks(pid):
    try:
        return sorted(int(t) for t in os.listdir("/proc/%d/task" % pid))
    except FileNotFoundError:
        return []


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except (FileNotFoundError, ProcessLookupError):
        return ""


def sample(pid):
    """Per thread: CPU ns (schedstat), voluntary and involuntary switches, name."""
    out = {}
    for tid in tasks(pid):
        base = "/proc/%d/task/%d/" % (pid, tid)
        sched = read(base + "schedstat").split()
        status = read(base + "status")
        vol = re.search(r"^voluntary_ctxt_switches:\s+(\d+)", status, re.M)
        inv = re.search(r"^nonvoluntary_ctxt_switches:\s+(\d+)", status, re.M)
        if not sched or not vol or not inv:
            continue
        out[tid] = {
            "cpu_ns": int(sched[0]),
            "switches": int(vol.group(1)) + int(inv.group(1)),
            "name": read(base + "comm").strip(),
        }
    return out


def cpu_ticks(pid):
    """utime + stime of the whole process, in seconds (clock ticks)."""
    fields = read("/proc/%d/stat" % pid).rsplit(")", 1)[-1].split()
    if len(fields) < 13:
        return 0.0
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def status_kib(pid, key):
    m = re.search(r"^%s:\s+(\d+) kB" % key, read("/proc/%d/status" % pid), re.M)
    return int(m.group(1)) if m else None


def port_open(pid, device):
    real = os.path.realpath(device)
    try:
        fds = os.listdir("/proc/%d/fd" % pid)
    except FileNotFoundError:
        return False
    for fd in fds:
        try:
            if os.path.realpath("/proc/%d/fd/%s" % (pid, fd)) == real:
                return True
        except OSError:
            pass
    return False


def cmd_idle(args):
    exe = os.path.join(args.build, "vessaro")
    master = None
    if args.link:
        master, slave = os.openpty()
        device = os.ttyname(slave)
        os.close(slave)
        home = make_home(TOV_ONE_PLOTTER, com1=device, jobs=[(1, job_bytes(1, 300))])
    else:
        home = make_home(TOV_TWO_PLOTTERS, jobs=[(1, job_bytes(1, 300))])
    pid = spawn([exe], program_env(home))
    result = {"kind": "idle", "link": args.link}
    try:
        # The link opens 2000 ms after start-up; let it settle past that.
        time.sleep(args.settle)
        if args.link:
            result["port_open"] = port_open(pid, device)
        threads_seen = {}
        cpu, wakeups, cpu_tick = [], [], []
        for _ in range(args.windows):
            a, ta, ca = sample(pid), time.monotonic(), cpu_ticks(pid)
            time.sleep(args.seconds)
            b, tb, cb = sample(pid), time.monotonic(), cpu_ticks(pid)
            scale = 60.0 / (tb - ta)
            cpu.append(sum(b[t]["cpu_ns"] - a[t]["cpu_ns"] for t in b if t in a) / 1e9 * scale)
            wakeups.append(sum(b[t]["switches"] - a[t]["switches"] for t in b if t in a) * scale)
            cpu_tick.append((cb - ca) * scale)
            for t in b:
                if t in a:
                    entry = threads_seen.setdefault(t, {"name": b[t]["name"], "wakeups": 0})
                    entry["wakeups"] += b[t]["switches"] - a[t]["switches"]
        result.update(
            {
                "alive": os.waitpid(pid, os.WNOHANG)[0] == 0,
                "seconds_per_window": args.seconds,
                "cpu_s_per_min": cpu,
                "cpu_s_per_min_from_stat": cpu_tick,
                "wakeups_per_min": wakeups,
                "threads": [
                    {"tid": t, "name": v["name"], "wakeups": v["wakeups"]}
                    for t, v in sorted(threads_seen.items())
                ],
                "median_cpu_s_per_min": statistics.median(cpu),
                "median_wakeups_per_min": statistics.median(wakeups),
            }
        )
    finally:
        result["exit_code"] = stop(pid)
        if master is not None:
            os.close(master)
        shutil.rmtree(home, ignore_errors=True)
    print(json.dumps(result))


def cmd_firstpaint(args):
    exe = os.path.join(args.build, "bench", "bench_firstpaint")
    home = subprocess.check_output([exe, "--prepare"], text=True).strip()
    runs = []
    try:
        for _ in range(args.runs):
            r, w = os.pipe()
            pid = os.fork()
            if pid == 0:
                os.dup2(w, 1)
                env = program_env(home, VX_BENCH_T0_NS=str(time.monotonic_ns()))
                os.execve(exe, [exe], env)
            os.close(w)
            with os.fdopen(r) as f:
                line = f.read()
            rc = wait_exit(pid, 30)
            if rc == 0 and line.strip():
                runs.append(json.loads(line))
            else:
                runs.append({"error": "exit %s" % rc})
    finally:
        shutil.rmtree(home, ignore_errors=True)
    good = [r["total_ms"] for r in runs if "total_ms" in r]
    print(
        json.dumps(
            {
                "kind": "firstpaint",
                "runs": runs,
                "median_ms": statistics.median(good) if good else None,
            }
        )
    )


def xwininfo(display, *argv):
    return subprocess.run(
        ["xwininfo", "-display", display, *argv], capture_output=True, text=True
    ).stdout


def free_display(first):
    """A display number that no X server on this machine holds."""
    for n in range(first, first + 100):
        if not os.path.exists("/tmp/.X%d-lock" % n) and not os.path.exists("/tmp/.X11-unix/X%d" % n):
            return n
    raise SystemExit("no free X display number")


DEMO_TOV = """[plotters]
Demo Plotter=9999,0,0,0,0,0,COM1:

[tovinfo]
vessaro=C:\\{folder}
"""
DEMO_JOBS = (
    (1, "001 BANNER 120x40", "IN;SP1;PA100,100;PD;PA900,100;PU;"),
    (2, "002 SHOP SIGN", "IN;SP1;PA0,0;PD;PA400,400;PU;"),
    (3, "003 VAN LETTERING", "IN;SP2;PA50,50;PD;PA50,650;PU;"),
    (5, "005 LOGO SMALL", "IN;SP1;CI100;"),
    (12, "012 WINDOW DECAL", "IN;SP1;PA10,10;PD;PA90,90;PU;"),
)


def demo_home():
    """A home as the demo makes it: one plotter on COM1:, five jobs and a
    sub-folder holding another."""
    jobs = [(n, bytes([len(t)]) + t.encode() + b"\0" + d.encode()) for n, t, d in DEMO_JOBS]
    home = make_home(DEMO_TOV, folder="VESSAROS", jobs=jobs)
    archive = os.path.join(home, "drive_c", "VESSAROS", "ARCHIVE")
    os.makedirs(archive)
    with open(os.path.join(archive, "007.vxo"), "wb") as f:
        f.write(bytes([18]) + b"007 OLD NAME PLATE\0IN;SP1;PA0,0;")
    return home


def start_xvfb(first):
    display = ":%d" % free_display(first)
    xvfb = subprocess.Popen(
        ["Xvfb", display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    )
    end = time.monotonic() + 10
    while "Root window" not in xwininfo(display, "-root") and time.monotonic() < end:
        time.sleep(0.05)
    return display, xvfb


MENU_BAR_PX = 24  # the main window's menu bar lies above this


def big_demo_home(files):
    """The demo home with `files` empty other files in its job folder."""
    home = demo_home()
    folder = os.path.join(home, "drive_c", "VESSAROS")
    for i in range(files):
        os.close(os.open(os.path.join(folder, "f%06d.dat" % i), os.O_CREAT | os.O_WRONLY, 0o644))
    return home


BIG_FOLDER_FILES = 100_000


def cmd_firstpixel(args):
    """The shipped program on a demo home, the same with 100,000 other files
    in its job folder, and the least Qt Widgets window, in turn, each from its
    fork to the first text pixel of its first row."""
    poller = os.path.join(args.build, "bench", "bench_firstpixel")
    vessaro = [os.path.join(args.build, "vessaro")]
    display, xvfb = start_xvfb(args.display)
    homes = {"demo": demo_home(), "big": big_demo_home(args.big_files),
             "changed": big_demo_home(args.big_files)}
    programs = {
        "vessaro": (vessaro, homes["demo"]),
        "vessaro_big": (vessaro, homes["big"]),
        "vessaro_big_changed": (vessaro, homes["changed"]),
        "minimal": ([os.path.join(args.build, "bench", "bench_minwindow")], homes["demo"]),
    }
    # A file added to or removed from that folder before each start: what the
    # last start remembered of it is not the folder's, and it is read. Well
    # before the start, so that within it one reading serves every search.
    changed_file = os.path.join(homes["changed"], "drive_c", "VESSAROS", "changed.dat")
    runs = {name: [] for name in programs}
    try:
        for i in range(args.warmup + args.runs):
            for name, (argv, home) in programs.items():
                if name == "vessaro_big_changed":
                    if os.path.exists(changed_file):
                        os.remove(changed_file)
                    else:
                        os.close(os.open(changed_file, os.O_CREAT | os.O_WRONLY, 0o644))
                    time.sleep(0.2)
                env = program_env(home, DISPLAY=display, QT_QPA_PLATFORM="xcb")
                out = subprocess.run(
                    [poller, "--skip-top", str(MENU_BAR_PX), "--", *argv],
                    env=env, capture_output=True, text=True, timeout=30,
                ).stdout
                if i >= args.warmup:
                    try:
                        runs[name].append(json.loads(out))
                    except ValueError:
                        runs[name].append({"error": out[-200:]})
                # The instance lock and the X server settle between starts.
                time.sleep(0.1)
    finally:
        xvfb.terminate()
        xvfb.wait()
        for home in homes.values():
            shutil.rmtree(home, ignore_errors=True)
    result = {"kind": "firstpixel", "runs": runs, "big_files": args.big_files}
    for name in programs:
        good = [r["text_ms"] for r in runs[name] if r.get("text_ms", -1) >= 0]
        result[name] = {
            "count": len(good),
            "median_ms": statistics.median(good) if good else None,
            "max_ms": max(good) if good else None,
            "median_mapped_ms": statistics.median(
                r["mapped_ms"] for r in runs[name] if r.get("text_ms", -1) >= 0) if good else None,
        }

    def pair_ratios(a, b):
        return [x["text_ms"] / y["text_ms"] for x, y in zip(runs[a], runs[b])
                if x.get("text_ms", -1) > 0 and y.get("text_ms", -1) > 0]

    pairs = pair_ratios("vessaro", "minimal")
    result["median_pair_ratio"] = statistics.median(pairs) if pairs else None
    result["max_pair_ratio"] = max(pairs) if pairs else None
    big = pair_ratios("vessaro_big", "vessaro")
    result["big_median_pair_ratio"] = statistics.median(big) if big else None
    result["big_max_pair_ratio"] = max(big) if big else None
    changed = pair_ratios("vessaro_big_changed", "vessaro")
    result["changed_median_pair_ratio"] = statistics.median(changed) if changed else None
    result["changed_max_pair_ratio"] = max(changed) if changed else None
    print(json.dumps(result))


TICK_NS = 100_000_000  # LINK_TIMER: one step of the link every 100 ms
BAUD = 9600
BITS_PER_BYTE = 11  # start, 8 data, even parity, stop: the port is set to 9600,e,8,1
FRAME_NS = 1_000_000_000 * BITS_PER_BYTE // BAUD
FULL_JOB_BYTES = 5128

LOG_ENTRY = re.compile(r"^\[\s*([\d.]+)\] (->|<-) (.+) \((\d+) bytes\)$")
COMMAND_LABELS = {
    "save command": "save",
    "recall command": "recall",
    "search command": "search",
    "command 3": "noop",
}


class Stream:
    """The bytes of one direction of the line, by their offset in the stream."""

    def __init__(self):
        self.ends = []  # offset after each chunk
        self.chunks = []

    def add(self, count, chunk):
        self.ends.append((self.ends[-1] if self.ends else 0) + count)
        self.chunks.append(chunk)

    def total(self):
        return self.ends[-1] if self.ends else 0

    def chunk_of(self, offset):
        i = bisect.bisect_right(self.ends, offset)
        start = self.ends[i - 1] if i else 0
        return self.chunks[i], offset - start


def read_line_log(path):
    """The relay's log: the program's bytes (when read from the program, when
    their frames end on the wire) and the plotter's (when passed on)."""
    to_plotter, to_pc = Stream(), Stream()
    with open(path) as f:
        for line in f:
            w = line.split()
            if w[0] == "P":
                read_ns, count, first_due, _ = map(int, w[1:])
                to_plotter.add(count, (read_ns, first_due))
            elif w[0] == "D":
                to_pc.add(int(w[2]), int(w[1]))
    return to_plotter, to_pc


def read_blocks(sim_log):
    """The simulator's blocks in order: (direction, label, bytes)."""
    blocks = []
    for line in sim_log.splitlines():
        m = LOG_ENTRY.match(line)
        if m:
            blocks.append((m.group(2), m.group(3), int(m.group(4))))
    return blocks


def timed_exchanges(sim_log, line_log):
    """Each exchange with the times of its blocks on the line, in ns:
    for the plotter's blocks the first byte's and the last byte's arrival at
    the program; for the program's the read of its first byte (the step that
    wrote it) and the end of its last byte's frame at the plotter."""
    to_plotter, to_pc = read_line_log(line_log)
    at = {"->": 0, "<-": 0}
    exchanges = []
    for arrow, label, count in read_blocks(sim_log):
        if arrow == "->":
            first, _ = to_pc.chunk_of(at["->"])
            last, _ = to_pc.chunk_of(at["->"] + count - 1)
            block = {"from": "plotter", "label": label, "bytes": count, "first": first, "last": last}
        else:
            (written, _), _ = to_plotter.chunk_of(at["<-"])
            (_, first_due), index = to_plotter.chunk_of(at["<-"] + count - 1)
            block = {"from": "pc", "label": label, "bytes": count, "written": written,
                     "last": first_due + index * FRAME_NS}
        at[arrow] += count
        if arrow == "->" and label in COMMAND_LABELS:
            exchanges.append({"kind": COMMAND_LABELS[label], "blocks": []})
        if exchanges:
            exchanges[-1]["blocks"].append(block)
    if at["<-"] != to_plotter.total() or at["->"] != to_pc.total():
        raise ValueError("the line carried %d and %d bytes, the simulator's blocks %d and %d"
                         % (to_plotter.total(), to_pc.total(), at["<-"], at["->"]))
    return exchanges


BAND_NS = 500_000  # how well the grid is known: the wake-ups of the program and the relay


def ideal_end(kind, blocks, anchor):
    """The end of the exchange in a program whose steps come exactly every
    tick on the program's grid (the anchor: the origin of the grid the program's
    trace gave), and that take no time; the plotter's
    turn-rounds and the wire stay as measured. The steps the protocol needs:

      noop:   the step that reads the command answers it
      save:   the step that reads the command writes the save reply; the step
              that reads the whole data stores the job; the next one writes
              the status reply
      recall, search: the step that reads the command prepares the reply, the
              next one writes it; the step that reads the go-ahead (not before
              the one after the reply) writes the data

    A plotter's block that follows a program's block arrives as much earlier
    as that program's block ended earlier in the ideal. A block that ends
    within BAND_NS before a step is read at the step the program read it at
    (the relay's wake-ups are not the ideal's); one that came in after a step
    that woke late and still found it, at that step. Returns the end and
    whether that band decided a step."""
    banded = []

    def tick_at_or_after(t):
        return anchor + -(-(t - anchor) // TICK_NS) * TICK_NS

    def reading_step(t, written, later):
        """The step that reads a block ending at t; the program's own one
        wrote `written`, `later` steps after it read the block."""
        step = tick_at_or_after(t)
        took = anchor + round((written - anchor) / TICK_NS - later) * TICK_NS
        if took == step - TICK_NS and t < written - later * TICK_NS:
            # A step that woke late and found the block already in: the
            # ideal reads it there too, and the step's lateness shows in
            # what it wrote (the ideal's step would not have seen it).
            banded.append(True)
            return took
        if step - t < BAND_NS and took == step + TICK_NS:
            banded.append(True)
            return took
        if step - t < BAND_NS or t - (step - TICK_NS) < BAND_NS:
            banded.append(False)
        return step

    def frames(n):
        return n * FRAME_NS

    c = blocks
    if kind == "noop":
        step = reading_step(c[0]["last"], c[1]["written"], 0)
        end = step + frames(c[1]["bytes"])
    elif kind == "save":
        step = reading_step(c[0]["last"], c[1]["written"], 0)
        reply_end = step + frames(c[1]["bytes"])
        data_in = c[2]["last"] - (c[1]["last"] - reply_end)
        read = max(reading_step(data_in, c[3]["written"], 1), tick_at_or_after(step + TICK_NS))
        end = read + TICK_NS + frames(c[3]["bytes"])
    else:
        step = reading_step(c[0]["last"], c[1]["written"], 1)
        reply_end = step + TICK_NS + frames(c[1]["bytes"])
        go_ahead_in = c[2]["last"] - (c[1]["last"] - reply_end)
        send = max(reading_step(go_ahead_in, c[3]["written"], 0), step + 2 * TICK_NS)
        end = send + frames(c[3]["bytes"])
    return end, any(banded)


BLOCKS_OF = {"noop": 2, "save": 4, "recall": 4, "search": 4}


GRID_LINE = re.compile(r" steps every (\d+) ms from (\d+) ns$")


def read_grids(trace_path):
    """The origins of the program's grids, in ns of CLOCK_MONOTONIC, from the
    lines its trace writes where a grid starts (once per open port). The grid
    is the program's own timer: neither a step's length nor a late wake-up
    moves it, so the figures see both."""
    grids = []
    with open(trace_path, errors="replace") as f:
        for line in f:
            m = GRID_LINE.search(line.rstrip("\n"))
            if m:
                if int(m.group(1)) * 1_000_000 != TICK_NS:
                    raise ValueError("the program's steps come every %s ms" % m.group(1))
                grids.append(int(m.group(2)))
    return grids


def grid_at(grids, t):
    """The grid the program's steps kept at time t: the latest one started by then."""
    i = bisect.bisect_right(grids, t)
    return grids[i - 1] if i else None


def scored(exchanges, grids):
    """measured and ideal, from the first byte of the plotter's command to the
    end of the program's last frame; the first exchange of a session only sets
    the pace."""
    out = []
    for e in exchanges[1:]:
        blocks = e["blocks"]
        # A refused save or a recall of a missing job ends after two blocks.
        complete = len(blocks) == BLOCKS_OF[e["kind"]] and blocks[-1]["from"] == "pc"
        start = blocks[0]["first"]
        anchor = grid_at(grids, start)
        if anchor is None or not complete:
            continue
        end = blocks[-1]["last"]
        ideal, banded = ideal_end(e["kind"], blocks, anchor)
        data = blocks[2]["bytes"] if e["kind"] == "save" else blocks[-1]["bytes"]
        out.append({
            "kind": e["kind"],
            "start_ns": start,
            "end_ns": end,
            "bytes": data,
            "measured_ms": (end - start) / 1e6,
            "ideal_ms": (ideal - start) / 1e6,
            "ratio": (end - start) / (ideal - start),
            "phase_ms": ((blocks[0]["last"] - anchor) % TICK_NS) / 1e6,
            "banded": banded,
        })
    return out


def measured_exchanges(sim_log, line_log, trace):
    grids = read_grids(trace)
    if not grids:
        raise ValueError("the program's trace shows no grid")
    return scored(timed_exchanges(sim_log, line_log), grids)


def busy_loop(cpus):
    return subprocess.Popen(
        [sys.executable, "-c", "while True: pass"],
        preexec_fn=lambda: os.sched_setaffinity(0, cpus),
    )


def run_session(build, index, rounds, full, seed, program_cpus, tool_cpus, work_root,
                bare=False):
    """One program, its line and a simulator playing `rounds` rounds of noop,
    save, recall and search of small jobs (32 to 512 bytes) and then `full`
    saves and recalls of a 5128-byte job, each command after a random pause
    of 0 to 99 ms, so that it meets the link's ticks at a random phase.
    `bare`: instead of the program, bench_bareresponder on the same line,
    and four noops for each round."""
    rng = random.Random(seed)
    exe = os.path.join(build, "vessaro")
    sim = os.path.join(build, "tools", "vxplotter")
    here = os.path.dirname(os.path.abspath(__file__))
    jobs = [(n, job_bytes(n, rng.randint(100, 1200))) for n in range(1, 121)]
    home = make_home(TOV_ONE_PLOTTER, jobs=jobs)
    work = os.path.join(home, "bench")
    os.makedirs(work)
    script = []

    def pause():
        script.append("wait %d" % rng.randrange(100))

    script.append("noop")
    for r in range(0 if bare else rounds):
        number = 1 + r % 120
        payload = os.path.join(work, "save%d.bin" % r)
        with open(payload, "wb") as f:
            f.write(job_bytes(number, rng.randint(32, 512)))
        for line in ("noop", "save %d %s" % (number, payload),
                     "recall %d %s/recalled%d.bin" % (number, work, r), "search %d" % number):
            pause()
            script.append(line)
    big = os.path.join(work, "full.bin")
    with open(big, "wb") as f:
        f.write(job_bytes(7, FULL_JOB_BYTES))
    for r in range(0 if bare else full):
        pause()
        script.append("save 7 %s" % big)
        pause()
        script.append("recall 7 %s/full%d.bin" % (work, r))
    for r in range(4 * rounds if bare else 0):
        pause()
        script.append("noop")
    with open(os.path.join(work, "script"), "w") as f:
        f.write("\n".join(script) + "\n")

    com1 = os.path.join(home, "dosdevices", "com1")
    plotter_link = os.path.join(work, "plotter")
    kind = "bare-" if bare else ""
    line_log = os.path.join(work_root, "%sline%d.log" % (kind, index))
    trace = os.path.join(work_root, "%strace%d.log" % (kind, index))
    pin_tools = (lambda: os.sched_setaffinity(0, tool_cpus)) if tool_cpus else None
    result = {"session": index}
    simulator = subprocess.Popen(
        [sim, "--pty", "--link", plotter_link, "--parity", "e", "--pace", str(BAUD),
         "--script", os.path.join(work, "script")],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, preexec_fn=pin_tools)
    relay = subprocess.Popen(
        [sys.executable, os.path.join(here, "line.py"), "--pc", com1, "--plotter", plotter_link,
         "--log", line_log, "--baud", str(BAUD), "--bits", str(BITS_PER_BYTE)],
        preexec_fn=pin_tools)
    pid = None
    try:
        end = time.monotonic() + 10
        while not (os.path.islink(com1) and os.path.islink(plotter_link)):
            if time.monotonic() > end:
                raise RuntimeError("the line or the simulator did not start")
            time.sleep(0.01)
        if bare:
            pid = spawn([os.path.join(build, "bench", "bench_bareresponder"), com1, trace],
                        dict(os.environ), cpus=program_cpus)
        else:
            pid = spawn([exe], program_env(home, VESSARO_TRACE=trace), cpus=program_cpus)
        budget = 60 + rounds * 3 + full * 16
        log, _ = simulator.communicate(timeout=budget)
        if not bare:
            result["peak_rss_mib"] = (status_kib(pid, "VmHWM") or 0) / 1024
        if simulator.returncode != 0:
            result["error"] = "simulator exit %d" % simulator.returncode
            result["log_tail"] = log.splitlines()[-15:]
    except subprocess.TimeoutExpired:
        simulator.kill()
        log = simulator.communicate()[0]
        result["error"] = "simulator timed out"
        result["log_tail"] = log.splitlines()[-15:]
    except RuntimeError as e:
        log = ""
        result["error"] = str(e)
    finally:
        if pid is not None:
            result["exit_code"] = stop(pid)
        for p in (simulator, relay):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        shutil.rmtree(home, ignore_errors=True)
    if log and os.path.exists(line_log) and os.path.exists(trace):
        try:
            result["exchanges"] = measured_exchanges(log, line_log, trace)
        except (ValueError, IndexError) as e:
            result["error"] = "cannot read the line: %s" % e
    return result


def nearest_rank(sorted_values, q):
    return sorted_values[max(0, math.ceil(q * len(sorted_values)) - 1)]


def worst_within(e, stalls, reach_ns):
    """The longest of the stalls (start, length; sorted) that overlap the
    exchange, in ms; none of them starts more than reach_ns before it."""
    starts = [start for start, _ in stalls]
    first = bisect.bisect_left(starts, e["start_ns"] - reach_ns)
    last = bisect.bisect_right(starts, e["end_ns"])
    return max((length for start, length in stalls[first:last]
                if start + length > e["start_ns"] and start < e["end_ns"]), default=0) / 1e6


def machine_stalls(runs, stalls, disk_stalls=()):
    """Each exchange's share of the machine's own stalls: the latest the bare
    timer loop beside the programs woke among its wake-ups within the
    exchange (a wake-up's due time and lateness), for a save also the longest
    store of the disk's floor meanwhile; and the ratio less the larger."""
    stalls = sorted(stalls)
    disk_stalls = sorted(disk_stalls)
    for e in runs:
        e["bare_late_ms"] = worst_within(e, stalls, TICK_NS)
        if e["kind"] == "save":
            e["disk_ms"] = worst_within(e, disk_stalls, 10 * TICK_NS)
        floor = max(e["bare_late_ms"], e.get("disk_ms", 0))
        e["ratio_less_bare"] = max(e["measured_ms"] - floor, e["ideal_ms"]) \
            / e["ideal_ms"] if floor else e["ratio"]


def summary(runs):
    ratios = sorted(e["ratio"] for e in runs)
    worst = max(runs, key=lambda e: e["ratio"])
    less_bare = [e.get("ratio_less_bare", e["ratio"]) for e in runs]
    return {
        "max_ratio_less_bare": max(less_bare),
        "stalled": sum(1 for e in runs if e.get("bare_late_ms") or e.get("disk_ms")),
        "count": len(runs),
        "median_ratio": statistics.median(ratios),
        "p99_ratio": nearest_rank(ratios, 0.99),
        "max_ratio": ratios[-1],
        "min_ratio": ratios[0],
        "median_measured_ms": statistics.median(e["measured_ms"] for e in runs),
        "median_ideal_ms": statistics.median(e["ideal_ms"] for e in runs),
        "p99_late_ms": nearest_rank(sorted(e["measured_ms"] - e["ideal_ms"] for e in runs), 0.99),
        "max_late_ms": max(e["measured_ms"] - e["ideal_ms"] for e in runs),
        "banded": sum(1 for e in runs if e["banded"]),
        "worst": worst,
    }


def cmd_exchange(args):
    """`sessions` sessions side by side, each on its own home, line and
    pseudo-terminals; the figures pool their exchanges."""
    cpus = sorted(os.sched_getaffinity(0))
    program_cpus = tool_cpus = None
    busy = []
    if args.cpus:
        program_cpus = {int(c) for c in args.cpus.split(",")}
        tool_cpus = set(cpus) - program_cpus or None
    result = {"kind": "exchange", "tick_ms": TICK_NS / 1e6, "frame_ms": FRAME_NS / 1e6,
              "sessions": args.sessions, "cpus": args.cpus, "busy_loops": args.busy}
    work_root = tempfile.mkdtemp(prefix="vx-bench-line-")
    floors = []
    disk = None
    bare_sessions = []
    try:
        busy = [busy_loop(program_cpus or set(cpus)) for _ in range(args.busy)]

        # Without a processor set of their own, each program gets a processor
        # and its relay and simulator another one, where there are enough:
        # a relay woken on its program's processor waits for the program's
        # step to end, which the figures would count as the program's.
        def placed(i):
            if program_cpus or len(cpus) < 2 * args.sessions:
                return program_cpus, tool_cpus
            return {cpus[i]}, {cpus[args.sessions + i]}

        # The wake-up floor of a step, on each program's processors, all
        # along: a program pinned to one processor meets that one's stalls.
        floor_exe = os.path.join(args.build, "bench", "bench_timerfloor")
        own = placed(0)[0] != program_cpus
        if os.access(floor_exe, os.X_OK):
            for where in ([placed(i)[0] for i in range(args.sessions)] if own else [program_cpus]):
                floors.append(subprocess.Popen(
                    [floor_exe], stdout=subprocess.PIPE, text=True,
                    preexec_fn=(lambda w=where: os.sched_setaffinity(0, w)) if where else None))

        # The disk's floor, on the file system of the sessions' homes, on
        # processors the programs do not use where there are any.
        disk_exe = os.path.join(args.build, "bench", "bench_flushfloor")
        spare = tool_cpus if program_cpus else set(cpus[2 * args.sessions:]) or None
        if os.access(disk_exe, os.X_OK):
            disk_folder = os.path.join(work_root, "disk-floor")
            os.mkdir(disk_folder)
            disk = subprocess.Popen(
                [disk_exe, disk_folder], stdout=subprocess.PIPE, text=True,
                preexec_fn=(lambda: os.sched_setaffinity(0, spare)) if spare else None)

        with concurrent.futures.ThreadPoolExecutor(args.sessions) as pool:
            sessions = list(pool.map(
                lambda i: run_session(args.build, i, args.rounds, args.full, args.seed + i,
                                      *placed(i), work_root),
                range(args.sessions)))
            # The floor of the quiet noops: the same lines, sessions and
            # processors, a responder that does nothing but answer them.
            # (Beside busy loops it would not be one: it asks for no short
            # slices, as the program does.)
            responder = os.path.join(args.build, "bench", "bench_bareresponder")
            if not args.busy and os.access(responder, os.X_OK):
                bare_sessions = list(pool.map(
                    lambda i: run_session(args.build, i, args.rounds, 0, args.seed + 1000 + i,
                                          *placed(i), work_root, bare=True),
                    range(args.sessions)))
    finally:
        disk_floor = {}
        if disk is not None:
            disk.terminate()
            try:
                disk_floor = json.loads(disk.communicate(timeout=5)[0])
            except (subprocess.TimeoutExpired, ValueError):
                disk.kill()
                disk.wait()
        wake = []
        for floor in floors:
            floor.terminate()
            try:
                wake.append(json.loads(floor.communicate(timeout=5)[0]))
            except (subprocess.TimeoutExpired, ValueError):
                floor.kill()
                floor.wait()
                wake.append({})
        for b in busy:
            b.kill()
            b.wait()
        shutil.rmtree(work_root, ignore_errors=True)
    for s in sessions + bare_sessions:
        mine = wake[s["session"] if len(wake) > 1 else 0] if wake else {}
        machine_stalls(s.get("exchanges", []), [tuple(x) for x in mine.get("stalls", [])],
                       [tuple(x) for x in disk_floor.get("stalls", [])])
    if any(wake):
        # The worst of the floors beside the programs, and every stall they saw.
        worst = dict(max((w for w in wake if w), key=lambda w: w.get("p99_us", 0)))
        worst["stall_count"] = sum(len(w.get("stalls", [])) for w in wake)
        worst.pop("stalls", None)
        worst["loops"] = len(wake)
        result["wake_floor"] = worst
    if disk_floor:
        disk_floor["stall_count"] = len(disk_floor.pop("stalls", []))
        result["disk_floor"] = disk_floor
    errors = [s for s in sessions if "error" in s]
    if errors:
        result["errors"] = [{k: s[k] for k in ("session", "error", "log_tail") if k in s}
                            for s in errors]
    result["peak_rss_mib"] = max((s.get("peak_rss_mib", 0) for s in sessions), default=0)
    runs = [e for s in sessions for e in s.get("exchanges", [])]
    groups = {
        "noop": [e for e in runs if e["kind"] == "noop"],
        "save": [e for e in runs if e["kind"] == "save" and e["bytes"] < FULL_JOB_BYTES],
        "recall": [e for e in runs if e["kind"] == "recall" and e["bytes"] < FULL_JOB_BYTES],
        "search": [e for e in runs if e["kind"] == "search"],
        "save_full": [e for e in runs if e["kind"] == "save" and e["bytes"] == FULL_JOB_BYTES],
        "recall_full": [e for e in runs if e["kind"] == "recall" and e["bytes"] == FULL_JOB_BYTES],
    }
    for key, group in groups.items():
        if group:
            result[key] = summary(group)
    bare_noops = [e for s in bare_sessions for e in s.get("exchanges", []) if e["kind"] == "noop"]
    if bare_noops:
        result["bare_noop"] = summary(bare_noops)
    bare_errors = [s for s in bare_sessions if "error" in s]
    if bare_errors:
        result["bare_errors"] = [{k: s[k] for k in ("session", "error", "log_tail") if k in s}
                                 for s in bare_errors]
    if args.keep:
        result["runs"] = runs
    print(json.dumps(result))


INSTRUCTION_CASES = (
    ("rebuild_folders1000", "bench_store", "rebuildFresh/jobs120_folders1000",
     "vx::jobstore::rebuild()"),
    ("rebuild_files20000", "bench_store", "rebuildFresh/jobs120_files20000",
     "vx::jobstore::rebuild()"),
    ("repaint", "bench_paint", "fullRepaint/top", "UpdateWindow(int)"),
)


def callgrind_total(exe, name, function, iterations, env):
    with tempfile.TemporaryDirectory() as scratch:
        run = subprocess.run(
            [
                "valgrind",
                "--tool=callgrind",
                "--callgrind-out-file=%s/out" % scratch,
                "--toggle-collect=%s" % function,
                exe,
                "--benchmark_filter=^%s/" % name,
                "--benchmark_repetitions=1",
            ],
            env=dict(env, VX_BENCH_ITERATIONS=str(iterations)),
            capture_output=True,
            text=True,
        )
    m = re.search(r"Collected : (\d+)", run.stderr)
    return int(m.group(1)) if m else None


def cmd_instructions(args):
    """User-space instructions of one call, inclusive of everything it calls:
    the difference between two runs under callgrind that differ only in their
    number of iterations, divided by that difference."""
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    result = {"kind": "instructions"}
    with concurrent.futures.ThreadPoolExecutor() as pool:
        runs = {
            (key, n): pool.submit(
                callgrind_total, os.path.join(args.build, "bench", binary), name, function, n, env
            )
            for key, binary, name, function in INSTRUCTION_CASES
            for n in (3, 13)
        }
        for key, *_ in INSTRUCTION_CASES:
            few, many = runs[(key, 3)].result(), runs[(key, 13)].result()
            result[key] = None if few is None or many is None else (many - few) / 10
    print(json.dumps(result))


def main():
    p = argparse.ArgumentParser()
    sub = p.add_subparsers(dest="cmd", required=True)
    idle = sub.add_parser("idle")
    idle.add_argument("build")
    idle.add_argument("--link", action=argparse.BooleanOptionalAction, required=True)
    idle.add_argument("--seconds", type=float, default=20)
    idle.add_argument("--windows", type=int, default=3)
    idle.add_argument("--settle", type=float, default=3.5)
    fp = sub.add_parser("firstpaint")
    fp.add_argument("build")
    fp.add_argument("--runs", type=int, default=9)
    fx = sub.add_parser("firstpixel")
    fx.add_argument("build")
    fx.add_argument("--runs", type=int, default=15)
    fx.add_argument("--warmup", type=int, default=2)
    fx.add_argument("--display", type=int, default=87, help="first display number to try")
    fx.add_argument("--big-files", type=int, default=BIG_FOLDER_FILES,
                    help="other files in the job folder of the large home")
    ex = sub.add_parser("exchange")
    ex.add_argument("build")
    ex.add_argument("--rounds", type=int, default=50, help="small exchanges of each kind, per session")
    ex.add_argument("--full", type=int, default=2, help="5128-byte saves and recalls, per session")
    ex.add_argument("--sessions", type=int, default=4)
    ex.add_argument("--cpus", help="processors for the programs, e.g. 0,1; the line and the simulators run on the others")
    ex.add_argument("--busy", type=int, default=0, help="busy loops beside the programs")
    ex.add_argument("--seed", type=int, default=1)
    ex.add_argument("--keep", action="store_true", help="every exchange in the output")
    sub.add_parser("instructions").add_argument("build")
    args = p.parse_args()
    {
        "instructions": cmd_instructions,
        "idle": cmd_idle,
        "firstpaint": cmd_firstpaint,
        "firstpixel": cmd_firstpixel,
        "exchange": cmd_exchange,
    }[args.cmd](args)


if __name__ == "__main__":
    # A bench stopped by SIGTERM still ends its busy loops, programs and
    # servers in the finally blocks: a loop left behind spoils every later run.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    main()
