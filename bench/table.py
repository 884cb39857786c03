#!/usr/bin/env python3
"""Prints the tables of figures from the result files in a folder: each figure
beside the floor it was measured against in the same run, as a ratio, and
**MISSED** where the ratio is above its target.

  exchange.json, exchange-2cpu.json   measure.py exchange (quiet; two cores, two busy loops)
  firstpixel.json                     measure.py firstpixel
  store.json, store-pairs.json, paint.json   Google Benchmark
  firstpaint.json, idle-*.json, instructions.json   measure.py
"""

import json
import os
import sys


def load(folder, name):
    try:
        with open(os.path.join(folder, name)) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def verdict(value, limit):
    if value is None:
        return "n/a"
    return "yes" if value <= limit else "**MISSED**"


def table(header, rows):
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for r in rows:
        print("| " + " | ".join(r) + " |")
    print()


def r3(x):
    return "n/a" if x is None else "%.3f" % x


def ms(x, digits=1):
    return "n/a" if x is None else "%.*f ms" % (digits, x)


EXCHANGES = (
    ("noop", "command 3"),
    ("save", "save, 32–512 B"),
    ("recall", "recall, 32–512 B"),
    ("search", "search (title block)"),
    ("save_full", "save, 5128 B"),
    ("recall_full", "recall, 5128 B"),
)


def over_floor(e, floor):
    """The program's noop figures divided by the bare responder's, figure by
    figure: what the program adds to what the line and the machine take."""
    if not e or not floor:
        return None
    return {q: e[q] / floor[q] for q in ("median_ratio", "p99_ratio")}


def exchange_rows(data, p99_limit, max_limit, misses, where):
    rows = []
    floor = (data or {}).get("bare_noop")
    for key, label in EXCHANGES:
        e = (data or {}).get(key)
        if not e:
            rows.append((label, "0") + ("n/a",) * 9)
            continue
        p99_ok = verdict(e["p99_ratio"], p99_limit) if p99_limit else "—"
        max_ok = verdict(e["max_ratio"], max_limit)
        less = e.get("max_ratio_less_bare")
        less_ok = verdict(less, max_limit)
        over = over_floor(e, floor) if key == "noop" else None
        for ok, what in ((p99_ok, "p99"), (max_ok, "max")):
            if ok == "**MISSED**":
                stall = what == "max" and less_ok == "yes"
                line = "" if not over or what != "p99" else (
                    " (a bare responder on the same line: %s; the program's ÷ it: %s)"
                    % (r3(floor["p99_ratio"]), r3(over["p99_ratio"])))
                misses.append("%s %s %s%s%s" % (where, label, what,
                                                " (a stall of the machine: the bare timer loop, or"
                                                " for a save the disk's floor, was as late at that"
                                                " moment)" if stall else "", line))
        rows.append((
            label,
            str(e["count"]),
            ms(e["median_ideal_ms"]),
            r3(e["median_ratio"]),
            r3(e["p99_ratio"]) + ("" if p99_ok == "—" else " " + p99_ok),
            r3(e["max_ratio"]) + " " + max_ok,
            "%.1f / %.1f ms" % (e["p99_late_ms"], e["max_late_ms"]),
            "n/a" if less is None else "%s %s (%d met a stall)" % (r3(less), less_ok,
                                                                   e.get("stalled", 0)),
            r3(e["min_ratio"]),
            str(e.get("banded", "n/a")),
            ms(e["median_measured_ms"]),
        ))
        if over:
            rows.append((
                "command 3, a bare responder on the same line (the floor)",
                str(floor["count"]),
                ms(floor["median_ideal_ms"]),
                r3(floor["median_ratio"]),
                r3(floor["p99_ratio"]),
                r3(floor["max_ratio"]),
                "%.1f / %.1f ms" % (floor["p99_late_ms"], floor["max_late_ms"]),
                "", r3(floor["min_ratio"]), str(floor.get("banded", "n/a")),
                ms(floor["median_measured_ms"]),
            ))
            p99_over = r3(over["p99_ratio"]) + (
                "" if not p99_limit else " " + verdict(over["p99_ratio"], p99_limit))
            # Not the maxima: a stall of the machine in either decides them,
            # which the column of the bare loop's lateness already shows.
            rows.append((
                "command 3 ÷ the floor", "", "", r3(over["median_ratio"]), p99_over, "—",
                "", "", "", "", ""))
    return rows


