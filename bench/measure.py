#!/usr/bin/env python3
"""Measurements of the real program, each printed as one JSON object.

  measure.py idle BUILD --link|--no-link [--seconds S] [--windows N]
      CPU time and wake-ups of the idle program, from /proc/PID/task/*/schedstat
      and /proc/PID/task/*/status, over N windows of S seconds, scaled to a minute.
  measure.py firstpaint BUILD [--runs N]
      bench_firstpaint N times, each from its exec (in-process, offscreen).
  measure.py firstmap BUILD [--runs N]
      the real program under Xvfb, from its exec until its main window is viewable
      (polled with xwininfo).
  measure.py instructions BUILD
      instructions per rebuild and per repaint, counted by callgrind.
  measure.py exchange BUILD [--runs N]
      save, recall and search of a 5128-byte job between the real program and the
      plotter simulator on a pseudo-terminal at 9600 baud; with peak memory.
"""

import argparse
import concurrent.futures
import json
import math
import os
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


def spawn(argv, env, t0_name=None):
    """fork/exec with the CLOCK_MONOTONIC time of the exec, in ns, in t0_name."""
    pid = os.fork()
    if pid == 0:
        try:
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


def cmd_firstmap(args):
    exe = os.path.join(args.build, "vessaro")
    display = ":%d" % free_display(args.display)
    xvfb = subprocess.Popen(
        ["Xvfb", display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    )
    home = make_home(TOV_TWO_PLOTTERS, jobs=[(n, job_bytes(n, 2000)) for n in range(1, 121)])
    times = []
    try:
        end = time.monotonic() + 10
        while "Root window" not in xwininfo(display, "-root") and time.monotonic() < end:
            time.sleep(0.05)
        env = program_env(home, DISPLAY=display, QT_QPA_PLATFORM="xcb")
        for _ in range(args.runs):
            t0 = time.monotonic()
            pid = spawn([exe], env)
            viewable = None
            while time.monotonic() - t0 < 10:
                tree = xwininfo(display, "-root", "-tree")
                m = re.search(r"^\s+(0x[0-9a-f]+) \"Vessaro( - [^\"]*)?\"", tree, re.M)
                if m and "IsViewable" in xwininfo(display, "-id", m.group(1)):
                    viewable = (time.monotonic() - t0) * 1000
                    break
            times.append(viewable)
            stop(pid)
            time.sleep(0.2)
    finally:
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(home, ignore_errors=True)
    good = [t for t in times if t is not None]
    print(
        json.dumps(
            {
                "kind": "firstmap",
                "runs_ms": times,
                "median_ms": statistics.median(good) if good else None,
            }
        )
    )


TICK_MS = 100.0  # LINK_TIMER between two steps
JOB_BYTES = 5128
BAUD = 9600
BITS_PER_BYTE = 11  # start, 8 data, even parity, stop: the port is set to 9600,e,8,1
BYTE_MS = 1000.0 * BITS_PER_BYTE / BAUD

LOG_ENTRY = re.compile(r"^\[\s*([\d.]+)\] (->|<-) (.+) \((\d+) bytes\)$")
COMMAND_LABELS = {
    "save command": "save",
    "recall command": "recall",
    "search command": "search",
    "command 3": "noop",
}


def ideal_ms(kind, data_bytes):
    """The shortest exchange the protocol allows, counted from the end of the
    previous one: the PC wrote its last bytes in a step, and a plotter that
    sends its command (5 bytes, 5.7 ms) within the following tick has it read
    at the next step.

      save:   1 tick to the step that reads the command and answers it at once,
              the data's wire time rounded up to whole ticks (they are read at
              the first step after their last byte), 1 tick to the status reply
      recall, search: 1 tick to the step that reads the command, 1 to the reply,
              1 to the step that reads the go-ahead and sends the data at once
              (the reply and the go-ahead cross the line inside that tick; the
              PC's data cross the pseudo-terminal unpaced)
      noop:   1 tick (answered in the step that reads it)
    """
    if kind == "save":
        return (2 + math.ceil(data_bytes * BYTE_MS / TICK_MS)) * TICK_MS
    if kind in ("recall", "search"):
        return 3 * TICK_MS
    return TICK_MS


def parse_exchanges(log):
    exchanges = []
    for line in log.splitlines():
        m = LOG_ENTRY.match(line)
        if not m:
            continue
        t, arrow, label, count = float(m.group(1)) * 1000, m.group(2), m.group(3), int(m.group(4))
        if arrow == "->" and label in COMMAND_LABELS:
            exchanges.append({"kind": COMMAND_LABELS[label], "start_ms": t, "entries": []})
        if exchanges:
            exchanges[-1]["entries"].append((t, arrow, label, count))
    previous_end = None
    for e in exchanges:
        received = [x for x in e["entries"] if x[1] == "<-"]
        e["end_ms"] = received[-1][0] if received else None
        # The span begins where the previous exchange ended: at a step of the
        # PC, whose last bytes the plotter then had. The plotter's own turn-
        # around before the command lies inside the first tick either way.
        e["from_ms"] = previous_end
        previous_end = e["end_ms"]
        sent_data = [x[3] for x in e["entries"] if x[1] == "->" and x[2] == "job data"]
        e["data_bytes"] = sent_data[0] if sent_data else 0
        got_data = [x[3] for x in received if x[2].endswith(" data")]
        e["pc_data_bytes"] = got_data[0] if got_data else 0
        if e["kind"] in ("recall", "search"):
            # The PC writes the reply and, one step later, the data.
            reply = [x[0] for x in received if x[2].endswith(" reply")]
            if reply and e["end_ms"] is not None:
                e["reply_to_data_ms"] = e["end_ms"] - reply[0]
        del e["entries"]
        if e["end_ms"] is not None and e["from_ms"] is not None:
            e["turnaround_ms"] = e["start_ms"] - e["from_ms"]
            e["measured_ms"] = e["end_ms"] - e["from_ms"]
            e["ideal_ms"] = ideal_ms(e["kind"], e["data_bytes"])
            e["ratio"] = e["measured_ms"] / e["ideal_ms"]
    return exchanges


def cmd_exchange(args):
    exe = os.path.join(args.build, "vessaro")
    sim = os.path.join(args.build, "tools", "vxplotter")
    jobs = [(n, job_bytes(n, JOB_BYTES if n == 7 else 1200)) for n in range(1, 121)]
    home = make_home(TOV_ONE_PLOTTER, jobs=jobs)
    work = os.path.join(home, "bench")
    os.makedirs(work)
    payload = os.path.join(work, "job7.bin")
    with open(payload, "wb") as f:
        f.write(job_bytes(7, JOB_BYTES))
    script = os.path.join(work, "script")
    with open(script, "w") as f:
        # The first command meets the link's ticks at a random point; it only
        # sets the pace for the measured exchanges that follow it.
        f.write("noop\n")
        for i in range(args.runs):
            f.write("save 7 %s\nrecall 7 %s/recalled%d.bin\nsearch 7\n" % (payload, work, i))
    com1 = os.path.join(home, "dosdevices", "com1")
    result = {"kind": "exchange", "tick_ms": TICK_MS, "byte_ms": BYTE_MS}
    simulator = subprocess.Popen(
        [sim, "--pty", "--link", com1, "--parity", "e", "--pace", str(BAUD), "--script", script],
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
        text=True,
    )
    pid = None
    try:
        end = time.monotonic() + 10
        while not os.path.islink(com1) and time.monotonic() < end:
            time.sleep(0.01)
        pid = spawn([exe], program_env(home))
        log, _ = simulator.communicate(timeout=120 + 10 * args.runs)
        result["simulator_exit"] = simulator.returncode
        result["peak_rss_mib"] = (status_kib(pid, "VmHWM") or 0) / 1024
        result["rss_at_end_mib"] = (status_kib(pid, "VmRSS") or 0) / 1024
        exchanges = parse_exchanges(log)
        measured = [e for e in exchanges[1:] if "ratio" in e]
        for kind in ("save", "recall", "search"):
            runs = [e for e in measured if e["kind"] == kind]
            if not runs:
                continue
            result[kind] = {
                "runs": runs,
                "median_ratio": statistics.median(e["ratio"] for e in runs),
                "median_measured_ms": statistics.median(e["measured_ms"] for e in runs),
                "median_ideal_ms": statistics.median(e["ideal_ms"] for e in runs),
            }
        if simulator.returncode != 0:
            result["error"] = "simulator exit %d" % simulator.returncode
            result["log_tail"] = log.splitlines()[-15:]
    except subprocess.TimeoutExpired:
        simulator.kill()
        result["error"] = "simulator timed out"
    finally:
        if pid is not None:
            result["exit_code"] = stop(pid)
        if simulator.poll() is None:
            simulator.kill()
            simulator.wait()
        shutil.rmtree(home, ignore_errors=True)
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
    fm = sub.add_parser("firstmap")
    fm.add_argument("build")
    fm.add_argument("--runs", type=int, default=7)
    fm.add_argument("--display", type=int, default=87, help="first display number to try")
    ex = sub.add_parser("exchange")
    ex.add_argument("build")
    ex.add_argument("--runs", type=int, default=5)
    sub.add_parser("instructions").add_argument("build")
    args = p.parse_args()
    {
        "instructions": cmd_instructions,
        "idle": cmd_idle,
        "firstpaint": cmd_firstpaint,
        "firstmap": cmd_firstmap,
        "exchange": cmd_exchange,
    }[args.cmd](args)


if __name__ == "__main__":
    main()
