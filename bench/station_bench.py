#!/usr/bin/env python3
"""Figures for the provisioning station on Linux (not a test: nothing here
fails). The test bed runs the real station against the fixture sysfs tree of
the end-to-end tests, with devices played on pseudo-terminals as
tests/station_test.py plays them.

  devices  --devices simulated devices plugged into one socket one after
           another, each answering its message at once and unplugged
           0.1 s after its result: the station's resident
           memory over the run (after the first device, after the tenth,
           after the last, and its peak; a station that keeps something of
           every device grows between the tenth and the last), its processor
           time, and the time per device from its plug to its result line.
  lot      the same with each device a unit of a lot of as many (--values):
           its row claimed, with its journal entry on the disk, before its
           message; compare its plug to message with the first run's.
  slow     the same with the station's standard output a pipe that is
           read one line every 100 ms, as a terminal that someone scrolls
           back in, or a slow log shipper: every device must still get its
           record at the pace of the first run, though its result line and
           relayed lines wait (or, for relayed lines, give way).
  idle     processor time and wake-ups of the station over 10 s with no
           adapter plugged in.
  board    the station with its standard output a terminal (a pseudo-
           terminal that this reads), so that it draws its board: the
           redraws a second and the bytes while a device floods for 5 s,
           and what waiting with no adapter costs it with the board up.

  Both device runs give the time from each plug to the device's record in
  the results file; "devices" also to its result line.

  bench/station_bench.py [--testbed build/linux/tests/provision_testbed]
                         [--devices 100] [devices] [slow] [lot] [idle] [board]
"""

import argparse
import json
import os
import signal
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
import e2e_test as e2e  # noqa: E402  (the fixture tree and the process driver)
import station_test as st  # noqa: E402  (the station's devices and its output)
from link_bench import Sampler, cpu_seconds, status_value  # noqa: E402  (the process's figures)

# Each device stays plugged in this long after its result, and the next one
# comes half of it after the station has seen it go: no hand swaps adapters
# faster, nor does a real adapter enumerate faster. (The station tells a
# node made anew from the one before it by its age, to within 50 ms.)
HOLD = 0.1


def wake_ups(pid):
    """Voluntary context switches of every thread: each is a wait that ended."""
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/status" % (pid, task)) as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches:"):
                        total += int(line.split()[1])
        except OSError:  # a thread that ended meanwhile
            pass
    return total


def messages_in(data):
    """How many whole JSON messages `data` holds, one after another: a unit
    of a lot gets a message of its own, so none is known beforehand."""
    decoder, count, at = json.JSONDecoder(), 0, 0
    text = data.decode(errors="replace")
    while at < len(text):
        try:
            _, at = decoder.raw_decode(text, at)
        except ValueError:
            break
        count += 1
    return count


class Device(st.Device):
    """A device that answers as soon as the whole message is in, so that the
    time per device is the station's and not the device's; `at` is when the
    message was in."""

    def run(self):
        got = b""
        self.at = None
        while not self.gone.is_set():
            try:
                got += self.adapter.read(timeout=0.01)
            except (OSError, TypeError):  # pulled out meanwhile
                return
            self.messages = messages_in(got)
            if self.messages and self.at is None:
                self.at = time.monotonic()
                self.adapter.send(self.answer)


def start_station(fx, stdout=None, args=()):
    station = st.Station(e2e.TESTBED + ["--sys", fx.sys, "--dev", fx.dev, "--lock-dir", fx.locks,
                                        "--station", "--answer-within", "5"] + list(args), cwd=fx.root, stdout=stdout)
    if not e2e.wait_until(station.cond, lambda: b"Waiting for an adapter" in station.err):
        sys.exit("the station did not start:\n" + station.log_messages())
    return station


def records_in(path):
    """The records in the results file: its lines but the header."""
    try:
        with open(path, "rb") as f:
            return max(0, f.read().count(b"\n") - 1)
    except OSError:
        return 0


def wait_record(path, count, timeout=20):
    deadline = time.monotonic() + timeout
    while records_in(path) < count:
        if time.monotonic() > deadline:
            return False
        time.sleep(0.0005)
    return True


def slow_reader(fd, lines):
    """Reads one line every 100 ms, until the pipe closes."""
    with os.fdopen(fd, "rb", buffering=0) as pipe:
        pending = b""
        while True:
            while b"\n" not in pending:
                chunk = pipe.read(1)
                if not chunk:
                    return
                pending += chunk
            _, _, pending = pending.partition(b"\n")
            lines[0] += 1
            time.sleep(0.1)