def gbench(data, name):
    """(median real time in ms, repetitions, the median's record) of NAME."""
    if not data:
        return None, 0, {}
    runs = [b for b in data["benchmarks"] if b.get("run_name") == name]
    if any(b.get("error_occurred") for b in runs):
        return None, 0, {"error": next(b["error_message"] for b in runs if b.get("error_occurred"))}
    median = [b for b in runs if b.get("aggregate_name") == "median"] or [
        b for b in runs if b.get("run_type") == "iteration"]
    if not median:
        return None, 0, {}
    unit = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[median[0]["time_unit"]]
    count = len([b for b in runs if b.get("run_type") == "iteration"])
    return median[0]["real_time"] * unit, count, median[0]


def main():
    folder = sys.argv[1]
    misses = []

    header = ("Exchange", "n", "ideal (median)", "median", "p99", "max", "late p99 / max",
              "max less the machine's stall then", "min", "step by the band",
              "measured (median)")
    quiet = load(folder, "exchange.json")
    print("### Exchanges ÷ ideal (wire both ways at 9600 baud + the link ticks they need)")
    print()
    print("Targets: p99 ≤ 1.01, max ≤ 1.03. %s" % describe_exchange(quiet))
    print()
    table(header, exchange_rows(quiet, 1.01, 1.03, misses, "quiet:"))

    loaded = load(folder, "exchange-2cpu.json")
    print("### The same on two cores (`taskset -c 0,1`) beside two busy loops")
    print()
    print("Target: max ≤ 1.05. %s" % describe_exchange(loaded))
    print()
    table(header, exchange_rows(loaded, None, 1.05, misses, "2 cores + 2 busy loops:"))

    print("### Start-up and rebuild ÷ floor")
    print()
    rows = []
    fx = load(folder, "firstpixel.json") or {}
    v, m = fx.get("vessaro") or {}, fx.get("minimal") or {}
    ratio = fx.get("median_pair_ratio")
    ok = verdict(ratio, 1.2)
    if ok == "**MISSED**":
        misses.append("start-up")
    rows.append((
        "start of `vessaro` (demo home, Xvfb) to the first text pixel of its first row",
        ms(v.get("median_ms")),
        "least Qt Widgets window, same way: %s" % ms(m.get("median_ms")),
        r3(ratio), "≤ 1.2", ok,
        "%d pairs, in turn; mapped at %s and %s; slowest %s and %s; worst pair %s" % (
            min(v.get("count", 0), m.get("count", 0)), ms(v.get("median_mapped_ms")),
            ms(m.get("median_mapped_ms")), ms(v.get("max_ms")), ms(m.get("max_ms")),
            r3(fx.get("max_pair_ratio"))),
    ))
    big = fx.get("vessaro_big") or {}
    ratio = fx.get("big_median_pair_ratio")
    ok = verdict(ratio, 1.5)
    if ok == "**MISSED**":
        misses.append("start-up with a large folder")
    rows.append((
        "the same with %s other files in the job folder" % format(fx.get("big_files", 0), ","),
        ms(big.get("median_ms")), "the demo home (5 jobs): %s" % ms(v.get("median_ms")),
        r3(ratio), "≤ 1.5", ok,
        "the folder as the last start left it; worst pair %s" % r3(fx.get("big_max_pair_ratio"))))
    changed = fx.get("vessaro_big_changed") or {}
    rows.append((
        "the same, a file added to that folder or removed before each start",
        ms(changed.get("median_ms")), "the demo home (5 jobs): %s" % ms(v.get("median_ms")),
        r3(fx.get("changed_median_pair_ratio")), "", "",
        "the folder read at each start; worst pair %s" % r3(fx.get("changed_max_pair_ratio"))))
    store = load(folder, "store.json")
    pairs = load(folder, "store-pairs.json")
    if pairs:
        store = {"benchmarks": (store or {}).get("benchmarks", []) + pairs["benchmarks"]}
    for case, label in (
        ("jobs120_folders1000", "120 job files + 1,000 sub-folders"),
        ("jobs120_files20000", "120 job files + 20,000 other files"),
        ("jobs120_files100000", "120 job files + 100,000 other files (empty)"),
    ):
        fresh, n, extra = gbench(store, "rebuildFresh/%s/real_time" % case)
        floor, _, fextra = gbench(store, "listingFloor/%s/real_time" % case)
        ratio = fresh / floor if fresh is not None and floor else None
        ok = verdict(ratio, 1.5)
        if ok == "**MISSED**":
            misses.append("rebuild " + label)
        note = "%d repetitions" % n
        if "error" in extra or "error" in fextra:
            note = extra.get("error") or fextra.get("error")
        rows.append(("rebuild afresh, " + label, ms(fresh, 2),
                     "readdir + 120 title reads: %s" % ms(floor, 2), r3(ratio), "≤ 1.5", ok, note))
        again, _, aextra = gbench(store, "rebuildAgain/%s/real_time" % case)
        stat, _, _ = gbench(store, "folderStat/%s/real_time" % case)
        ratio = again / stat if again is not None and stat else None
        ok = verdict(ratio, 1.2)
        if ok == "**MISSED**":
            misses.append("unchanged rebuild " + label)
        rows.append(("rebuild at an activation, nothing changed, " + label,
                     "n/a" if again is None else "%.2f µs" % (again * 1e3),
                     "stat of the folder: %s" % ("n/a" if stat is None else "%.2f µs" % (stat * 1e3)),
                     r3(ratio), "≤ 1.2", ok, aextra.get("error", "")))
        changed, _, cextra = gbench(store, "rebuildChanged/%s/real_time" % case)
        ok = verdict(changed, 20.0) if case.endswith("100000") else ""
        if ok == "**MISSED**":
            misses.append("changed rebuild " + label)
        rows.append(("rebuild at an activation after one title rewritten in place, " + label,
                     ms(changed, 2), "a link tick: 20 ms late at most", "",
                     "≤ 20 ms" if case.endswith("100000") else "", ok,
                     cextra.get("error", "the tick waits for it at most this long")))
    table(("Figure", "measured", "floor", "ratio", "target", "met", "notes"), rows)

    print("### Memory of the listing, beyond the list's own blocks, per entry of the folder")
    print()
    rows = []
    for case, label in (
        ("jobs120_folders1000", "1,120 entries (1,120 lines)"),
        ("jobs120_files20000", "20,120 entries (120 lines)"),
        ("jobs120_files100000", "100,120 entries (120 lines)"),
    ):
        _, _, rec = gbench(store, "listingMemory/%s/iterations:1/repeats:1" % case)
        peak = rec.get("peak_bytes_per_entry")
        ok = verdict(peak, 64)
        if ok == "**MISSED**":
            misses.append("listing memory " + label)
        rows.append((label, "n/a" if peak is None else "%.0f B" % peak,
                     "n/a" if rec.get("kept_bytes_per_entry") is None
                     else "%.0f B" % rec["kept_bytes_per_entry"],
                     "n/a" if rec.get("list_bytes") is None
                     else "%.1f KiB" % (rec["list_bytes"] / 1024), "≤ 64 B", ok))
    table(("Folder", "peak during a rebuild", "kept after it", "the list itself", "target", "met"),
          rows)

    others(folder, quiet)
    if misses:
        print("Missed: " + "; ".join(misses) + ".")
    else:
        print("Every target met.")


