#!/usr/bin/env python3
"""Plays the device on a pseudo-terminal for the end-to-end tests.

The device is reached through a symbolic link (--link) to the terminal, so a
device that goes away and comes back keeps its name, as a USB adapter's node
does. The simulator reports on standard output, one event a line:

  ready             the link is in place; the tool may start
  message-at T      the expected message arrived at T (monotonic clock)
  message ok        the expected message arrived
  message bad HEX   something else arrived
  hung-up           the terminal was hung up as a pulled-out adapter's is
                    (needs root; without it the tool sees the pseudo-terminal's
                    own EIO instead of end of file)
  gone / back       the device left / is back under the same name
  extra HEX         bytes that came after the message
  done              the script has sent everything

Scripts (--script):
  answer      answers the message with one line
  answers     every way of cutting lines: several lines in one write, a line
              in fragments, CR and LF in separate writes, a line longer than
              the tool's read buffer, and bytes sent before the tool clears
              its input
  silent      reads the message and never answers
  disconnect  answers, goes away for --gone seconds, comes back, answers
  flood       answers, then sends --flood-bytes of numbered lines and "end"
              as fast as the reader takes them; without --expect it sends
              them at once, to any reader (for the benchmarks); lines end
              with --flood-line-end
  none        expects nothing; reports whatever arrives
"""

import argparse
import fcntl
import os
import select
import signal
import sys
import termios
import time
import tty

LONG_LINE = b"x" * 25000


def report(event):
    sys.stdout.write(event + "\n")
    sys.stdout.flush()


class Terminal:
    """A pseudo-terminal whose slave end the simulator also keeps open, so
    that the terminal lives on between the tool's opens and the simulator
    can see how much input the tool has yet to read."""

    def __init__(self, link):
        self.link = link
        self.master, self.slave = os.openpty()
        # Raw from the start: nothing sent before the tool opens the port
        # is echoed or translated.
        tty.setraw(self.slave)
        name = os.ttyname(self.slave)
        tmp = link + ".new"
        if os.path.lexists(tmp):
            os.unlink(tmp)
        os.symlink(name, tmp)
        os.replace(tmp, link)

    def pending(self):
        """Bytes waiting in the tool's input queue."""
        buf = fcntl.ioctl(self.slave, termios.FIONREAD, b"\0\0\0\0")
        return int.from_bytes(buf, sys.byteorder)

    def send(self, data):
        view = memoryview(data)
        while view:
            select.select([], [self.master], [])
            n = os.write(self.master, view)
            view = view[n:]

    def arrived(self, timeout=2.0):
        """Waits until sent bytes have reached the tool's input queue."""
        return bool(select.select([self.slave], [], [], timeout)[0])

    def deliver(self, data):
        """Sends and waits until the tool has read it all, so that the next
        piece comes in a read of its own. A large piece reaches the input
        queue in parts, so the queue must stay empty for a while."""
        self.send(data)
        self.arrived(0.2)
        deadline = time.monotonic() + 20
        empty_since = None
        while time.monotonic() < deadline:
            if self.pending() > 0:
                empty_since = None
            elif empty_since is None:
                empty_since = time.monotonic()
            elif time.monotonic() - empty_since >= 0.02:
                return
            time.sleep(0.002)

    def receive(self, count, timeout):
        data = b""
        deadline = time.monotonic() + timeout
        while len(data) < count:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.master], [], [], left)[0]:
                break
            data += os.read(self.master, count - len(data))
        return data

    def hang_up(self):
        """Hangs the terminal up as the kernel hangs up a USB adapter's when
        it is pulled out: every holder's read gives end of file, poll says
        POLLHUP and writes fail with EIO. Takes root; False without."""
        try:
            fcntl.ioctl(self.slave, getattr(termios, "TIOCVHANGUP", 0x5437))
            return True
        except OSError:
            return False

    def close(self):
        if os.path.lexists(self.link):
            os.unlink(self.link)
        os.close(self.master)
        os.close(self.slave)


def await_message(term, expected):
    got = term.receive(len(expected), timeout=60)
    if got == expected:
        # On the system-wide monotonic clock, for the benchmarks.
        report("message-at %.6f" % time.monotonic())
        report("message ok")
        return True
    report("message bad " + got.hex())
    return False


def report_extras(term):
    while True:
        ready = select.select([term.master], [], [], 0.5)[0]
        if ready:
            try:
                data = os.read(term.master, 65536)
            except OSError:
                return
            if data:
                report("extra " + data.hex())


def flood_stream(total, line_end=b"\r\n"):
    """Numbered lines of about `total` bytes, made before the clock runs."""
    lines = []
    size = 0
    i = 0
    while size < total:
        line = b"%012d the quick brown fox jumps over the lazy dog" % i + line_end
        lines.append(line)
        size += len(line)
        i += 1
    return b"".join(lines)


def flood(term, stream):
    """Writes the stream in large pieces as fast as the terminal takes them."""
    view = memoryview(stream)
    for at in range(0, len(view), 65536):
        term.send(view[at:at + 65536])
    term.send(b"end\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--link", required=True)
    ap.add_argument("--expect", help="file holding the expected message")
    ap.add_argument("--script", required=True)
    ap.add_argument("--gone", type=float, default=1.0)
    ap.add_argument("--answer", default="OK")
    ap.add_argument("--flood-bytes", type=int, default=100 * 1000 * 1000)
    ap.add_argument("--flood-line-end", choices=["crlf", "lf"], default="crlf")
    args = ap.parse_args()

    state = {"term": None}

    def stop(*_):
        if state["term"]:
            try:
                state["term"].close()
            except OSError:
                pass
        os._exit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)

    expected = open(args.expect, "rb").read() if args.expect else b""
    answer = args.answer.encode() + b"\r\n"
    term = state["term"] = Terminal(args.link)

    line_end = b"\n" if args.flood_line_end == "lf" else b"\r\n"
    stream = flood_stream(args.flood_bytes, line_end) if args.script == "flood" else b""
    if args.script == "flood" and not expected:
        report("ready")
        flood(term, stream)
        report("done")
        report_extras(term)
        return
    if args.script == "answers":
        # Sent before the tool opens the port: its clearing must drop it.
        term.send(b"stale bytes\r\n")
        term.arrived(5.0)
    report("ready")

    if args.script == "none":
        report_extras(term)
        return
    if not await_message(term, expected):
        report_extras(term)
        return

    if args.script == "answer":
        term.deliver(answer)
    elif args.script == "answers":
        for piece in [answer, b"a\r\nb\r\n", b"fr", b"ag", b"ment\r\n", b"line\r", b"\n",
                      b"\r", b"\n", LONG_LINE + b"\n", b"\n", b"end\n"]:
            term.deliver(piece)
    elif args.script == "disconnect":
        term.deliver(answer)
        term.deliver(b"before\n")
        # The node first: a reopen between the hangup and the node's removal
        # finds no device on a real kernel either (ENODEV), where the
        # pseudo-terminal would answer EIO.
        os.unlink(term.link)
        if term.hang_up():
            report("hung-up")
        term.close()
        state["term"] = None
        report("gone")
        time.sleep(args.gone)
        term = state["term"] = Terminal(args.link)
        # Waiting in the input queue until the tool opens the port again.
        term.send(b"after\n")
        report("back")
    elif args.script == "flood":
        term.deliver(answer)
        flood(term, stream)
    elif args.script != "silent":
        report("unknown script " + args.script)
    report("done")
    report_extras(term)


if __name__ == "__main__":
    main()