def devices(testbed, count, slow=False, lot=False):
    fx = e2e.Fixture()
    try:
        with open(os.path.join(fx.root, "config.toml"), "w") as f:
            f.write(st.CONFIG)
        args = []
        if lot:
            with open(os.path.join(fx.root, "lot.csv"), "w") as f:
                f.write("unit,authorization.oauth_password.client_id,authorization.oauth_password.client_secret\n")
                for i in range(count):
                    f.write("K-%05d,kiosk-%05d,secret-%05d-%08x\n" % (i, i, i, i * 2654435761 % (1 << 32)))
            args = ["--values", "lot.csv"]
        message = subprocess.run([testbed, "--print-message"], cwd=fx.root, check=True,
                                 stdout=subprocess.PIPE).stdout
        results = os.path.join(fx.root, "provision-results.csv")
        read = [0]
        if slow:
            out_read, out_write = os.pipe()
            reader = threading.Thread(target=slow_reader, args=(out_read, read), daemon=True)
            reader.start()
            station = start_station(fx, stdout=out_write, args=args)
            os.close(out_write)
        else:
            station = start_station(fx, args=args)
        pid = station.proc.pid
        sampler = Sampler(pid)
        sampler.start()
        cpu0 = cpu_seconds(pid)
        per_device, to_record, to_message, rss_after, wrong = [], [], [], [], 0
        unplugged = "Port %s unplugged" % fx.node("ttyUSB0")
        started = time.monotonic()
        for i in range(count):
            t0 = time.monotonic()
            d = Device(fx, message, "ttyUSB0", "1-1", answer=b"OK %d\r\n" % i)
            if not wait_record(results, i + 1):
                sys.exit("device %d got no record:\n%s" % (i + 1, station.log_messages()[-2000:]))
            to_record.append(time.monotonic() - t0)
            if d.at is not None:
                to_message.append(d.at - t0)
            if not slow:
                if not station.wait_results(i + 1):
                    sys.exit("device %d got no result:\n%s" % (i + 1, station.log_messages()[-2000:]))
                per_device.append(time.monotonic() - t0)
            rss_after.append(status_value(pid, "VmRSS"))
            time.sleep(HOLD)
            d.unplug()
            if d.messages != 1 or (not slow and ": ok after " not in station.results()[-1]):
                wrong += 1
            if not e2e.wait_until(station.cond, lambda: station.log_messages().count(unplugged) > i):
                sys.exit("the station did not see device %d go" % (i + 1))
            time.sleep(HOLD / 2)
        elapsed = time.monotonic() - started
        cpu = cpu_seconds(pid) - cpu0
        sampler.stop.set()
        sampler.join()
        station.proc.send_signal(signal.SIGINT)
        stop_started = time.monotonic()
        status = station.finished()
        stop_took = time.monotonic() - stop_started
        summary = station.lines()[-1] if station.lines() else "(standard output not read)"

        print("%d devices one after another, each answering%s%s" % (
            count, ", standard output read one line every 100 ms" if slow else "",
            ", each a unit of a lot" if lot else ""))
        for what, times in (("message", to_message), ("record", to_record), ("result line", per_device)):
            if not times:
                continue
            ms = [t * 1000 for t in times]
            print("  plug to %s: median %.1f ms, min %.1f ms, max %.1f ms; %d over 1 s" % (
                what, statistics.median(ms), min(ms), max(ms), sum(t > 1000 for t in ms)))
        if slow:
            print("  records written: %d of %d; lines read meanwhile: %d" % (records_in(results), count, read[0]))
        print("  whole run %.1f s (%.1f ms a device, with %.2f s of holding and swapping)" % (
            elapsed, elapsed * 1000 / count, HOLD * 1.5))
        print("  station CPU %.3f s (%.2f ms a device)" % (cpu, cpu * 1000 / count))
        tenth = rss_after[min(9, count - 1)]
        print("  station RSS: after device 1 %d KiB, after device %d %d KiB, after device %d %d KiB, "
              "peak %d KiB" % (rss_after[0], min(10, count), tenth, count, rss_after[-1],
                               max(sampler.rss or rss_after)))
        if count > 10:
            print("  growth from device 10 to device %d: %+.2f KiB a device" % (
                count, (rss_after[-1] - tenth) / (count - 10)))
        print("  devices not given the message once, or not ok: %d" % wrong)
        print("  stopped with status %s in %.2f s: %s" % (status, stop_took, summary))
    finally:
        fx.remove()