def describe_exchange(data):
    if not data:
        return "(no results)"
    text = "%d sessions side by side" % data.get("sessions", 0)
    if data.get("cpus"):
        text += ", the programs on CPUs %s with %d busy loops" % (data["cpus"], data["busy_loops"])
    floor = data.get("wake_floor")
    if floor:
        loops = floor.get("loops", 1)
        text += ("; %s beside them woke %.0f µs late (median), %.0f µs (p99),"
                 " %.0f µs at most" % ("a bare timer loop" if loops == 1 else
                                       "a bare timer loop on each program's processor (the worst)",
                                       floor["median_us"], floor["p99_us"], floor["max_us"]))
        if "stall_count" in floor and "stall_us" in floor:
            text += ", %d times more than %.0f µs" % (floor["stall_count"], floor["stall_us"])
    disk = data.get("disk_floor")
    if disk:
        text += ("; a 512-byte store kept as a save keeps a job (written, flushed, renamed, the"
                 " folder flushed) every 100 ms took %.1f ms (median), %.1f ms (p99), %.1f ms at"
                 " most, %d times more than %.0f ms"
                 % (disk["median_us"] / 1e3, disk["p99_us"] / 1e3, disk["max_us"] / 1e3,
                    disk.get("stall_count", 0), disk.get("stall_us", 0) / 1e3))
    if data.get("errors"):
        text += "; errors: " + "; ".join("session %d: %s" % (e["session"], e["error"])
                                         for e in data["errors"])
    return text + "."


