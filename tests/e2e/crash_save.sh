#!/usr/bin/env bash
# The program killed with SIGKILL at random moments while the plotter
# simulator saves jobs over a pseudo-terminal, trial after trial on the same
# job folders: every job file holds one whole version the plotter sent (the
# one it had, or one saved since; at least the last save the plotter saw
# acknowledged), never a mix or a cut; every history copy is one whole
# version; no temporary file is ever listed, and the next start removes what
# a kill left on the disk, beside the jobs and beside the status record.
#   VESSARO_CRASH_TRIALS   number of trials (default 200; 50 in a sanitizer build)
#   VESSARO_QUICK=1        a short run of 24 trials
#   VESSARO_CRASH_SEED     the seed of the kill moments (printed on every run)
set -euo pipefail
build=$1
exe=$build/vessaro
sim=$build/tools/vxplotter
[ -x "$exe" ] || { echo "SKIP: no $exe"; exit 0; }
[ -x "$sim" ] || { echo "SKIP: no $sim"; exit 0; }

trials=${VESSARO_CRASH_TRIALS:-200}
# A sanitizer build starts slowly and checks nothing more here than the plain
# one, which makes the full run: it makes a short one.
if grep -qiE '^VESSARO_SANITIZE:[A-Z]+=(ON|address|thread)$' "$build/CMakeCache.txt" 2>/dev/null; then
  trials=${VESSARO_CRASH_TRIALS:-50}
fi
[ "${VESSARO_QUICK:-0}" = 1 ] && trials=${VESSARO_CRASH_TRIALS:-24}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen

exec python3 - "$exe" "$sim" "$work" "$trials" <<'PY'
import os, random, re, signal, subprocess, sys, threading, time

exe, sim, work, trials = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
seed = int(os.environ.get("VESSARO_CRASH_SEED", str(int(time.time()))))
print(f"crash: {trials} trials, seed {seed}", flush=True)
workers = min(10, max(1, trials))
JOBS = (1, 2, 3)

def version(number, v):
    """Job `number`, version v: its own title, a distinct length and bytes."""
    title = f"{number:03d}-V{v:02d}".encode()
    size = 2600 + 211 * v + 97 * number  # never two versions of one length
    body = bytes(((v * 31 + number * 7 + i) * 13) & 0xFF for i in range(size))
    return bytes([len(title)]) + title + b"\0" + body

VERSIONS = 12
ALL = {n: [version(n, v) for v in range(VERSIONS)] for n in JOBS}

def name_of(n):
    return f"{n:03d}.vxo"

def read(path):
    with open(path, "rb") as f:
        return f.read()