def idle(testbed, seconds=10):
    fx = e2e.Fixture()
    try:
        station = start_station(fx)
        pid = station.proc.pid
        time.sleep(0.5)
        cpu0, wakes0 = cpu_seconds(pid), wake_ups(pid)
        time.sleep(seconds)
        cpu, wakes = cpu_seconds(pid) - cpu0, wake_ups(pid) - wakes0
        station.stop()
        print("waiting, %d s with no adapter: CPU %.3f s, %d wake-ups" % (seconds, cpu, wakes))
    finally:
        fx.remove()


class Terminal(threading.Thread):
    """A pseudo-terminal of 100 by 30 that the station writes to; it counts
    the board's redraws (each begins by saving the cursor) and the bytes."""

    def __init__(self):
        super().__init__(daemon=True)
        import fcntl
        import pty
        import struct
        import termios
        self.master, self.slave = pty.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", 30, 100, 0, 0))
        self.redraws, self.bytes = 0, 0
        self.start()

    def run(self):
        while True:
            try:
                data = os.read(self.master, 65536)
            except OSError:
                return
            if not data:
                return
            self.redraws += data.count(b"\x1b7")
            self.bytes += len(data)


class FloodDevice(Device):
    """A device that answers, then sends lines as fast as they are taken."""

    def run(self):
        got = b""
        self.at = None
        while not self.gone.is_set():
            try:
                got += self.adapter.read(timeout=0.01)
            except (OSError, TypeError):
                return
            if messages_in(got):
                break
        line = b"flood line, flood line, flood line, flood line\r\n" * 200
        self.adapter.send(b"OK\r\n")
        while not self.gone.is_set():
            try:
                self.adapter.send(line)
            except (OSError, TypeError):
                return


def board(testbed):
    fx = e2e.Fixture()
    try:
        with open(os.path.join(fx.root, "config.toml"), "w") as f:
            f.write(st.CONFIG)
        message = subprocess.run([testbed, "--print-message"], cwd=fx.root, check=True,
                                 stdout=subprocess.PIPE).stdout
        screen = Terminal()
        env = dict(os.environ, TERM="xterm-256color")
        proc = subprocess.Popen([testbed, "--sys", fx.sys, "--dev", fx.dev, "--lock-dir", fx.locks,
                                 "--station", "--answer-within", "5"], cwd=fx.root, stdin=subprocess.DEVNULL,
                                stdout=screen.slave, stderr=subprocess.DEVNULL, env=env)
        time.sleep(1.5)
        pid = proc.pid
        cpu0, wakes0, redraws0 = cpu_seconds(pid), wake_ups(pid), screen.redraws
        time.sleep(10)
        print("board up, waiting 10 s with no adapter: CPU %.3f s, %d wake-ups, %d redraws" % (
            cpu_seconds(pid) - cpu0, wake_ups(pid) - wakes0, screen.redraws - redraws0))
        d = FloodDevice(fx, message, "ttyUSB0", "1-1")
        time.sleep(1)
        redraws0, bytes0, cpu0, t0 = screen.redraws, screen.bytes, cpu_seconds(pid), time.monotonic()
        time.sleep(5)
        seconds = time.monotonic() - t0
        print("a device flooding for %.1f s: %.1f redraws a second, %.1f MB to the terminal, station CPU %.2f s" % (
            seconds, (screen.redraws - redraws0) / seconds, (screen.bytes - bytes0) / 1e6, cpu_seconds(pid) - cpu0))
        d.gone.set()
        proc.send_signal(signal.SIGINT)
        proc.wait(15)
    finally:
        fx.remove()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--testbed", default=os.path.join(HERE, "..", "build", "linux", "tests", "provision_testbed"))
    ap.add_argument("--devices", type=int, default=100)
    ap.add_argument("which", nargs="*", default=["devices", "slow", "lot", "idle", "board"])
    args = ap.parse_args()
    e2e.TESTBED = [os.path.abspath(args.testbed)]
    if "devices" in args.which:
        devices(e2e.TESTBED[0], args.devices)
    if "slow" in args.which:
        devices(e2e.TESTBED[0], args.devices, slow=True)
    if "lot" in args.which:
        devices(e2e.TESTBED[0], args.devices, lot=True)
    if "idle" in args.which:
        idle(e2e.TESTBED[0])
    if "board" in args.which:
        board(e2e.TESTBED[0])


if __name__ == "__main__":
    main()
