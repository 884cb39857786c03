#!/usr/bin/env python3
"""A serial line at a fixed baud rate between the program and the plotter
simulator, with a log of when every byte crossed it.

  line.py --pc PATH --plotter PATH --log FILE [--baud 9600] [--bits 11]

PATH given by --pc becomes a link to a new pseudo-terminal, the program's
port. Once the program has opened it, the relay opens the simulator's
pseudo-terminal (--plotter) and carries the bytes both ways:

- program to plotter: a byte the program writes leaves when the byte before
  it has left and takes bits/baud seconds on the wire; the relay hands it on
  at the end of its frame. However fast the program writes, the plotter sees
  the bytes at the line's rate; bytes already paced pass unchanged.
- plotter to program: passed on as they come (the simulator paces its own).

The log has one line per chunk, times in ns of CLOCK_MONOTONIC:
  P <read> <count> <end of the first byte's frame> <end of the last one's>
  D <passed on> <count>
The frame ends are the line's own times, not those of the relay's writes, so
that the relay's lateness stays out of the figures.
"""

import argparse
import os
import select
import signal
import sys
import termios
import time
import tty


def make_raw(fd):
    tty.setraw(fd, termios.TCSANOW)


def open_pty_link(path):
    master, slave = os.openpty()
    make_raw(slave)
    name = os.ttyname(slave)
    # Closed again so that the master shows POLLHUP until the program opens it.
    os.close(slave)
    os.set_blocking(master, False)
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass
    os.symlink(name, path)
    return master


def hung_up(fd):
    p = select.poll()
    p.register(fd, select.POLLIN)
    return any(ev & select.POLLHUP for _, ev in p.poll(0))


def read_some(fd):
    """What has arrived; None when nothing has yet, b"" when the other side is gone."""
    try:
        return os.read(fd, 65536)
    except BlockingIOError:
        return None
    except OSError:
        return b""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pc", required=True)
    ap.add_argument("--plotter", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--baud", type=int, default=9600)
    ap.add_argument("--bits", type=int, default=11)
    ap.add_argument("--open-timeout", type=float, default=30)
    args = ap.parse_args()

    frame_ns = 1_000_000_000 * args.bits // args.baud
    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(1))
    signal.signal(signal.SIGINT, lambda *_: stopping.append(1))

    pc = open_pty_link(args.pc)
    log = open(args.log, "w", buffering=1 << 16)
    end = time.monotonic() + args.open_timeout
    while hung_up(pc):
        if stopping or time.monotonic() > end:
            print("line: the program did not open its port", file=sys.stderr)
            return 3
        time.sleep(0.005)
    end = time.monotonic() + args.open_timeout
    while not os.path.exists(args.plotter):
        if stopping or time.monotonic() > end:
            print("line: no plotter at %s" % args.plotter, file=sys.stderr)
            return 3
        time.sleep(0.005)
    plotter = os.open(args.plotter, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    make_raw(plotter)

    out = bytearray()  # bytes for the plotter, not yet handed on
    due = []  # the end of each one's frame, in the same order
    line_free = 0  # when the last byte queued has left
    poller = select.poll()
    poller.register(pc, select.POLLIN)
    poller.register(plotter, select.POLLIN)
    while not stopping:
        now = time.monotonic_ns()
        if due:
            n = 0
            while n < len(due) and due[n] <= now:
                n += 1
            if n:
                written = os.write(plotter, out[:n])
                del out[:written]
                del due[:written]
        timeout = None if not due else max(0.0, (due[0] - time.monotonic_ns()) / 1e6)
        try:
            events = poller.poll(timeout)
        except InterruptedError:
            continue
        # The program's bytes were there when the poll saw them: the time the
        # relay then takes to read them is the relay's own, not the program's.
        # Bytes written within that time would still queue behind those on the
        # wire, a frame being longer than it.
        ready_ns = time.monotonic_ns()
        for fd, ev in events:
            if fd == pc and ev & select.POLLIN:
                data = read_some(pc)
                if not data:
                    continue
                read_ns = ready_ns
                start = max(read_ns, line_free)
                first = start + frame_ns
                line_free = start + frame_ns * len(data)
                out += data
                due.extend(range(first, line_free + 1, frame_ns))
                log.write("P %d %d %d %d\n" % (read_ns, len(data), first, line_free))
            elif fd == pc and ev & select.POLLHUP:
                time.sleep(0.001)  # the program closed its port for now
            elif fd == plotter and ev & select.POLLIN:
                data = read_some(plotter)
                if data is None:
                    continue
                if not data:
                    stopping.append(1)
                    break
                os.write(pc, data)
                log.write("D %d %d\n" % (time.monotonic_ns(), len(data)))
            elif fd == plotter and ev & (select.POLLHUP | select.POLLERR):
                stopping.append(1)
    log.close()
    try:
        os.unlink(args.pc)
    except OSError:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
