#!/usr/bin/env python3
"""The station's board as an operator sees it: the test bed runs the real
station in a terminal of tmux (its standard output a terminal, its log in a
file), against the fake-sysfs adapters of station_test.py, and the screen is
read with `tmux capture-pane`.

  station_board_test.py [--emulator PATH] --testbed PATH [unittest arguments]
  station_board_test.py --list          the cases, one a line
"""

import os
import shlex
import shutil
import signal
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import e2e_test as e2e  # noqa: E402
import station_test as st  # noqa: E402
import station_fleet_test as ft  # noqa: E402

WAIT = 20


class Screen:
    """A tmux session of `columns` by `rows` with a shell in it."""

    def __init__(self, name, columns, rows):
        self.name = name
        subprocess.run(["tmux", "kill-session", "-t", name], stderr=subprocess.DEVNULL)
        subprocess.run(["tmux", "new-session", "-d", "-s", name, "-x", str(columns), "-y", str(rows),
                        "env -i PATH=/usr/bin:/bin TERM=xterm-256color HOME=/tmp bash --norc --noprofile"],
                       check=True)
        # The whole window is the terminal: no status line of tmux's own.
        subprocess.run(["tmux", "set-option", "-t", name, "status", "off"], check=True)

    def type(self, *keys):
        subprocess.run(["tmux", "send-keys", "-t", self.name] + list(keys), check=True)

    def text(self):
        return subprocess.run(["tmux", "capture-pane", "-p", "-t", self.name], check=True,
                              capture_output=True, text=True).stdout

    def lines(self):
        return self.text().rstrip("\n").split("\n")

    def shows(self, predicate, timeout=WAIT):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if predicate(self.text()):
                return True
            time.sleep(0.1)
        return False

    def cursor_shown(self):
        return subprocess.run(["tmux", "display-message", "-p", "-t", self.name, "#{cursor_flag}"],
                              check=True, capture_output=True, text=True).stdout.strip() == "1"

    def program(self):
        """The process id of the program that the shell runs."""
        shell = subprocess.run(["tmux", "display-message", "-p", "-t", self.name, "#{pane_pid}"],
                               check=True, capture_output=True, text=True).stdout.strip()
        with open("/proc/%s/task/%s/children" % (shell, shell)) as f:
            return int(f.read().split()[0])

    def close(self):
        subprocess.run(["tmux", "kill-session", "-t", self.name], stderr=subprocess.DEVNULL)