def others(folder, quiet):
    """The figures that have no floor of their own."""
    rows = []
    idle = load(folder, "idle-link.json") or {}
    v = idle.get("median_cpu_s_per_min")
    rows.append(("CPU of the idle program, link open, per minute",
                 "n/a" if v is None else "%.3f s" % v,
                 "" if v is None else "%.0f wake-ups/min" % idle["median_wakeups_per_min"]))
    idle = load(folder, "idle-nolink.json") or {}
    v = idle.get("median_wakeups_per_min")
    rows.append(("wake-ups of the idle program, no link open, per minute",
                 "n/a" if v is None else "%.1f" % v, ""))
    paint = load(folder, "paint.json")
    for name, where in (("fullRepaint/top/real_time", "640 × 480, at the top"),
                        ("fullRepaint/bottom/real_time", "640 × 480, scrolled to the end"),
                        ("fullRepaint/top_1280x1024/real_time", "1280 × 1024, at the top")):
        v, _, extra = gbench(paint, name)
        note = extra.get("error", "")
        if "textouts" in extra:
            note = "%.0f TextOut of %d slots" % (extra["textouts"], extra["slots"])
        rows.append(("full repaint of 120 jobs + 1,000 folders, " + where, ms(v, 3), note))
    for name, repaint, where in (("pageScroll/640x480/real_time", "fullRepaint/top/real_time",
                                  "640 × 480"),
                                 ("pageScroll/1280x1024/real_time",
                                  "fullRepaint/top_1280x1024/real_time", "1280 × 1024")):
        v, _, extra = gbench(paint, name)
        floor, _, _ = gbench(paint, repaint)
        ratio = v / floor if v is not None and floor else None
        rows.append(("a page scroll of 120 jobs + 1,000 folders, " + where, ms(v, 3),
                     extra.get("error") or "%s × the full repaint (target ≤ 2: %s)" % (
                         r3(ratio), verdict(ratio, 2.0))))
    fp = load(folder, "firstpaint.json") or {}
    good = [r for r in fp.get("runs", []) if "total_ms" in r]
    if good:
        mid = sorted(good, key=lambda r: r["total_ms"])[len(good) // 2]
        rows.append(("start to first paint, in-process, offscreen (phases)", ms(mid["total_ms"]),
                     "exec→main %.1f, platform %.1f, set-up %.1f, paint %.1f ms" % (
                         mid["exec_to_main_ms"], mid["main_to_platform_ms"],
                         mid["platform_to_window_ms"], mid["window_to_painted_ms"])))
    v = (quiet or {}).get("peak_rss_mib")
    rows.append(("peak memory (RSS) serving a plotter", "n/a" if v is None else "%.1f MiB" % v,
                 "VmHWM after the exchanges"))
    instr = load(folder, "instructions.json") or {}
    for key, label in (("rebuild_folders1000", "one rebuild, 1,000 sub-folders"),
                       ("rebuild_files20000", "one rebuild, 20,000 other files"),
                       ("repaint", "one repaint, 640 × 480")):
        if instr.get(key) is not None:
            rows.append(("instructions of " + label, "%.1f M" % (instr[key] / 1e6), "callgrind"))
    print("### Other figures (medians, no floor)")
    print()
    table(("Figure", "measured", "notes"), rows)


if __name__ == "__main__":
    main()
