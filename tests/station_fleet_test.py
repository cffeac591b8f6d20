#!/usr/bin/env python3
"""End-to-end tests of provision-station with a fleet: a lot file whose rows
give each unit its own values, issued exactly once (across kills, restarts
and two stations), labels from a scanner, and a device's own identity. The
rig is station_test.py's: the test bed runs the real station against a
fixture sysfs tree, and each device is played on a pseudo-terminal.

  station_fleet_test.py [--emulator PATH] --testbed PATH [unittest arguments]
  station_fleet_test.py --list          the cases, one a line
"""

import csv
import fcntl
import io
import json
import os
import signal
import subprocess
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import e2e_test as e2e  # noqa: E402
import station_test as st  # noqa: E402
from simulated_adapter import SimulatedAdapter  # noqa: E402

WAIT = 20

LOT = """\
unit,authorization.oauth_password.client_id,authorization.oauth_password.client_secret
K-0001,kiosk-01,cs-one-1111
K-0002,kiosk-02,cs-two-2222
K-0003,kiosk-03,cs-three-3333
"""
ROW_SECRETS = [b"cs-one-1111", b"cs-two-2222", b"cs-three-3333"]


class FleetDevice(threading.Thread):
    """A device that takes whatever message comes (each unit's is its own)
    and answers it: `answer` as bytes, "echo" for the message itself, None
    for nothing; `later` lines follow after a pause."""

    def __init__(self, fx, name, location, answer=b"OK\r\n", later=()):
        super().__init__(daemon=True)
        self.answer, self.later = answer, list(later)
        self.adapter = SimulatedAdapter(fx.node(name))
        self.received = b""
        self.message = None
        self.gone = threading.Event()
        self.tty_link = os.path.join(fx.sys, "class/tty", name)
        fx.usb_adapter(name, location)
        self.start()

    def unplug(self):
        """Pulled out: the terminal goes from the listing and is hung up."""
        self.gone.set()
        self.join(WAIT)
        if os.path.lexists(self.tty_link):
            os.unlink(self.tty_link)
        self.adapter.pull_out(hang_up=True)

    def run(self):
        while not self.gone.is_set() and self.message is None:
            try:
                self.received += self.adapter.read(timeout=0.1)
            except (OSError, TypeError):
                return
            try:
                self.message = json.loads(self.received)
            except ValueError:
                continue
            if self.answer == "echo":
                self.adapter.send(self.received + b"\r\n")
            elif self.answer is not None:
                self.adapter.send(self.answer)
            for line in self.later:
                time.sleep(0.3)
                self.adapter.send(line)

    def client_id(self):
        return self.message["authorization"]["oauth_password"]["client_id"] if self.message else None


