#!/usr/bin/env python3
"""End-to-end tests of provision-station on Linux: the test bed runs the real
station, port layer and listing against a fixture sysfs tree (the one of
e2e_test.py), and each device is played here on a pseudo-terminal, by a
thread of its own.

  station_test.py [--emulator PATH] --testbed PATH [unittest arguments]
  station_test.py --list          the cases, one a line
"""

import csv
import io
import os
import signal
import subprocess
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import e2e_test as e2e  # noqa: E402  (the fixture tree and the process driver)
from simulated_adapter import SimulatedAdapter  # noqa: E402

WAIT = 20  # seconds; only reached when something is wrong
HEADER = ["started", "ended", "port", "usb_location", "usb_serial", "result", "first_line", "seconds",
          "version"]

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

    def __init__(self, fx, message, name, location, answer=b"OK\r\n", delay=0.0):
        super().__init__(daemon=True)
        self.fx, self.message, self.name = fx, message, name
        self.answer, self.delay = answer, delay
        self.adapter = SimulatedAdapter(fx.node(name))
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
                if self.answer is not None:
                    time.sleep(self.delay)
                    self.adapter.send(self.message + b"\r\n" if self.answer == "echo" else self.answer)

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
        return [line for line in self.lines() if " failed" in line and "): " in line]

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

    def start(self, *args, extra=()):
        self.station = Station(e2e.TESTBED + ["--sys", self.fx.sys, "--dev", self.fx.dev,
                                              "--lock-dir", self.fx.locks] + list(extra) +
                               ["--station", "--answer-within", "1.5"] + list(args), cwd=self.fx.root)
        self.assertTrue(e2e.wait_until(self.station.cond, lambda: b"Waiting for an adapter" in self.station.err),
                        self.station.err)
        return self.station

    def plug(self, name, location, **kw):
        d = Device(self.fx, self.message, name, location, **kw)
        self.devices.append(d)
        return d

    def records(self):
        with open(self.results_file, "rb") as f:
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


if __name__ == "__main__":
    if sys.argv[1:] == ["--list"]:
        for name in unittest.TestLoader().getTestCaseNames(StationTest):
            print(name.removeprefix("test_"))
        sys.exit(0)
    args = sys.argv[1:]
    emulator = []
    if args[:1] == ["--emulator"]:
        emulator = [args[1]]
        args = args[2:]
    if args[:1] != ["--testbed"]:
        sys.exit(__doc__)
    e2e.TESTBED = emulator + [os.path.abspath(args[1])]
    e2e.EMULATED = bool(emulator)
    unittest.main(argv=[sys.argv[0]] + args[2:], verbosity=2)
