#!/usr/bin/env python3
"""The benchmark's ideal: where it places the program's grid, and which step
it lets read a block that ends next to a step."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
import measure  # noqa: E402

T = measure.TICK_NS
US = 1_000


def reads(lateness_us, start=0, grid=0):
    """The reads of blocks written by steps on a grid, each late by the given µs."""
    return [grid + (start + k) * T + late * US for k, late in enumerate(lateness_us)]


class GridAnchor(unittest.TestCase):
    def test_the_grid_is_the_earliest_read_of_its_steps(self):
        cases = [
            # name, reads, where the grid is expected (modulo the tick, in µs)
            ("reads late by a little", reads([80, 60, 120, 70, 90]), 60),
            ("the latest read held up by a stall", reads([60, 70, 80, 65, 3000]), 60),
            ("a grid just before the tick's wrap", reads([70, 40, 90], grid=T - 50 * US), -10),
            ("a new grid: the latest three reads 40 ms on",
             reads([50] * 10) + reads([30, 60, 45], start=10, grid=40_000 * US), 40_030),
            ("one read off is no new grid yet", reads([50] * 10) + reads([30], start=10,
                                                                       grid=40_000 * US), 50),
        ]
        for name, writes, expected_us in cases:
            with self.subTest(name):
                got = (measure.grid_anchor(writes) + T // 2) % T - T // 2
                self.assertEqual(got, expected_us * US)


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


if __name__ == "__main__":
    unittest.main()
