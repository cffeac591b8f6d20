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
  echo        gives the message back as a device with local echo does: in
              pieces of 41 bytes, then CR LF; then whole, followed
              by OK and CR LF
  disconnect  answers, goes away for --gone seconds, comes back, answers
  bound       answers, then a line that reaches the tool's bound of 1 MiB
              just after the first two bytes of --answer, read by itself,
              then the rest of --answer and " tail"
  flood       answers, then sends --flood-bytes of numbered lines and "end"
              as fast as the reader takes them; without --expect it sends
              them at once, to any reader (for the benchmarks); lines end
              with --flood-line-end
  none        expects nothing; reports whatever arrives
"""

import argparse
import os
import signal
import sys
import time

from simulated_adapter import SimulatedAdapter

LONG_LINE = b"x" * 25000


def report(event):
    sys.stdout.write(event + "\n")
    sys.stdout.flush()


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
        try:
            data = term.read(timeout=0.5)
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

    expected = open(args.expect, "rb").read() if args.expect else b""
    answer = args.answer.encode() + b"\r\n"
    term = SimulatedAdapter(args.link)

    def stop(*_):
        try:
            term.close()
        except OSError:
            pass
        os._exit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)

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
        term.send_to_queue(b"stale bytes\r\n")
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
        if term.pull_out(hang_up=True):
            report("hung-up")
        report("gone")
        time.sleep(args.gone)
        term.plug_in()
        # Waiting in the input queue until the tool opens the port again.
        term.send(b"after\n")
        report("back")
    elif args.script == "bound":
        term.deliver(b"OK\r\n")
        term.deliver(b"x" * ((1 << 20) - 2) + answer[:2])
        term.deliver(answer[2:-2] + b" tail\r\n")
    elif args.script == "flood":
        term.deliver(answer)
        flood(term, stream)
    elif args.script == "echo":
        for at in range(0, len(expected), 41):
            term.deliver(expected[at:at + 41])
        term.deliver(b"\r\n")
        term.deliver(expected + answer)
    elif args.script != "silent":
        report("unknown script " + args.script)
    report("done")
    report_extras(term)


if __name__ == "__main__":
    main()
