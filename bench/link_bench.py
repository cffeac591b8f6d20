#!/usr/bin/env python3
"""Figures for the device link on Linux (not a test: nothing here fails).

  relay    the device sends --bytes of lines over a pseudo-terminal as fast as
           it can; the program relays them to a pipe. The same stream is read
           by `cat` in the same run, for a ratio. Reports throughput, CPU
           time, resident memory over the run, and checks that no byte was
           lost or reordered (line ends compared after the reader's trimming).
  idle     CPU time and wake-ups of the program over 10 s of waiting for the
           adapter (none listed), then over 10 s of silence after the message.
  startup  time from starting the program to the whole message on the wire,
           with a fixture listing.

  bench/link_bench.py [--testbed build/linux/tests/provision_testbed]
                      [--bytes 100000000] [relay] [idle] [startup]
"""

import argparse
import hashlib
import os
import re
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
import e2e_test as e2e  # noqa: E402  (fixture tree and simulator driver)

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def status_value(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def normalized_digest(data):
    """Content with every CR dropped and empty lines removed: what is left
    once the reader's line-end trimming is taken out of the comparison."""
    text = re.sub(rb"\n+", b"\n", data.replace(b"\r", b""))
    return hashlib.sha256(text.strip(b"\n")).hexdigest()


class Sampler(threading.Thread):
    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid = pid
        self.rss = []
        self.stop = threading.Event()

    def run(self):
        while not self.stop.is_set():
            try:
                self.rss.append(status_value(self.pid, "VmRSS"))
            except OSError:
                return
            time.sleep(0.05)


def drain_until(stream, marker, first=None):
    """Reads a pipe into memory until it ends with `marker`; returns the
    bytes and the time at which `first` (if given) and the marker were seen."""
    buf = bytearray()
    fd = stream.fileno()
    t_first = None
    while True:
        chunk = os.read(fd, 1 << 20)
        if not chunk:
            break
        buf += chunk
        if first is not None and t_first is None and first in buf:
            t_first = time.monotonic()
        if buf.endswith(marker):
            break
    return bytes(buf), t_first, time.monotonic()


def relay(testbed, total):
    fx = e2e.Fixture()
    try:
        reference = normalized_digest(flood_stream_for(total))

        # cat on the same kind of terminal, fed the same stream.
        sim = e2e.Simulator(fx.node("ttyCAT"), "flood", extra=["--flood-bytes", str(total)])
        t0 = time.monotonic()
        cat = subprocess.Popen(["cat", fx.node("ttyCAT")], stdout=subprocess.PIPE)
        out, _, t1 = drain_until(cat.stdout, b"end\n")
        cat_cpu = cpu_seconds(cat.pid)
        cat.terminate()
        cat.wait()
        sim.stop()
        cat_rate = total / (t1 - t0) / 1e6
        cat_ok = normalized_digest(out[:-4]) == reference

        # The program.
        message = subprocess.run([testbed, "--print-message"], cwd=fx.root, check=True,
                                 stdout=subprocess.PIPE).stdout
        with open(os.path.join(fx.root, "message.json"), "wb") as f:
            f.write(message)
        fx.usb_adapter("ttyUSB0", "1-1")
        sim = e2e.Simulator(fx.node("ttyUSB0"), "flood", expect=os.path.join(fx.root, "message.json"),
                            extra=["--flood-bytes", str(total)])
        tool = subprocess.Popen([testbed, "--sys", fx.sys, "--dev", fx.dev], cwd=fx.root,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        sampler = Sampler(tool.pid)
        sampler.start()
        out, t0, t1 = drain_until(tool.stdout, b"end\n", first=b"OK\n")
        tool_cpu = cpu_seconds(tool.pid)
        sampler.stop.set()
        sampler.join()
        tool.terminate()
        tool.wait()
        sim.stop()
        body = out[out.index(b"OK\n") + 3:-4]
        tool_rate = total / (t1 - t0) / 1e6
        tool_ok = normalized_digest(body) == reference
        rss = sampler.rss[2:] or sampler.rss

        print("relay of %.0f MB of lines over a pseudo-terminal" % (total / 1e6))
        print("  cat:      %7.1f MB/s  CPU %.2f s  content %s" % (cat_rate, cat_cpu, "intact" if cat_ok else "DIFFERS"))
        print("  program:  %7.1f MB/s  CPU %.2f s  content %s" % (tool_rate, tool_cpu,
                                                                  "intact" if tool_ok else "DIFFERS"))
        print("  ratio program/cat: %.2f" % (tool_rate / cat_rate))
        print("  program RSS over the run: min %d KiB, max %d KiB (%d samples)" % (min(rss), max(rss), len(rss)))
    finally:
        fx.remove()


def flood_stream_for(total):
    sys.path.insert(0, os.path.join(HERE, "..", "tests"))
    import device_sim
    return device_sim.flood_stream(total)


def fixture_with_device(testbed, script):
    fx = e2e.Fixture()
    message = subprocess.run([testbed, "--print-message"], cwd=fx.root, check=True,
                             stdout=subprocess.PIPE).stdout
    expect = os.path.join(fx.root, "message.json")
    with open(expect, "wb") as f:
        f.write(message)
    fx.usb_adapter("ttyUSB0", "1-1")
    sim = e2e.Simulator(fx.node("ttyUSB0"), script, expect=expect)
    return fx, sim


def usage_over(pid, seconds):
    cpu0, wake0 = cpu_seconds(pid), status_value(pid, "voluntary_ctxt_switches")
    time.sleep(seconds)
    return cpu_seconds(pid) - cpu0, status_value(pid, "voluntary_ctxt_switches") - wake0


def idle(testbed):
    fx = e2e.Fixture()
    try:
        tool = subprocess.Popen([testbed, "--sys", fx.sys, "--dev", fx.dev], cwd=fx.root,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)
        cpu, wakes = usage_over(tool.pid, 10)
        tool.terminate()
        tool.wait()
        print("waiting, 10 s with no adapter: CPU %.3f s, %d wake-ups" % (cpu, wakes))
    finally:
        fx.remove()

    fx, sim = fixture_with_device(testbed, "silent")
    try:
        tool = subprocess.Popen([testbed, "--sys", fx.sys, "--dev", fx.dev], cwd=fx.root,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        sim.wait_event("message ok")
        time.sleep(0.2)
        cpu, wakes = usage_over(tool.pid, 10)
        tool.terminate()
        tool.wait()
        print("idle, 10 s of silence after the message: CPU %.3f s, %d wake-ups" % (cpu, wakes))
    finally:
        sim.stop()
        fx.remove()


def startup(testbed, runs=20):
    times = []
    for _ in range(runs):
        fx, sim = fixture_with_device(testbed, "answer")
        try:
            t0 = time.monotonic()
            tool = subprocess.Popen([testbed, "--sys", fx.sys, "--dev", fx.dev], cwd=fx.root,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            sim.wait_event("message ok")
            at = [e for e in sim.events() if e.startswith("message-at ")]
            times.append((float(at[0].split()[1]) - t0) * 1000)
            tool.terminate()
            tool.wait()
        finally:
            sim.stop()
            fx.remove()
    print("start to whole message on the wire (%d runs): median %.1f ms, min %.1f ms, max %.1f ms"
          % (runs, statistics.median(times), min(times), max(times)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--testbed", default=os.path.join(HERE, "..", "build", "linux", "tests", "provision_testbed"))
    ap.add_argument("--bytes", type=int, default=100 * 1000 * 1000)
    ap.add_argument("which", nargs="*", default=["relay", "idle", "startup"])
    args = ap.parse_args()
    testbed = os.path.abspath(args.testbed)
    if "relay" in args.which:
        relay(testbed, args.bytes)
    if "idle" in args.which:
        idle(testbed)
    if "startup" in args.which:
        startup(testbed)


if __name__ == "__main__":
    main()