class BoardTest(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        if not shutil.which("tmux"):
            self.fail("tmux is missing: scripts/install-deps.sh installs it")
        self.fx = e2e.Fixture()
        with open(os.path.join(self.fx.root, "config.toml"), "w") as f:
            f.write(st.CONFIG)
        self.message = subprocess.run(e2e.TESTBED + ["--print-message"], cwd=self.fx.root, check=True,
                                      stdout=subprocess.PIPE).stdout
        self.devices, self.screen = [], None

    def tearDown(self):
        if self.screen:
            self.screen.close()
        for d in self.devices:
            d.gone.set()
            d.join(WAIT)
            d.adapter.close()
        self.fx.remove()

    def start(self, columns=100, rows=24, *args, log_file=True):
        self.screen = Screen("board-%d" % os.getpid(), columns, rows)
        command = e2e.TESTBED + ["--sys", self.fx.sys, "--dev", self.fx.dev, "--lock-dir", self.fx.locks,
                                 "--station", "--answer-within", "2"] + list(args)
        # Its log goes to a file, so that the screen shows the station's own
        # lines only, unless the case is the log on the same terminal.
        self.screen.type("cd %s && %s%s; echo $? > status" % (
            shlex.quote(self.fx.root), " ".join(shlex.quote(a) for a in command),
            " 2> log.jsonl" if log_file else ""), "Enter")

    def status(self, timeout=WAIT):
        """The station's exit status, once it ended."""
        path = os.path.join(self.fx.root, "status")
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if os.path.exists(path):
                with open(path) as f:
                    text = f.read().strip()
                if text:
                    return int(text)
            time.sleep(0.1)
        return None

    def plug(self, name, location, **kw):
        d = st.Device(self.fx, self.message, name, location, **kw)
        self.devices.append(d)
        return d

    def log(self):
        with open(os.path.join(self.fx.root, "log.jsonl")) as f:
            return f.read()

    def test_three_sockets_and_a_stop(self):
        # Three devices, one silent: each socket's final state on the board,
        # the summary below it after Ctrl-C, and the terminal as it was.
        self.start()
        screen = self.screen
        self.assertTrue(screen.shows(lambda t: "waiting for an adapter" in t), screen.text())
        # Its second line in a firmware's colours, then a clear screen: the
        # board shows the text and nothing draws over it.
        self.plug("ttyUSB0", "1-1", answer=b"OK settings received\r\n\x1b[0;32mwifi: up\x1b[0m\x1b[2J\x1b[H\r\n")
        silent = self.plug("ttyUSB1", "1-2")
        silent.answer = None
        self.plug("ttyUSB2", "1-3", answer=b"OK settings received\r\n")
        self.assertTrue(screen.shows(lambda t: "[ .. ] waiting" in t), screen.text())
        self.assertTrue(screen.shows(lambda t: "[FAIL] no-answer" in t), screen.text())
        lines = screen.lines()
        self.assertEqual(lines[0], "3 devices: 2 ok, 1 failed | first pass 66%")
        self.assertEqual(lines[1], "SOCKET   PORT     STATE                    LAST     FIRST LINE")
        self.assertRegex(lines[2], r"^1-1      ttyUSB0  \[ ok \] ok                \d\d:\d\d:\d\d OK settings received$")
        self.assertRegex(lines[3], r"^1-2      ttyUSB1  \[FAIL\] no-answer         \d\d:\d\d:\d\d$")
        self.assertRegex(lines[4], r"^1-3      ttyUSB2  \[ ok \] ok                \d\d:\d\d:\d\d OK settings received$")
        node = self.fx.node("ttyUSB0")
        self.assertIn(node + ": wifi: up", lines, "relayed lines below the board")
        self.assertFalse(screen.cursor_shown(), "the cursor hides while the board is drawn")
        screen.type("C-c")
        self.assertEqual(self.status(), 1)
        lines = screen.lines()
        self.assertEqual(lines[0], "3 devices: 2 ok, 1 failed | first pass 66%", "the board stays in sight")
        self.assertEqual(lines[-2:], ["Stopped: 3 devices, 2 ok, 1 failed", "bash-5.2# "[:len(lines[-1])]])
        # The terminal as it was: the cursor shown, the whole screen
        # scrolling, no colour left on.
        self.assertTrue(screen.cursor_shown())
        screen.type("seq 1 60", "Enter")
        self.assertTrue(screen.shows(lambda t: t.rstrip("\n").split("\n")[-2:-1] == ["60"]), screen.text())
        self.assertEqual(screen.lines()[0], "38")

    def test_units_of_a_lot(self):
        # With a lot, a socket shows its unit from the write on, while its
        # answer is awaited as well as after.
        with open(os.path.join(self.fx.root, "lot.csv"), "w") as f:
            f.write("unit,authorization.oauth_password.client_id\nK-1,kiosk-01\nK-2,kiosk-02\nK-3,kiosk-03\n")
        self.start(100, 24, "--values", "lot.csv")
        screen = self.screen
        self.assertTrue(screen.shows(lambda t: "waiting for an adapter" in t), screen.text())
        self.devices.append(ft.FleetDevice(self.fx, "ttyUSB0", "1-1"))
        self.assertTrue(screen.shows(lambda t: "[ ok ]" in t), screen.text())
        self.devices.append(ft.FleetDevice(self.fx, "ttyUSB1", "1-2", answer=None))
        self.assertTrue(screen.shows(lambda t: "[ .. ] waiting" in t), screen.text())
        lines = screen.lines()
        self.assertEqual(lines[0], "1 device: 1 ok, 0 failed | first pass 100% | 1 unit left")
        self.assertRegex(lines[2], r"^1-1      ttyUSB0  \[ ok \] ok                K-1      \d\d:\d\d:\d\d OK$")
        self.assertRegex(lines[3], r"^1-2      ttyUSB1  \[ \.\. \] waiting \d s       K-2\s*$")
        screen.type("C-c")
        self.assertEqual(self.status(), 1)

    def test_the_log_on_the_same_terminal(self):
        # As a station started in a terminal runs by default: its log
        # scrolls below the board with the relayed lines, each line whole,
        # however the board grows and the rows below it fill up.
        self.start(110, 16, log_file=False)
        screen = self.screen
        self.assertTrue(screen.shows(lambda t: "waiting for an adapter" in t), screen.text())
        for i in range(3):
            self.plug("ttyUSB%d" % i, "1-%d" % (i + 1), answer=b"OK settings received\r\nwifi: up %d\r\n" % i)
            node = self.fx.node("ttyUSB%d" % i)
            self.assertTrue(screen.shows(lambda t: "%s: wifi: up %d" % (node, i) in t), screen.text())
        self.assertTrue(screen.shows(lambda t: t.startswith("3 devices: 3 ok, 0 failed | first pass 100%\n")),
                        screen.text())
        lines = screen.lines()
        self.assertEqual([l for l in lines if l.startswith(self.fx.node("ttyUSB2") + ":")],
                         [node + ": OK settings received", node + ": wifi: up 2"])
        # Nothing written over another line: a log line ends where its
        # object does.
        for line in lines[6:]:
            self.assertNotRegex(line, r'"\}.', "two lines in one row")
        screen.type("C-c")
        self.assertEqual(self.status(), 0)

    def test_every_stop_hands_the_terminal_back(self):
        # Whatever signal ends the station, its terminal is handed back as a
        # stop hands it: the summary below the board, the cursor shown, the
        # whole screen scrolling.
        stops = (("Ctrl-C", "C-c"), ("Ctrl-\\", "C-\\"), ("SIGTERM", signal.SIGTERM), ("SIGHUP", signal.SIGHUP))
        for name, stop in stops:
            with self.subTest(name):
                if self.screen:
                    self.screen.close()
                    if os.path.exists(os.path.join(self.fx.root, "status")):
                        os.unlink(os.path.join(self.fx.root, "status"))
                self.start()
                screen = self.screen
                self.assertTrue(screen.shows(lambda t: "waiting for an adapter" in t), screen.text())
                self.assertFalse(screen.cursor_shown(), "the cursor hides while the board is drawn")
                if isinstance(stop, str):
                    screen.type(stop)
                else:
                    os.kill(screen.program(), stop)
                self.assertEqual(self.status(), 0)
                lines = screen.lines()
                self.assertEqual(lines[-2:], ["Stopped: 0 devices, 0 ok, 0 failed", "bash-5.2# "[:len(lines[-1])]])
                self.assertTrue(screen.cursor_shown())
                screen.type("seq 1 60", "Enter")
                self.assertTrue(screen.shows(lambda t: t.rstrip("\n").split("\n")[-2:-1] == ["60"]), screen.text())
                self.assertEqual(screen.lines()[0], "38", "no scrolling region left")

    def test_plain_and_too_small(self):
        # --plain gives today's lines on a terminal; a terminal too small
        # for the board gives them too, with a warning.
        for args, rows, warned in (("--plain", 24, False), ("", 4, True)):
            with self.subTest(args or "too small"):
                if self.screen:
                    self.screen.close()
                    for d in self.devices:
                        d.unplug()
                    self.devices = []
                    os.unlink(os.path.join(self.fx.root, "status"))
                self.start(100, rows, *([args] if args else []))
                self.assertTrue(self.screen.shows(lambda t: "Waiting" in self.log()), self.screen.text())
                # Four rows take the board of one socket, not of two.
                for i in range(2):
                    self.plug("ttyUSB%d" % i, "1-%d" % (i + 1))
                    time.sleep(0.5)
                self.assertTrue(self.screen.shows(lambda t: "ttyUSB1 (USB 1-2): ok after" in t), self.screen.text())
                self.assertEqual("too small for the board" in self.log(), warned)
                self.screen.type("C-c")
                self.assertEqual(self.status(), 0)


if __name__ == "__main__":
    st.main(BoardTest)
