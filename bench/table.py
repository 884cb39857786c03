#!/usr/bin/env python3
"""Prints the one table of figures from the result files in a folder:
store.json and paint.json (Google Benchmark), firstpaint.json, firstmap.json,
idle-link.json, idle-nolink.json, exchange.json and instructions.json
(measure.py)."""

import json
import os
import sys


def load(folder, name):
    path = os.path.join(folder, name)
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def gbench_median(data, name):
    """real_time of the median aggregate of benchmark NAME, in ms, and its runs."""
    if not data:
        return None, 0, {}
    runs = [b for b in data["benchmarks"] if b.get("run_name") == name]
    if any(b.get("error_occurred") for b in runs):
        return None, 0, {"error": next(b["error_message"] for b in runs if b.get("error_occurred"))}
    median = [b for b in runs if b.get("aggregate_name") == "median"]
    count = len([b for b in runs if b.get("run_type") == "iteration"])
    if not median:
        return None, 0, {}
    unit = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[median[0]["time_unit"]]
    return median[0]["real_time"] * unit, count, median[0]


def fmt(value, unit, digits):
    return "n/a" if value is None else "%.*f %s" % (digits, value, unit)


def main():
    folder = sys.argv[1]
    rows = []

    def row(figure, value, shown, target, met, runs, note=""):
        verdict = "—" if value is None else ("yes" if met(value) else "**no**")
        rows.append((figure, shown, target, verdict, str(runs) if runs else "—", note))

    ex = load(folder, "exchange.json") or {}
    for key, label in (("save", "save"), ("recall", "recall"), ("search", "search")):
        e = ex.get(key) or {}
        v = e.get("median_ratio")
        note = ""
        if v is not None:
            note = "measured %.1f ms, ideal %.1f ms" % (e["median_measured_ms"], e["median_ideal_ms"])
        elif ex.get("error"):
            note = ex["error"]
        row(
            "whole %s of a 5128-byte job, 9600 baud pty ÷ (wire + required ticks)" % label
            if key != "search"
            else "whole search (120 jobs stored) ÷ (wire + required ticks)",
            v,
            fmt(v, "", 3).strip(),
            "≤ 1.05",
            lambda x: x <= 1.05,
            len(e.get("runs", [])),
            note,
        )

    idle = load(folder, "idle-link.json") or {}
    v = idle.get("median_cpu_s_per_min")
    note = "" if idle.get("port_open", True) else "port was not open"
    if v is not None:
        note = (note + "; " if note else "") + "%.0f wake-ups/min" % idle["median_wakeups_per_min"]
    row(
        "CPU of the idle program, link open and waiting, per minute",
        v,
        fmt(v, "s", 3),
        "< 0.3 s",
        lambda x: x < 0.3,
        len(idle.get("cpu_s_per_min", [])),
        note,
    )
    idle = load(folder, "idle-nolink.json") or {}
    v = idle.get("median_wakeups_per_min")
    note = ""
    if v:
        busy = [t for t in idle.get("threads", []) if t["wakeups"]]
        note = ", ".join("%s: %d" % (t["name"], t["wakeups"]) for t in busy)
    row(
        "wake-ups of the idle program, no link open, per minute (all threads)",
        v,
        fmt(v, "", 1).strip(),
        "0",
        lambda x: x == 0,
        len(idle.get("wakeups_per_min", [])),
        note,
    )

    instr = load(folder, "instructions.json") or {}

    def instructions(key):
        n = instr.get(key)
        return "" if n is None else "; %.1f M instructions per call (callgrind)" % (n / 1e6)

    store = load(folder, "store.json")
    for name, label, limit in (
        ("rebuildFresh/jobs120_folders1000/real_time", "120 job files and 1,000 sub-folders", 10),
        ("rebuildFresh/jobs120_files20000/real_time", "120 job files among 20,000 other files", 30),
        ("rebuildAgain/jobs120_folders1000/real_time",
         "120 job files and 1,000 sub-folders, again within 1 s", 10),
        ("rebuildAgain/jobs120_files20000/real_time",
         "120 job files among 20,000 other files, again within 1 s", 30),
    ):
        v, n, extra = gbench_median(store, name)
        note = extra.get("error", "%d lines" % extra["lines"] if "lines" in extra else "")
        if name.startswith("rebuildFresh") and "lines" in extra:
            note += "; each rebuild reads the folder afresh"
            note += instructions("rebuild_" + name.split("_", 1)[1].split("/")[0])
        elif "lines" in extra:
            note += "; the platform's kept listing serves"
        row(
            "rebuild of a folder with %s" % label,
            v,
            fmt(v, "ms", 3),
            "< %d ms" % limit,
            lambda x, limit=limit: x < limit,
            n,
            note,
        )

    paint = load(folder, "paint.json")
    for name, where in (
        ("fullRepaint/top/real_time", "at the top"),
        ("fullRepaint/bottom/real_time", "scrolled to the end"),
        ("fullRepaint/top_1280x1024/real_time", "at the top, client area 1280 × 1024"),
    ):
        v, n, extra = gbench_median(paint, name)
        note = extra.get("error", "")
        if "textouts" in extra:
            note = "%.0f TextOut per paint of %d slots; %d rows in the client area" % (
                extra["textouts"],
                extra["slots"],
                extra["client_rows"],
            )
            if where == "at the top":
                note += instructions("repaint")
        row(
            "full repaint of 120 jobs and 1,000 folders (client area 640 × 480), %s" % where
            if "1280" not in where
            else "full repaint of 120 jobs and 1,000 folders, %s" % where,
            v,
            fmt(v, "ms", 3),
            "< 2 ms",
            lambda x: x < 2,
            n,
            note,
        )

    fp = load(folder, "firstpaint.json") or {}
    v = fp.get("median_ms")
    note = "in-process, offscreen, exec to end of the first WM_PAINT"
    good = [r for r in fp.get("runs", []) if "total_ms" in r]
    if good:
        mid = sorted(good, key=lambda r: r["total_ms"])[len(good) // 2]
        note += " (exec→main %.0f, platform %.0f, set-up %.0f, paint %.0f ms)" % (
            mid["exec_to_main_ms"],
            mid["main_to_platform_ms"],
            mid["platform_to_window_ms"],
            mid["window_to_painted_ms"],
        )
    row("start to first painted window", v, fmt(v, "ms", 1), "< 300 ms", lambda x: x < 300,
        len(good), note)
    fm = load(folder, "firstmap.json") or {}
    v = fm.get("median_ms")
    row(
        "start to main window viewable (real program, Xvfb)",
        v,
        fmt(v, "ms", 1),
        "< 300 ms",
        lambda x: x < 300,
        len([t for t in fm.get("runs_ms", []) if t is not None]),
        "polled with xwininfo" if fm else "",
    )

    v = ex.get("peak_rss_mib")
    row(
        "peak memory (RSS) serving a plotter",
        v,
        fmt(v, "MiB", 1),
        "< 60 MiB",
        lambda x: x < 60,
        1 if v is not None else 0,
        "VmHWM after all exchanges" if v is not None else "",
    )

    print("| Figure | Measured (median) | Target | Met | Runs | Notes |")
    print("|---|---|---|---|---|---|")
    for r in rows:
        print("| " + " | ".join(r) + " |")


if __name__ == "__main__":
    main()
