#!/usr/bin/env python3
"""The benchmark's ideal: that every fault of the program's steps shows
against the program's own grid, and which step it lets read a block that
ends next to a step."""

import os
import random
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
import measure  # noqa: E402

T = measure.TICK_NS
US = 1_000


def synthetic_noops(step_late_us, phases_us, grid=7 * T + 37 * US, missed=()):
    """Noops against a program whose step k runs at its grid point plus
    step_late_us(k) (a point in `missed` has no step); each command's last
    byte comes phases_us[i] after a grid point, one point per exchange. The
    reply is written by the first step after it, and leaves the wire 5 frames
    later. Returns the exchanges and, for each, how late its step was."""
    frames = 5 * measure.FRAME_NS
    exchanges, late = [], []
    for i, phase in enumerate(phases_us):
        last_in = grid + 2 * i * T + phase * US
        k = 2 * i + 1
        while k in missed:
            k += 1
        step = grid + k * T + step_late_us(k) * US
        exchanges.append({"kind": "noop", "blocks": [
            {"from": "plotter", "first": last_in - frames, "last": last_in, "bytes": 5},
            {"from": "pc", "written": step, "last": step + frames, "bytes": 5}]})
        late.append(step - (grid + (2 * i + 1) * T))
    return exchanges, late, grid


class SyntheticFaults(unittest.TestCase):
    """Whatever the program's steps do, the figures show it: the grid is the
    program's own timer, which none of these moves."""

    def test_every_fault_of_the_steps_shows_in_full(self):
        rng = random.Random(5)
        phases = [rng.randrange(1_000, 99_000) for _ in range(40)]
        jitter = [rng.randrange(0, 3_000) for _ in range(100)]
        cases = [
            # name, lateness of step k in µs, grid points without a step
            ("on time", lambda k: 0, ()),
            ("every step takes 0.8 ms", lambda k: 800, ()),
            ("every step takes 1.3 ms", lambda k: 1_300, ()),
            ("wake-ups late by 0-3 ms", lambda k: jitter[k], ()),
            ("one missed tick", lambda k: 60, (21,)),
        ]
        for name, step_late, missed in cases:
            with self.subTest(name):
                exchanges, late, grid = synthetic_noops(step_late, phases, missed=missed)
                got = measure.scored(exchanges, [grid])
                # The first exchange only sets the pace.
                self.assertEqual(len(got), len(phases) - 1)
                for e, expected in zip(got, late[1:]):
                    self.assertAlmostEqual(e["measured_ms"] - e["ideal_ms"], expected / 1e6,
                                           places=6)
                if missed:
                    self.assertAlmostEqual(max(e["measured_ms"] - e["ideal_ms"] for e in got),
                                           100.06, places=6)


class Grids(unittest.TestCase):
    def test_the_grid_comes_from_the_trace_and_the_latest_one_holds(self):
        with tempfile.TemporaryDirectory() as scratch:
            trace = os.path.join(scratch, "trace")
            with open(trace, "w") as f:
                f.write("2026-12-22T04:15:03.020+0000 steps every 100 ms from 5000 ns\n"
                        "2026-12-22T04:15:03.120+0000 plotter->PC LinkState=5 5: 03 00 00 00 00\n"
                        "2026-12-22T04:15:09.020+0000 steps every 100 ms from 9000 ns\n")
            grids = measure.read_grids(trace)
            self.assertEqual(grids, [5000, 9000])
            cases = [(4999, None), (5000, 5000), (8999, 5000), (9000, 9000), (10 ** 12, 9000)]
            for t, expected in cases:
                self.assertEqual(measure.grid_at(grids, t), expected, t)
            with open(trace, "w") as f:
                f.write("2026-12-22T04:15:03.020+0000 steps every 50 ms from 5000 ns\n")
            with self.assertRaises(ValueError):
                measure.read_grids(trace)


def noop(last_in, reply_written):
    """A noop's two blocks: the command's last byte in, the reply read by the relay."""
    return [{"from": "plotter", "last": last_in, "bytes": 5},
            {"from": "pc", "written": reply_written, "last": reply_written + 5 * measure.FRAME_NS,
             "bytes": 5}]


class Band(unittest.TestCase):
    def test_a_block_next_to_a_step_is_read_at_the_step_the_program_took(self):
        anchor = 10 * T
        frames = 5 * measure.FRAME_NS
        cases = [
            # name, command in (µs after a step), reply written (µs after that step),
            # the ideal's step (ticks after it), whether the band decided
            ("well before a step, read at it", -30_000, 80, 0, False),
            ("just before a step, read at it", -100, 80, 0, False),
            ("just before a step, read a step later", -100, T // US + 80, 1, True),
            ("just after a step that caught it", 200, 300, 0, True),
            # The step woke 3 ms late and found the command in: its lateness
            # shows in the reply, it does not beat the ideal by a tick.
            ("after a late step that caught it", 2_000, 3_000, 0, True),
            ("just after a step, read at the next", 200, T // US + 80, 1, False),
            # A step missed outside the band still counts against the program.
            ("a step missed outside the band", -2_000, T // US + 80, 0, False),
            ("a step missed well before", -30_000, T // US + 80, 0, False),
        ]
        for name, in_us, written_us, step, banded in cases:
            with self.subTest(name):
                tick = anchor + 5 * T
                end, by_band = measure.ideal_end(
                    "noop", noop(tick + in_us * US, tick + written_us * US), anchor)
                self.assertEqual(end, tick + step * T + frames)
                self.assertEqual(by_band, banded)


class MachineStalls(unittest.TestCase):
    def test_an_exchange_is_judged_less_the_stall_it_met_and_a_save_less_the_disks(self):
        ms = 1_000_000
        wake = [(50 * ms, 3 * ms)]   # the bare loop woke 3 ms late at 50 ms
        disk = [(300 * ms, 125 * ms)]  # the disk's floor took 125 ms for a store at 300 ms
        cases = [
            # name, kind, start and end (ms), measured and ideal (ms), the floor's
            # share (ms), the ratio judged
            ("a noop beside a late wake-up", "noop", 40, 60, 23, 20, 3, 1.0),
            ("a noop beside the disk's stall only", "noop", 320, 340, 21, 20, 0, 1.05),
            ("a save that met the disk's stall", "save", 200, 800, 625, 525, 125, 1.0),
            ("a save a tick late with no stall beside it", "save", 900, 1500, 700, 600, 0,
             700 / 600),
        ]
        for name, kind, start, end, measured, ideal, floor, judged in cases:
            with self.subTest(name):
                e = {"kind": kind, "start_ns": start * ms, "end_ns": end * ms,
                     "measured_ms": measured, "ideal_ms": ideal, "ratio": measured / ideal}
                measure.machine_stalls([e], wake, disk)
                self.assertAlmostEqual(max(e["bare_late_ms"], e.get("disk_ms", 0)), floor)
                self.assertAlmostEqual(e["ratio_less_bare"], judged)


if __name__ == "__main__":
    unittest.main()