class FleetTest(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.fresh()

    def fresh(self):
        """A new bench: the fixture, config.toml and the lot."""
        self.fx = e2e.Fixture()
        with open(os.path.join(self.fx.root, "config.toml"), "w") as f:
            f.write(st.CONFIG)
        self.lot = os.path.join(self.fx.root, "lot.csv")
        with open(self.lot, "w", newline="") as f:
            f.write(LOT)
        self.results_file = os.path.join(self.fx.root, "provision-results.csv")
        self.devices, self.stations = [], []

    def tearDown(self):
        for s in self.stations:
            s.stop()
        for d in self.devices:
            d.gone.set()
            d.join(WAIT)
            d.adapter.close()
        self.fx.remove()

    def said(self, station, line):
        """Whether the station says `line` on its standard output."""
        return e2e.wait_until(station.cond, lambda: line in station.lines(), 5)

    def start(self, *args, extra=(), wait=True, values="lot.csv", **streams):
        station = st.Station(e2e.TESTBED + ["--sys", self.fx.sys, "--dev", self.fx.dev, "--lock-dir", self.fx.locks] +
                             list(extra) + ["--station", "--answer-within", "1.5", "--values", values] +
                             list(args), cwd=self.fx.root, **streams)
        self.stations.append(station)
        if wait:
            self.assertTrue(e2e.wait_until(station.cond, lambda: b"Waiting for an adapter" in station.err),
                            station.err[-2000:])
        return station

    def plug(self, index, **kw):
        d = FleetDevice(self.fx, "ttyUSB%d" % index, "1-%d" % (index + 1), **kw)
        self.devices.append(d)
        return d

    def records(self):
        with open(self.results_file, "rb") as f:
            data = f.read()
        return [dict(zip(st.HEADER, r)) for r in csv.reader(io.StringIO(data[3:].decode(), newline=""))][1:]

    def stop(self, station):
        station.proc.send_signal(signal.SIGINT)
        return station.finished()

    @staticmethod
    def results(station):
        return station.results()

    @staticmethod
    def wait_results(station, count, timeout=WAIT):
        return station.wait_results(count, timeout)

    def test_each_unit_its_own_values(self):
        # Three units in file order, each its own client ID, a record naming
        # the unit; then the lot is empty: the next device gets nothing.
        station = self.start()
        self.assertTrue(self.said(station, "lot.csv: 3 units, 0 issued, 3 left"), station.lines())
        for i in range(3):
            d = self.plug(i)
            self.assertTrue(self.wait_results(station, i + 1), station.err[-2000:])
            self.assertEqual(d.client_id(), "kiosk-0%d" % (i + 1))
        last = self.plug(3)
        self.assertTrue(self.wait_results(station, 4), station.err[-2000:])
        time.sleep(0.3)
        self.assertIsNone(last.message, "nothing is written to a device when the lot is empty")
        lines = self.results(station)
        self.assertRegex(lines[0], r"^%s \(USB 1-1\) unit K-0001: ok after " % self.fx.node("ttyUSB0"))
        self.assertRegex(lines[3], r": no-values after [\d.]+ s: lot.csv has no unit left; 3 ok, 1 failed$")
        self.assertIn("lot.csv has no unit left: 3 of 3 issued", station.log_messages())
        self.assertEqual([(r["unit"], r["lot_row"], r["attempt"], r["result"]) for r in self.records()],
                         [("K-0001", "2", "1", "ok"), ("K-0002", "3", "1", "ok"), ("K-0003", "4", "1", "ok"),
                          ("", "", "", "no-values")])
        self.assertEqual(self.stop(station), 1)
        # A restart carries on where the lot stands.
        for d in self.devices:
            d.unplug()
        again = self.start()
        self.assertTrue(self.said(again, "lot.csv: 3 units, 3 issued, 0 left"), again.lines())

    def test_a_secret_of_a_row_is_masked(self):
        station = self.start()
        self.plug(0, answer="echo")
        self.assertTrue(self.wait_results(station, 1), station.err[-2000:])
        node = self.fx.node("ttyUSB0")
        self.assertTrue(e2e.wait_until(station.cond, lambda: any(l.startswith(node + ": {") for l in station.lines())))
        self.assertIn('"client_secret":"***"', self.records()[0]["first_line"])
        with open(self.results_file, "rb") as f:
            recorded = f.read()
        for secret in ROW_SECRETS + st.SECRETS:
            self.assertNotIn(secret, station.out)
            self.assertNotIn(secret, station.err)
            self.assertNotIn(secret, recorded)
        with open(self.lot + ".issued", "rb") as f:
            journal = f.read()
        for secret in ROW_SECRETS:
            self.assertNotIn(secret, journal)

    def test_killed_at_each_step(self):
        # A station killed at each step of a device's session, then started
        # again: no row ever goes to two devices, and a row that was issued
        # stays issued, told at the restart.
        cases = [
            # step, whether the first device got a message, rows issued at the restart, the second device's row
            ("claiming", False, 0, "kiosk-01"),
            ("claimed", False, 1, "kiosk-02"),
            ("written", True, 1, "kiosk-02"),
        ]
        for n, (step, sent, issued, second) in enumerate(cases):
            with self.subTest(step):
                if n:
                    self.tearDown()
                    self.fresh()
                killed = self.start(extra=["--kill-at", step])
                first = self.plug(0)
                self.assertIsNotNone(killed.finished(), "the station was not killed")
                self.assertEqual(killed.proc.returncode, -signal.SIGKILL)
                time.sleep(0.3)
                self.assertEqual(first.message is not None, sent)
                first.unplug()
                again = self.start()
                try:
                    self.assertTrue(self.said(again, "lot.csv: 3 units, %d issued, %d left" % (issued, 3 - issued)),
                                    again.lines())
                    if issued:
                        self.assertIn("lot.csv: 1 unit was issued without a result (K-0001)", again.log_messages())
                    second_device = self.plug(1)
                    self.assertTrue(self.wait_results(again, 1), again.err[-2000:])
                    self.assertEqual(second_device.client_id(), second)
                    self.assertNotEqual(first.client_id(), second_device.client_id())
                finally:
                    self.stop(again)

    def test_two_stations_one_lot(self):
        # Two stations that share the lot and the results file serve 40
        # units: 40 distinct rows, each device one.
        rows = ["unit,authorization.oauth_password.client_id"] + ["U-%03d,id-%03d" % (i, i) for i in range(40)]
        with open(self.lot, "w") as f:
            f.write("\n".join(rows) + "\n")
        first, second = self.start(), self.start()
        devices = [self.plug(i) for i in range(40)]
        deadline = time.monotonic() + 40
        while time.monotonic() < deadline and len(self.records()) < 40:
            time.sleep(0.2)
        records = self.records()
        self.assertEqual(len(records), 40, first.err[-2000:])
        self.assertEqual(sorted(r["lot_row"] for r in records), sorted(str(i + 2) for i in range(40)))
        self.assertEqual(sorted(d.client_id() for d in devices), ["id-%03d" % i for i in range(40)])
        self.assertEqual([self.stop(s) for s in (first, second)], [0, 0])

    def test_a_changed_lot(self):
        # A unit is known by its label: rows added anywhere, or moved, issue
        # no unit again. A unit that was issued and has since changed is a
        # fault at the start.
        station = self.start()
        self.plug(0)
        self.assertTrue(self.wait_results(station, 1), station.err[-2000:])
        self.stop(station)
        self.devices[0].unplug()
        header, *rows = LOT.splitlines()
        with open(self.lot, "w") as f:
            f.write("\n".join([header, "K-0000,kiosk-00,cs-zero-0000"] + rows[::-1] + ["K-0004,kiosk-04,cs-four-4444"]))
        grown = self.start()
        self.assertTrue(self.said(grown, "lot.csv: 5 units, 1 issued, 4 left"), grown.lines())
        devices = [self.plug(i) for i in (1, 2, 3, 4)]
        self.assertTrue(self.wait_results(grown, 4), grown.err[-2000:])
        self.assertEqual(sorted(d.client_id() for d in devices), ["kiosk-00", "kiosk-02", "kiosk-03", "kiosk-04"])
        self.stop(grown)
        for d in devices:
            d.unplug()
        # A copy of the lot under another name would begin a journal of its
        # own: the bench's records tell that its units went out already.
        with open(self.lot) as f, open(os.path.join(self.fx.root, "lot (1).csv"), "w") as copy:
            copy.write(f.read())
        copied = self.start(extra=[], wait=False, values="lot (1).csv")
        self.assertEqual(copied.finished(), 255)
        self.assertIn("lot (1).csv: unit K-0000 was issued from %s (provision-results.csv.units), which lot (1).csv."
                      "issued does not know: this lot is a copy of that one" % os.path.realpath(self.lot + ".issued"),
                      copied.log_messages())
        with open(self.lot, "w") as f:
            f.write(LOT.replace("kiosk-01", "kiosk-99"))
        changed = self.start(wait=False)
        self.assertEqual(changed.finished(), 255)
        self.assertIn("lot.csv, row 2: issued to unit K-0001", changed.log_messages())
        self.assertIn("the lot holds other values for it now", changed.log_messages())

    def test_a_lot_refused_at_start(self):
        # A lot that cannot serve is refused before any port is touched: the
        # device plugged in gets nothing, and no journal is begun.
        device = self.plug(0)
        for text, error, *args in [
            ("", "lot.csv has no units: give each unit a row below the header"),
            ("unit,authorization.oauth_password.client_secret\n",
             "lot.csv has no units: give each unit a row below the header"),
            ("unit,wifi.typ\nK-1,wpa2\n", "lot.csv, row 1, column 2: no setting is called wifi.typ"),
            ("unit,wifi.type\nK-1,wpa3\n", "lot.csv, row 2, column 2 (wifi.type): not one of wpa2, wpa2_eap"),
            # saved without its header row: no secret of it in the log
            ("tok-SECRET1\ntok-SECRET2\n",
             "lot.csv, row 1, column 1: column 1's header names no setting (is the header row missing?)"),
            ("unit,wifi.password\n\"K-00\n01\",pw\n", "lot.csv, row 2, column 1 (unit): the label holds a line "
             "break or another control character: a label is one line"),
            ("wifi.ssid\nnet-1\n", "lot.csv has no unit column: give each unit its label in a column headed unit"),
            ("wifi.ssid\nnet-1\n", "lot.csv has no unit column: give each unit its label in a column headed unit",
             "--scan"),
        ]:
            with self.subTest(text=text):
                with open(self.lot, "w") as f:
                    f.write(text)
                refused = self.start(*args, wait=False)
                self.assertEqual(refused.finished(), 255)
                self.assertEqual([json.loads(l)["error"] for l in refused.err.decode().splitlines()
                                  if json.loads(l)["level"] == "fatal"], [error])
                self.assertFalse(os.path.exists(self.lot + ".issued"))
        self.assertEqual(device.received, b"")

    def test_an_issue_that_cannot_be_noted(self):
        # A journal that another program holds locked: the device gets
        # nothing, and its result says why. A journal that cannot be made at
        # all stops the station before any port is touched.
        station = self.start()
        holder = open(self.lot + ".issued", "rb")
        self.addCleanup(holder.close)
        fcntl.flock(holder, fcntl.LOCK_EX)
        d = self.plug(0)
        self.assertTrue(self.wait_results(station, 1, timeout=15), station.err[-2000:])
        self.assertRegex(self.results(station)[0], r": not-issued after [\d.]+ s: write lot.csv.issued: locked by "
                         r"another program \(process %d\) for 5\.\d s; 0 ok, 1 failed$" % os.getpid())
        self.assertIsNone(d.message)
        holder.close()
        # A journal moved away: nothing more is issued, rather than rows that
        # a restart would not know of.
        os.rename(self.lot + ".issued", self.lot + ".issued.old")
        moved = self.plug(1)
        self.assertTrue(self.wait_results(station, 2), station.err[-2000:])
        self.assertRegex(self.results(station)[1], r": not-issued after [\d.]+ s: lot.csv.issued was moved or removed "
                         r"while the station ran: stop the station and put it back; 0 ok, 2 failed$")
        self.assertIsNone(moved.message)
        self.stop(station)
        os.rename(self.lot + ".issued.old", self.lot + ".issued")
        os.unlink(self.lot + ".issued")
        os.mkdir(self.lot + ".issued")
        refused = self.start(wait=False)
        self.assertEqual(refused.finished(), 255)
        self.assertIn("Failed to open the lot\\u0027s journal", refused.log_messages())

    def test_a_record_that_cannot_be_written(self):
        # The device answers, but its record cannot be written (another
        # program holds the results file): its unit stays issued without a
        # result, and the next start names it.
        station = self.start()
        with open(self.results_file, "rb") as holder:
            fcntl.flock(holder, fcntl.LOCK_EX)
            d = self.plug(0)
            self.assertTrue(self.wait_results(station, 1, timeout=15), station.err[-2000:])
        self.assertRegex(self.results(station)[0], r"unit K-0001: not recorded \(ok after ")
        self.assertEqual(d.client_id(), "kiosk-01")
        self.stop(station)
        d.unplug()
        again = self.start()
        self.assertTrue(self.said(again, "lot.csv: 3 units, 1 issued, 2 left"), again.lines())
        self.assertIn("lot.csv: 1 unit was issued without a result (K-0001)", again.log_messages())

    def test_scanning(self):
        station = self.start("--scan", stdin=subprocess.PIPE)

        def scan(label):
            """Types the label, and waits until the station has said something of it."""
            said = station.log_messages().count(label)
            station.proc.stdin.write(label.encode() + b"\r\n")
            station.proc.stdin.flush()
            self.assertTrue(e2e.wait_until(station.cond, lambda: station.log_messages().count(label) > said))

        # Plugged in without a scan: nothing written.
        unscanned = self.plug(0)
        self.assertTrue(self.wait_results(station, 1), station.err[-2000:])
        self.assertRegex(self.results(station)[0], r"not-scanned after [\d.]+ s: scan the unit's label, then plug it in;")
        self.assertIsNone(unscanned.message)
        # A label, then its device: that unit's row, whatever the file order.
        scan("K-0003")
        d = self.plug(1)
        self.assertTrue(self.wait_results(station, 2), station.err[-2000:])
        self.assertEqual(d.client_id(), "kiosk-03")
        # A second scan replaces the first; a label not of the lot leaves
        # nothing waiting.
        scan("K-0001")
        scan("K-0002")
        self.assertIn("Scanned K-0002 in place of K-0001, which no device took", station.log_messages())
        scan("X-9")
        self.assertIn("X-9 is not a unit of lot.csv", station.log_messages())
        unscanned_again = self.plug(2, answer=None)
        self.assertTrue(self.wait_results(station, 3), station.err[-2000:])
        self.assertIn("not-scanned", self.results(station)[2])
        # A unit that was provisioned is given again only when its label is
        # scanned twice in a row: its own row, a second attempt.
        provisioned = "K-0003 was provisioned at %s: scan it again to provision it once more" % (
            self.records()[1]["ended"][11:16])
        scan("K-0003")
        self.assertTrue(e2e.wait_until(station.cond, lambda: provisioned in station.log_messages()))
        refused = self.plug(3)
        self.assertTrue(self.wait_results(station, 4), station.err[-2000:])
        self.assertRegex(self.results(station)[3], r"not-issued after [\d.]+ s: %s;" % provisioned)
        scan("K-0003")
        scan("K-0003")
        again = self.plug(4)
        self.assertTrue(self.wait_results(station, 5), station.err[-2000:])
        self.assertEqual(again.client_id(), "kiosk-03")
        self.assertIsNone(unscanned_again.message)
        self.assertIsNone(refused.message)
        # A unit whose attempt is under way is refused whatever the scans.
        scan("K-0001")
        silent = self.plug(5, answer=None)
        deadline = time.monotonic() + WAIT
        while silent.message is None and time.monotonic() < deadline:
            time.sleep(0.01)
        scan("K-0001")
        scan("K-0001")
        self.assertTrue(e2e.wait_until(station.cond, lambda: station.log_messages().count(
            "K-0001 is being provisioned on %s" % self.fx.node("ttyUSB5")) == 2))
        self.assertTrue(self.wait_results(station, 6), station.err[-2000:])
        self.assertEqual([(r["unit"], r["lot_row"], r["attempt"], r["result"]) for r in self.records()],
                         [("", "", "", "not-scanned"), ("K-0003", "4", "1", "ok"), ("", "", "", "not-scanned"),
                          ("", "", "", "not-issued"), ("K-0003", "4", "2", "ok"), ("K-0001", "2", "1", "no-answer")])
        # The scanner's input ends: said, as no label can come any more.
        station.proc.stdin.close()
        self.assertTrue(e2e.wait_until(station.cond, lambda: "Standard input ended: no label can be scanned until the "
                                       "station is started again" in station.log_messages()))

    def test_labels_typed_through_the_stop(self):
        # Labels keep coming while the station stops and its output drains:
        # the reading thread, which outlives the station, touches nothing
        # that went (a sanitizer build tells).
        station = self.start("--scan", stdin=subprocess.PIPE)
        station.proc.send_signal(signal.SIGINT)
        while station.proc.poll() is None:
            try:
                station.proc.stdin.write(b"K-0001\r\nK-0002\r\n")
                station.proc.stdin.flush()
            except BrokenPipeError:
                break
            time.sleep(0.005)
        self.assertEqual(station.finished(), 0)
        self.assertNotIn(b"Sanitizer", station.err)
        self.assertNotIn(b"runtime error", station.err)

    def test_device_id_from_a_later_line(self):
        station = self.start("--device-id-after", "MAC=")
        self.plug(0, answer=b"OK booting\r\n", later=[b"wifi: up\r\n", b"id: MAC=AA:BB:CC:00:11:22 ready\r\n"])
        self.assertTrue(self.wait_results(station, 1, timeout=WAIT), station.err[-2000:])
        self.assertEqual([(r["result"], r["first_line"], r["device_id"]) for r in self.records()],
                         [("ok", "OK booting", "AA:BB:CC:00:11:22")])


if __name__ == "__main__":
    st.main(FleetTest)
