#!/usr/bin/env python3
"""End-to-end tests of provision-station on Linux: the test bed runs the real
station, port layer and listing against a fixture sysfs tree (the one of
e2e_test.py), and each device is played here on a pseudo-terminal, by a
thread of its own.

  station_test.py [--emulator PATH] --testbed PATH [unittest arguments]
  station_test.py --list          the cases, one a line
"""

import csv
import fcntl
import io
import os
import re
import select
import signal
import subprocess
import sys
import termios
import threading
import time
import tty
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import e2e_test as e2e  # noqa: E402  (the fixture tree and the process driver)
from simulated_adapter import SimulatedAdapter  # noqa: E402

WAIT = 20  # seconds; only reached when something is wrong
TALLY = re.compile(r"; \d+ ok, \d+ failed(, \d+ not recorded)?$")
HEADER = ["started", "ended", "port", "usb_location", "usb_serial", "result", "first_line", "seconds",
          "version", "unit", "lot_row", "attempt", "device_id"]

CONFIG = """\
server_url = "https://provisioning.example.test/api"

[wifi]
ssid = "Workshop"
password = "s3cr3t-pw"

[authorization.token]
token = "tok-98765"
"""
SECRETS = [b"s3cr3t-pw", b"tok-98765"]


class Device(threading.Thread):
    """A device behind a simulated adapter: it takes the message, counts
    every copy of it, and answers `answer` after `delay` seconds (nothing
    when `answer` is None; the message itself when it is "echo")."""

    def __init__(self, fx, message, name, location, answer=b"OK\r\n", delay=0.0, stalled=False, flood=None):
        """`stalled`: the port takes no output (flow control, as a device
        that holds XOFF does), from before the station opens it. `flood`: a
        line that the device sends over and over after its answer."""
        super().__init__(daemon=True)
        self.fx, self.message, self.name = fx, message, name
        self.answer, self.delay, self.flood = answer, delay, flood
        self.adapter = SimulatedAdapter(fx.node(name))
        if stalled:
            termios.tcflow(self.adapter.port_end, termios.TCOOFF)
        self.messages = 0
        self.gone = threading.Event()
        # Plugged into a socket used before, the adapter's device is there
        # already: only its terminal comes back, as the kernel makes it.
        self.tty_link = os.path.join(fx.sys, "class/tty", name)
        self.tty_target = "../../%s/%s/%s:1.0/%s/tty/%s" % (fx.USB, location, location, name, name)
        if os.path.isdir(os.path.join(fx.sys, fx.USB, location)):
            os.symlink(self.tty_target, self.tty_link)
        else:
            fx.usb_adapter(name, location)
        self.start()

    def run(self):
        got = b""
        answered = False
        while not self.gone.is_set():
            try:
                got += self.adapter.receive(65536, timeout=0.1)
            except (OSError, TypeError):  # pulled out meanwhile
                return
            self.messages = got.count(self.message)
            if self.messages and not answered:
                answered = True
                if isinstance(self.answer, tuple):
                    # Pieces, each read by the station before the next comes.
                    for piece in self.answer:
                        self.adapter.deliver(piece)
                elif self.answer is not None:
                    time.sleep(self.delay)
                    self.adapter.send(self.message + b"\r\n" if self.answer == "echo" else self.answer)
            while self.flood and answered and not self.gone.is_set():
                try:
                    if select.select([], [self.adapter.device_end], [], 0.1)[1]:
                        os.write(self.adapter.device_end, self.flood * 100)
                except (OSError, TypeError, ValueError):  # pulled out meanwhile
                    return

    def unplug(self):
        """Pulled out: the terminal goes from the listing and its node is
        hung up, as the kernel does."""
        self.gone.set()
        self.join(WAIT)
        if os.path.lexists(self.tty_link):
            os.unlink(self.tty_link)
        self.adapter.pull_out(hang_up=True)