class Worker:
    def __init__(self, index):
        self.index = index
        self.rng = random.Random(seed * 100 + index)
        self.home = os.path.join(work, f"home{index}")
        self.jobs = os.path.join(self.home, "drive_c", "VESSAROS")
        os.makedirs(os.path.join(self.home, "windows"))
        os.makedirs(os.path.join(self.home, "dosdevices"))
        os.makedirs(self.jobs)
        with open(os.path.join(self.home, "windows", "tov.ini"), "w") as f:
            f.write("[plotters]\nCutter=9999,0,0,0,0,0,COM1:\n\n[tovinfo]\nvessaro=C:\\VESSAROS\n")
        for v in range(VERSIONS):
            for n in JOBS:
                with open(os.path.join(self.home, f"v{n}-{v}.vxo"), "wb") as f:
                    f.write(ALL[n][v])
        for n in JOBS:
            with open(os.path.join(self.jobs, name_of(n)), "wb") as f:
                f.write(ALL[n][0])
        self.errors = []
        self.stats = {"old": 0, "new": 0, "temps_left": 0, "history_cut": 0, "killed_mid": 0}

    def run_pair(self, script, kill_after=None, aim=None):
        """Starts the simulator and the program; kills the program kill_after
        seconds after the port opened (or after the data of save `aim` went
        out), or lets the script run out."""
        link = os.path.join(self.home, "dosdevices", "com1")
        if os.path.lexists(link):
            os.unlink(link)
        args = [sim, "--pty", "--link", link, "--parity", "e", "--timeout", "4000",
                "--open-timeout", "20000", "--settle", "100"]
        for i, words in enumerate(script):
            if i:
                args.append("--")
            args += words
        plotter = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        for _ in range(200):
            if os.path.islink(link):
                break
            time.sleep(0.01)
        env = dict(os.environ, VESSARO_HOME=self.home)
        program = subprocess.Popen([exe], env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        lines = []
        opened = threading.Event()
        data_sent = [threading.Event() for _ in script]
        def collect():
            sent = 0
            for line in plotter.stdout:
                lines.append(line)
                if "the other side is there" in line:
                    opened.set()
                # Printed just before the job data goes out: the program
                # reads and stores it at its next tick.
                if "save: stored as job" in line and sent < len(data_sent):
                    data_sent[sent].set()
                    sent += 1
        reader = threading.Thread(target=collect, daemon=True)
        reader.start()
        if not opened.wait(30):
            self.errors.append("the port was never opened")
        if kill_after is not None:
            if aim is not None:
                data_sent[aim].wait(30)
            time.sleep(kill_after)
            program.send_signal(signal.SIGKILL)
            program.wait()
            plotter.kill()  # it would wait out its reply time-out first
        try:
            plotter.wait(30)
        except subprocess.TimeoutExpired:
            plotter.kill()
            plotter.wait()
        reader.join(5)
        if kill_after is None:
            program.send_signal(signal.SIGTERM)
            program.wait(30)
        return plotter.returncode, "".join(lines)

    def check_folder(self, before, saves, acked):
        names = sorted(os.listdir(self.jobs))
        visible = [n for n in names if not n.startswith(".")]
        if visible != [name_of(n) for n in JOBS]:
            self.errors.append(f"the job folder lists {visible}")
        temps = [n for n in names if n.endswith(".tmp")]
        self.stats["temps_left"] += len(temps)
        for t in temps:
            if not re.fullmatch(r"\.\d{3}\.vxo\.\d+-\d+@[A-Za-z0-9.-]+\.tmp", t):
                self.errors.append(f"a temporary file named {t}")
        after = {}
        for n in JOBS:
            content = read(os.path.join(self.jobs, name_of(n)))
            after[n] = content
            sent = [v for (m, v) in saves if m == n]
            done = [v for (m, v) in saves[:acked] if m == n]
            # Once acknowledged, a save stays: only it or a later one may be there.
            allowed = sent[len(done) - 1:] if done else [before[n]] + sent
            if not any(content == ALL[n][v] if isinstance(v, int) else content == v
                       for v in allowed):
                whole = [v for v in range(VERSIONS) if content == ALL[n][v]]
                self.errors.append(
                    f"{name_of(n)} holds {len(content)} bytes, version {whole or 'none'}; "
                    f"allowed {allowed if done else ['old'] + sent}")
            elif content == before[n] and not done:
                self.stats["old"] += 1
            else:
                self.stats["new"] += 1
        history = os.path.join(self.jobs, ".history")
        if os.path.isdir(history):
            for h in os.listdir(history):
                content = read(os.path.join(history, h))
                if h.startswith("."):
                    continue
                if not any(content == v for n in JOBS for v in ALL[n]):
                    self.stats["history_cut"] += 1
                    self.errors.append(f"the history copy {h} holds {len(content)} bytes, no version")
        return after

    def trial(self):
        before = {n: read(os.path.join(self.jobs, name_of(n))) for n in JOBS}
        before_v = {n: before[n] for n in JOBS}
        saves = []
        for _ in range(6):
            n = self.rng.choice(JOBS)
            v = self.rng.randrange(1, VERSIONS)
            saves.append((n, v))
        script = [["save", str(n), os.path.join(self.home, f"v{n}-{v}.vxo")] for n, v in saves]
        # Every other trial aims at the moments around the writing of a job.
        if self.rng.random() < 0.5:
            aim, kill_after = self.rng.randrange(3), self.rng.uniform(0.0, 0.13)
        else:
            aim, kill_after = None, self.rng.uniform(0.0, 1.6)
        _, out = self.run_pair(script, kill_after, aim)
        acked = out.count("save: status 0")
        if acked < len(saves):
            self.stats["killed_mid"] += 1
        self.check_folder(before_v, saves, acked)

    def final(self):
        """Unkilled: one save of every number, then a recall of each."""
        saves = [(n, VERSIONS - 1 - n) for n in JOBS]
        script = [["save", str(n), os.path.join(self.home, f"v{n}-{v}.vxo")] for n, v in saves]
        script += [["recall", str(n), os.path.join(self.home, f"back{n}.vxo")] for n in JOBS]
        rc, out = self.run_pair(script)
        if rc != 0:
            self.errors.append(f"the last run ended with {rc}:\n{out[-2000:]}")
        left = [n for n in os.listdir(self.jobs) if n.endswith(".tmp")]
        if left:
            self.errors.append(f"temporary files left after the next saves: {left}")
        # Every kill left the status record's second file; this start and
        # its clean stop leave only the record.
        beside = [n for n in os.listdir(self.home) if n.startswith("status.json.")]
        if beside:
            self.errors.append(f"files left beside the status record: {beside}")
        for n, v in saves:
            if read(os.path.join(self.jobs, name_of(n))) != ALL[n][v]:
                self.errors.append(f"{name_of(n)} is not the last save")
            if read(os.path.join(self.home, f"back{n}.vxo")) != ALL[n][v]:
                self.errors.append(f"the recall of job {n} is not the last save")

pool = [Worker(i) for i in range(workers)]
def run(worker, count):
    for _ in range(count):
        worker.trial()
    worker.final()
threads = []
for i, worker in enumerate(pool):
    count = trials // workers + (1 if i < trials % workers else 0)
    threads.append(threading.Thread(target=run, args=(worker, count)))
started = time.time()
for t in threads:
    t.start()
for t in threads:
    t.join()

totals = {k: sum(w.stats[k] for w in pool) for k in pool[0].stats}
errors = [e for w in pool for e in w.errors]
print(f"crash: {time.time() - started:.0f}s; job files after a kill: {totals['old']} old, "
      f"{totals['new']} new; {totals['killed_mid']} trials killed before the last save ended; "
      f"temporary files left on disk by a kill: {totals['temps_left']} (removed at the next start); "
      f"history copies cut short: {totals['history_cut']}", flush=True)
if trials >= 100 and (totals["old"] == 0 or totals["new"] == 0):
    errors.append("the kills never fell on both sides of a save")
for e in errors[:20]:
    print("FAIL:", e, file=sys.stderr)
sys.exit(1 if errors else 0)
PY