class Station(e2e.Process):
    def lines(self):
        with self.cond:
            return bytes(self.out).decode(errors="replace").splitlines()

    def results(self):
        """The result lines: a device's, ending with the running tally."""
        return [line for line in self.lines() if TALLY.search(line) and not line.startswith("Stopped: ")]

    def wait_results(self, count, timeout=WAIT):
        return e2e.wait_until(self.cond, lambda: len(self.results()) >= count, timeout)

    def log_messages(self):
        with self.cond:
            return bytes(self.err).decode(errors="replace")


class StationTest(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.fx = e2e.Fixture()
        with open(os.path.join(self.fx.root, "config.toml"), "w") as f:
            f.write(CONFIG)
        self.message = subprocess.run(e2e.TESTBED + ["--print-message"], cwd=self.fx.root, check=True,
                                      stdout=subprocess.PIPE).stdout
        self.results_file = os.path.join(self.fx.root, "provision-results.csv")
        self.devices = []
        self.station = None

    def tearDown(self):
        if self.station:
            self.station.stop()
        for d in self.devices:
            d.gone.set()
            d.join(WAIT)
            d.adapter.close()
        self.fx.remove()

    def start(self, *args, extra=(), **streams):
        """Starts a station; `streams` (stdout=, stderr=) are descriptors it
        writes to instead of the pipes that the test reads."""
        self.station = self.spawn(*args, extra=extra, **streams)
        if streams.get("stderr") is None:
            self.assertTrue(e2e.wait_until(self.station.cond,
                                           lambda: b"Waiting for an adapter" in self.station.err), self.station.err)
        return self.station

    def spawn(self, *args, extra=(), **streams):
        return Station(e2e.TESTBED + ["--sys", self.fx.sys, "--dev", self.fx.dev, "--lock-dir", self.fx.locks] +
                       list(extra) + ["--station", "--answer-within", "1.5"] + list(args), cwd=self.fx.root,
                       **streams)

    def plug(self, name, location, **kw):
        d = Device(self.fx, self.message, name, location, **kw)
        self.devices.append(d)
        return d

    def records(self, path=None):
        with open(path or self.results_file, "rb") as f:
            data = f.read()
        self.assertTrue(data.startswith(b"\xef\xbb\xbf"), "the file says it is UTF-8")
        self.assertTrue(data.endswith(b"\r\n"), "no half line")
        rows = list(csv.reader(io.StringIO(data[3:].decode(), newline="")))
        self.assertEqual(rows[0], HEADER)
        return rows[1:]

    def stop_station(self):
        self.station.proc.send_signal(signal.SIGINT)
        return self.station.finished()

    def assertNoSecrets(self):
        with open(self.results_file, "rb") as f:
            recorded = f.read()
        for secret in SECRETS:
            self.assertNotIn(secret, self.station.out)
            self.assertNotIn(secret, self.station.err)
            self.assertNotIn(secret, recorded)

    def test_devices_in_a_row(self):
        # One socket, three devices one after another, each its own record.
        station = self.start()
        for i in range(3):
            d = self.plug("ttyUSB0", "1-1.2", answer=b"OK %d\r\nready\r\n" % i)
            self.assertTrue(station.wait_results(i + 1), station.err)
            self.assertTrue(e2e.wait_until(station.cond, lambda: "%s: ready" % self.fx.node("ttyUSB0") in
                                           station.lines()[-1]), station.lines())
            d.unplug()
            self.assertEqual(d.messages, 1, "the message went out once")
        self.assertEqual(self.stop_station(), 0)
        results = station.results()
        node = self.fx.node("ttyUSB0")
        self.assertEqual(results, ['%s (USB 1-1.2): ok after %s s, first line "OK %d"; %d ok, 0 failed' % (
            node, r.split(" after ")[1].split(" s,")[0], i, i + 1) for i, r in enumerate(results)])
        self.assertEqual(station.lines()[-1], "Stopped: 3 devices, 3 ok, 0 failed")
        rows = self.records()
        self.assertEqual([(r[2], r[3], r[5], r[6], r[8]) for r in rows],
                         [(node, "1-1.2", "ok", "OK %d" % i, "1.0.0") for i in range(3)])
        for r in rows:
            self.assertRegex(r[0], e2e.TIME_STAMP)
            self.assertLessEqual(r[0], r[1])
            self.assertGreaterEqual(float(r[7]), 0)
        self.assertNoSecrets()

    def test_two_at_once_and_a_silent_one(self):
        # A device that never answers delays no other: the one that answers
        # has its result at its own pace, the silent one after its time.
        station = self.start()
        silent = self.plug("ttyUSB0", "1-1")
        silent.answer = None
        talker = self.plug("ttyUSB1", "1-2", delay=0.3)
        self.assertTrue(station.wait_results(2), station.err)
        first, second = station.results()
        self.assertIn("ttyUSB1 (USB 1-2): ok after", first)
        self.assertIn("ttyUSB0 (USB 1-1): no-answer after 1.5", second)
        self.assertEqual(self.stop_station(), 1, "a device failed")
        self.assertEqual(station.lines()[-1], "Stopped: 2 devices, 1 ok, 1 failed")
        self.assertEqual(sorted(r[5] for r in self.records()), ["no-answer", "ok"])
        self.assertEqual((silent.messages, talker.messages), (1, 1))

    def test_results(self):
        # What decides a device's result, one case each.
        cases = [
            ("expected text", ["--expect", "READY"], {"answer": b"READY v2\r\n"}, "ok", "READY v2"),
            ("other text", ["--expect", "READY"], {"answer": b"ERROR 7\r\n"}, "unexpected-answer", "ERROR 7"),
            ("first line of several in one read", [], {"answer": b"\r\nfirst\r\nsecond\r\n"}, "ok", "first"),
            ("garbage without a line end", [], {"answer": b"\x80\x81garbage"}, "no-answer",
             "\ufffd\ufffdgarbage"),
            ("a formula is made inert", [], {"answer": b"=HYPERLINK(\"x\")\r\n"}, "ok", "'=HYPERLINK(\"x\")"),
            ("an echo shows no secret", [], {"answer": "echo"}, "ok", None),
            ("an echo cut short shows no piece of a secret", [], {"answer": b"token tok-987"}, "no-answer",
             "token "),
            ("a full-width formula", [], {"answer": "\uff1d1+1\r\n".encode()}, "ok", "'\uff1d1+1"),
            ("a full-width plus", [], {"answer": "\uff0b1+1\r\n".encode()}, "ok", "'\uff0b1+1"),
            ("a formula after a blank", [], {"answer": b" =1+1\r\n"}, "ok", "' =1+1"),
            ("a byte-order mark is no second one", [], {"answer": "\ufeff=1+1\r\n".encode()}, "ok",
             "\ufffd=1+1"),
            ("judged on what the device said, shown masked", ["--expect", "tok-98765"],
             {"answer": b"OK tok-98765\r\n"}, "ok", "OK ***"),
        ]
        for name, args, device, result, first_line in cases:
            with self.subTest(name):
                if os.path.exists(self.results_file):
                    os.unlink(self.results_file)
                station = self.start(*args)
                d = self.plug("ttyUSB0", "1-1", **device)
                try:
                    self.assertTrue(station.wait_results(1), station.err)
                    rows = self.records()
                    self.assertEqual(rows[0][5], result)
                    if first_line is not None:
                        self.assertEqual(rows[0][6], first_line)
                    else:
                        self.assertIn('"password":"***"', rows[0][6])
                    self.assertNoSecrets()
                finally:
                    self.stop_station()
                    d.unplug()

    def test_lines_out_as_they_end(self):
        # A line is relayed the moment it ends, though the read that brought
        # it ends in the middle of the next one (a prompt that waits for
        # input, here).
        station = self.start()
        self.plug("ttyUSB0", "1-1", answer=b"OK\r\nRebooting\r\nLogin: ")
        node = self.fx.node("ttyUSB0")
        self.assertTrue(e2e.wait_until(station.cond, lambda: "%s: Rebooting" % node in station.lines(), 5),
                        station.lines()[-3:])

    def test_unplugged_during_the_write(self):
        station = self.start(extra=["--fail-write", self.fx.node("ttyUSB0")])
        self.plug("ttyUSB0", "1-1")
        self.assertTrue(station.wait_results(1), station.err)
        self.assertEqual([r[5] for r in self.records()], ["write-failed"])

    def test_once(self):
        for answer, status in ((b"OK\r\n", 0), (None, 1)):
            with self.subTest(answer=answer):
                station = self.start("--once")
                d = self.plug("ttyUSB0", "1-1", answer=answer)
                self.assertEqual(station.finished(), status)
                d.unplug()

    def test_killed_station_leaves_whole_records(self):
        station = self.start()
        for i in range(2):
            d = self.plug("ttyUSB%d" % i, "1-%d" % (i + 1))
            self.assertTrue(station.wait_results(i + 1))
        station.proc.send_signal(signal.SIGKILL)
        station.finished()
        self.assertEqual([r[5] for r in self.records()], ["ok", "ok"])
        for d in self.devices:
            d.unplug()
        # A second station appends to the same file.
        station = self.start()
        d = self.plug("ttyUSB2", "1-3")
        self.assertTrue(station.wait_results(1))
        self.assertEqual([r[2] for r in self.records()], [self.fx.node("ttyUSB%d" % i) for i in range(3)])


    # ---- Under stress: the station keeps its word.

    def wait_records(self, count, path=None, timeout=WAIT):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                if len(self.records(path)) >= count:
                    return True
            except (OSError, AssertionError, IndexError):
                pass
            time.sleep(0.05)
        return False

    def stop_within(self, station, seconds, sig=signal.SIGINT):
        """Stops the station; its status, which must come within `seconds`."""
        started = time.monotonic()
        station.proc.send_signal(sig)
        status = station.finished(timeout=seconds + 5)
        took = time.monotonic() - started
        self.assertIsNotNone(status, "the station did not end")
        self.assertLess(took, seconds, "the station took %.1f s to end" % took)
        return status

    def test_a_full_disk(self):
        # A record that the disk cannot take is no "ok": the device's line
        # says so and why, the tally counts it as failed, the file is left
        # as it was, and the records after it are whole.
        if os.geteuid() != 0:
            self.skipTest("mounting a small file system takes root")
        disk = os.path.join(self.fx.root, "disk")
        os.mkdir(disk)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", disk], check=True)
        self.addCleanup(subprocess.run, ["umount", "-l", disk])
        results = os.path.join(disk, "results.csv")
        station = self.start("--results", results)
        filler = os.path.join(disk, "filler")
        with open(filler, "wb", buffering=0) as f:
            try:
                while True:
                    f.write(b"\0" * 4096)
            except OSError:
                pass
        long_answer = b"OK " + b"y" * 6000 + b"\r\n"  # a record of more than a page
        for i in range(2):
            self.plug("ttyUSB%d" % i, "1-%d" % (i + 1), answer=long_answer)
            self.assertTrue(station.wait_results(i + 1), station.err)
        os.unlink(filler)
        self.plug("ttyUSB2", "1-3")
        self.assertTrue(station.wait_results(3), station.err)
        lines = station.results()
        for i in range(2):
            self.assertRegex(lines[i], r"^%s \(USB 1-%d\): not recorded \(ok after [\d.]+ s, first line \"OK y+\"\): "
                             r"write %s: No space left on device; 0 ok, %d failed, %d not recorded$" % (
                                 self.fx.node("ttyUSB%d" % i), i + 1, results, i + 1, i + 1))
        self.assertRegex(lines[2], r"^%s \(USB 1-3\): ok after .*; 1 ok, 2 failed, 2 not recorded$" %
                         self.fx.node("ttyUSB2"))
        self.assertEqual(self.stop_station(), 1)
        self.assertEqual(station.lines()[-1], "Stopped: 3 devices, 1 ok, 2 failed, 2 not recorded")
        self.assertEqual([(r[2], r[5]) for r in self.records(results)], [(self.fx.node("ttyUSB2"), "ok")])

    def test_standard_output_that_nobody_reads(self):
        # A device floods while standard output is a pipe that is never
        # read: every device still gets its message and its record, and the
        # stop ends the station in time, with the right status.
        out_read, out_write = os.pipe()
        self.addCleanup(os.close, out_read)
        fcntl.fcntl(out_write, 1031, 4096)  # F_SETPIPE_SZ: a pipe that fills at once
        station = self.start(stdout=out_write)
        os.close(out_write)
        flooder = self.plug("ttyUSB0", "1-1", flood=b"flood line, flood line, flood line\r\n")
        self.assertTrue(self.wait_records(1), station.log_messages()[-2000:])
        others = [self.plug("ttyUSB%d" % i, "1-%d" % (i + 1)) for i in range(1, 4)]
        self.assertTrue(self.wait_records(4, timeout=10), station.log_messages()[-2000:])
        self.assertEqual([d.messages for d in [flooder] + others], [1, 1, 1, 1])
        self.assertEqual(sorted(r[5] for r in self.records()), ["ok"] * 4)
        self.assertEqual(self.stop_within(station, 9), 0)

    def test_standard_error_that_nobody_reads(self):
        # The log is queued the same way: a log that nobody reads holds up no
        # device.
        err_read, err_write = os.pipe()
        self.addCleanup(os.close, err_read)
        fcntl.fcntl(err_write, 1031, 4096)
        station = self.start(stderr=err_write)
        os.close(err_write)
        devices = [self.plug("ttyUSB%d" % i, "1-%d" % (i + 1)) for i in range(12)]
        self.assertTrue(self.wait_records(12, timeout=10), station.lines())
        self.assertEqual([d.messages for d in devices], [1] * 12)
        self.assertEqual(self.stop_within(station, 9), 0)
        self.assertEqual(station.lines()[-1], "Stopped: 12 devices, 12 ok, 0 failed")

    def test_a_port_that_takes_no_output(self):
        # A write that the port does not take fails after its limit, and a
        # stop during it is not held up by it.
        station = self.start("--answer-within", "2")
        self.plug("ttyUSB0", "1-1", stalled=True)
        self.assertTrue(station.wait_results(1, timeout=10), station.err)
        self.assertRegex(station.results()[0], r"write-failed after 3\.\d\d s; 0 ok, 1 failed$")
        self.assertIn('"error":"the port took no data for 3 s","message":"Failed to write to port"',
                      station.log_messages())
        self.plug("ttyUSB1", "1-2", stalled=True)
        self.assertTrue(e2e.wait_until(station.cond, lambda: station.log_messages().count("Writing to port") == 2))
        self.assertEqual(self.stop_within(station, 6, signal.SIGTERM), 1)
        self.assertEqual(station.lines()[-1], "Stopped: 2 devices, 0 ok, 2 failed")
        self.assertEqual([r[5] for r in self.records()], ["write-failed", "write-failed"])

    def test_stopped_while_waiting_for_the_answer(self):
        # A device that has the message when the station stops gets a
        # record of its own, with what it had said, and counts as failed.
        station = self.start("--answer-within", "30")
        d = self.plug("ttyUSB0", "1-1", answer=b"booting")
        self.assertTrue(e2e.wait_until(station.cond, lambda: "Writing to port" in station.log_messages()))
        self.assertTrue(e2e.wait_until(station.cond, lambda: d.messages == 1, 5))
        time.sleep(0.3)
        self.assertEqual(self.stop_within(station, 3, signal.SIGTERM), 1)
        self.assertRegex(station.results()[0], r'stopped after [\d.]+ s, first line "booting"; 0 ok, 1 failed$')
        self.assertEqual(station.lines()[-1], "Stopped: 1 device, 0 ok, 1 failed")
        self.assertEqual([(r[5], r[6]) for r in self.records()], [("stopped", "booting")])

    def test_a_secret_at_the_line_bound(self):
        # A line cut at its bound right inside a secret shows no piece of
        # it: the piece waits for the rest, in the next line.
        station = self.start()
        bound = 1 << 20
        self.plug("ttyUSB0", "1-1", answer=(b"OK\r\n", b"x" * (bound - 2) + b"to", b"k-98765 tail\r\n"))
        node = self.fx.node("ttyUSB0")
        # A test that reads its pipe slowly (a busy machine) may leave the
        # station's output a megabyte behind: the next relayed line then
        # gives way, and the log says so. No piece of the secret shows either
        # way.
        fell_behind = "Standard output fell behind"
        self.assertTrue(e2e.wait_until(station.cond, lambda: station.lines()[-1].endswith("*** tail") or
                                       fell_behind in station.log_messages()),
                        [line[-40:] for line in station.lines()[-3:]])
        relayed = [line[len(node) + 2:] for line in station.lines() if line.startswith(node + ": x")]
        self.assertEqual(relayed, ["x" * (bound - 2)])
        self.assertNoSecrets()

    def test_a_secret_with_a_line_end(self):
        # A device that echoes a password with a line end in it, decoded,
        # shows no line of it, in the relay, the log or the record.
        with open(os.path.join(self.fx.root, "config.toml"), "w") as f:
            f.write('[wifi]\nssid = "Workshop"\npassword = "Alpha-one\\nBravo-two"\n')
        self.message = subprocess.run(e2e.TESTBED + ["--print-message"], cwd=self.fx.root, check=True,
                                      stdout=subprocess.PIPE).stdout
        station = self.start()
        self.plug("ttyUSB0", "1-1", answer=b"echo: Alpha-one\r\nBravo-two end\r\n")
        node = self.fx.node("ttyUSB0")
        self.assertTrue(e2e.wait_until(station.cond, lambda: "%s: *** end" % node in station.lines()))
        self.assertIn("%s: echo: ***" % node, station.lines())
        self.assertEqual([r[6] for r in self.records()], ["echo: ***"])
        for piece in (b"Alpha-one", b"Bravo-two"):
            self.assertNotIn(piece, station.out)
            self.assertNotIn(piece, station.err)

    def test_expect_holds_a_secret(self):
        station = self.start("--expect", "tok-98765")
        self.assertIn("--expect holds a secret of config.toml", station.log_messages())
        self.assertNotIn("tok-98765", station.log_messages())

    def test_two_stations_share_a_bench(self):
        # Two stations at one bench and one file: each device is served by
        # one of them, once, with one record; the other leaves it alone.
        first = self.start()
        second = self.spawn()
        self.addCleanup(second.stop)
        self.assertTrue(e2e.wait_until(second.cond, lambda: b"Waiting for an adapter" in second.err))
        devices = [self.plug("ttyUSB%d" % i, "1-%d" % (i + 1)) for i in range(8)]
        self.assertTrue(self.wait_records(8), first.log_messages()[-2000:])
        time.sleep(2.5)  # the one that lost a port looks at it again
        self.assertEqual([d.messages for d in devices], [1] * 8)
        rows = self.records()
        self.assertEqual(sorted(r[2] for r in rows), sorted(self.fx.node("ttyUSB%d" % i) for i in range(8)))
        self.assertEqual({r[5] for r in rows}, {"ok"})
        statuses = [self.stop_within(s, 9) for s in (first, second)]
        self.assertEqual(statuses, [0, 0])
        counts = [int(s.lines()[-1].split()[1]) for s in (first, second)]
        self.assertEqual(sum(counts), 8, [s.lines()[-1] for s in (first, second)])
        for s in (first, second):
            self.assertNotIn("Serial port busy", s.log_messages())

    def test_port_settings_after_a_stop(self):
        # A clean stop gives every port back as the station found it and
        # sums up, whichever signal asks for it.
        fresh_device, fresh_port = os.openpty()
        tty.setraw(fresh_port)
        found = termios.tcgetattr(fresh_port)
        os.close(fresh_device)
        os.close(fresh_port)
        for i, sig in enumerate((signal.SIGINT, signal.SIGTERM, signal.SIGQUIT, signal.SIGHUP)):
            with self.subTest(sig.name):
                station = self.start()
                d = self.plug("ttyUSB%d" % i, "1-%d" % (i + 1))
                self.assertTrue(station.wait_results(1), station.err)
                self.assertNotEqual(termios.tcgetattr(d.adapter.port_end), found, "the station set its own line")
                self.assertEqual(self.stop_within(station, 3, sig), 0)
                self.assertEqual(termios.tcgetattr(d.adapter.port_end), found)
                self.assertEqual(station.lines()[-1], "Stopped: 1 device, 1 ok, 0 failed")
                d.unplug()

    def test_a_hang_up_under_nohup(self):
        # Started as nohup starts it, the station outlives its terminal: a
        # hang-up is no stop, and the next device is served.
        station = self.start(setup=lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN))
        station.proc.send_signal(signal.SIGHUP)
        self.plug("ttyUSB0", "1-1")
        self.assertTrue(station.wait_results(1), station.err)
        self.assertEqual(self.stop_within(station, 3), 0)
        self.assertEqual(station.lines()[-1], "Stopped: 1 device, 1 ok, 0 failed")

    def test_a_results_file_locked_elsewhere(self):
        # A lock that another program holds on the results file is waited
        # for a bounded time; the devices are then not recorded, and the stop
        # does not wait on the lock.
        station = self.start()
        holder = open(self.results_file, "rb")
        self.addCleanup(holder.close)
        fcntl.flock(holder, fcntl.LOCK_EX)
        started = time.monotonic()
        for i in range(3):
            self.plug("ttyUSB%d" % i, "1-%d" % (i + 1))
        self.assertTrue(station.wait_results(3, timeout=15), station.err)
        self.assertLess(time.monotonic() - started, 9, "each device waits for the lock by itself")
        for line in station.results():
            self.assertRegex(line, r": not recorded \(ok after [\d.]+ s, first line \"OK\"\): write %s: locked by "
                             r"another program \(process %d\) for 5\.\d s; " % (os.path.basename(self.results_file), os.getpid()))
        self.plug("ttyUSB3", "1-4", answer=None)
        self.assertTrue(e2e.wait_until(station.cond, lambda: station.log_messages().count("Writing to port") == 4))
        self.assertEqual(self.stop_within(station, 3), 1)
        self.assertEqual(station.lines()[-1], "Stopped: 4 devices, 0 ok, 4 failed, 4 not recorded")

    def test_a_results_file_moved_away(self):
        # The file taken away while the station runs (to hand its records
        # on): the next record begins a new file at the path, with a
        # warning, rather than going where nobody reads it.
        station = self.start()
        self.plug("ttyUSB0", "1-1")
        self.assertTrue(station.wait_results(1), station.err)
        moved = self.results_file + ".sent"
        os.rename(self.results_file, moved)
        self.plug("ttyUSB1", "1-2")
        self.assertTrue(station.wait_results(2), station.err)
        self.assertEqual([r[2] for r in self.records(moved)], [self.fx.node("ttyUSB0")])
        self.assertEqual([r[2] for r in self.records()], [self.fx.node("ttyUSB1")])
        self.assertIn("provision-results.csv was moved or removed while the station ran: a new one is begun",
                      station.log_messages())
        self.assertEqual(self.stop_within(station, 3), 0)


def main(case):
    """Runs the cases of `case`, or lists them with --list; shared by the
    station's test files, which take the same arguments."""
    if sys.argv[1:] == ["--list"]:
        for name in unittest.TestLoader().getTestCaseNames(case):
            print(name.removeprefix("test_"))
        sys.exit(0)
    args = sys.argv[1:]
    emulator = []
    if args[:1] == ["--emulator"]:
        emulator = [args[1]]
        args = args[2:]
    if args[:1] != ["--testbed"]:
        sys.exit(sys.modules["__main__"].__doc__)
    e2e.TESTBED = emulator + [os.path.abspath(args[1])]
    e2e.EMULATED = bool(emulator)
    unittest.main(module=sys.modules["__main__"], argv=[sys.argv[0]] + args[2:], verbosity=2)


if __name__ == "__main__":
    main(StationTest)
