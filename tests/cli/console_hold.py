#!/usr/bin/python3
"""Runs the Windows build under Wine as a double-click in Explorer would
start it, as a program that gives it a console nobody sees would, and as a
shell would.

- From Explorer: a console of its own with a window on the screen. Under a
  virtual X display, Wine's start command gives the tool such a console;
  after its last log entry the tool must wait for Enter, pressed here in
  that window.
- A console of its own without a window: Wine makes one when the standard
  streams are a terminal, as Windows does for a program started with
  CREATE_NO_WINDOW or by a scheduler without a desktop. Nobody could press
  Enter there, so the tool must end at once.
- A stream redirected: it must end at once, as from a shell.

    console_hold.py --windows provision.exe --wine-run wine-run.sh
"""
import os
import re
import select
import shutil
import subprocess
import tempfile
import time
import unittest

import tool_args

ARGS = None
PROMPT = b'Press Enter to close this window.'
# Wine's console hides and shows the cursor around what it writes.
ESCAPES = re.compile(rb'\x1b\[[0-9;?]*[A-Za-z]')


def read_until(fd, pattern, timeout):
    """Gathers the terminal's output until `pattern` shows or time is up."""
    seen = b''
    deadline = time.monotonic() + timeout
    while pattern not in ESCAPES.sub(b'', seen).replace(b'\r', b''):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            break
        try:
            seen += os.read(fd, 4096)
        except OSError:
            break
    return ESCAPES.sub(b'', seen).replace(b'\r', b'')


class VirtualDisplay:
    """An X server in memory, on a display number it picks itself."""

    def __init__(self):
        r, w = os.pipe()
        self.server = subprocess.Popen(['Xvfb', '-displayfd', str(w), '-screen', '0', '800x600x24', '-nolisten', 'tcp'],
                                       pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        number = b''
        while not number.endswith(b'\n'):
            if not select.select([r], [], [], 30)[0]:
                break
            chunk = os.read(r, 16)
            if not chunk:
                break
            number += chunk
        os.close(r)
        if not number.strip():
            self.server.kill()
            raise RuntimeError('Xvfb did not start')
        self.name = ':' + number.decode().strip()

    def windows(self, title):
        found = subprocess.run(['xdotool', 'search', '--name', title], env=self.env(),
                               capture_output=True, text=True)
        return found.stdout.split()

    def env(self):
        return dict(os.environ, DISPLAY=self.name)

    def close(self):
        self.server.kill()
        self.server.wait()


class ConsoleHold(unittest.TestCase):
    def start(self, folder, stdin=None):
        master, slave = os.openpty()
        self.addCleanup(os.close, master)
        p = subprocess.Popen([ARGS.wine_run, ARGS.windows], cwd=folder, stdin=stdin if stdin else slave,
                             stdout=slave, stderr=slave, close_fds=True)
        os.close(slave)
        self.addCleanup(lambda: p.poll() is None and p.kill())
        return p, master

    def test_own_console_with_a_window_waits_for_enter(self):
        for tool in ('Xvfb', 'xdotool'):
            self.assertIsNotNone(shutil.which(tool), tool + ' is needed; scripts/install-deps.sh installs it')
        display = VirtualDisplay()
        self.addCleanup(display.close)
        with tempfile.TemporaryDirectory() as folder:
            # No config.toml: the run ends at once with a fatal entry. start
            # gives the tool a new console, which has a window here.
            p = subprocess.Popen([ARGS.wine_run, 'start', '/wait', '/unix', os.path.abspath(ARGS.windows)],
                                 cwd=folder, env=display.env(), stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.addCleanup(lambda: p.poll() is None and p.kill())
            title = os.path.basename(ARGS.windows)
            deadline = time.monotonic() + 60
            while not display.windows(title) and time.monotonic() < deadline and p.poll() is None:
                time.sleep(0.2)
            windows = display.windows(title)
            self.assertTrue(windows, 'the tool has a console window')
            time.sleep(2)
            self.assertIsNone(p.poll(), 'the tool waits for Enter')
            subprocess.run(['xdotool', 'key', '--window', windows[0], 'Return'], env=display.env(),
                           capture_output=True)
            self.assertEqual(p.wait(timeout=30), 255)

    def test_own_console_without_a_window_ends_at_once(self):
        with tempfile.TemporaryDirectory() as folder:
            p, terminal = self.start(folder)
            self.assertEqual(p.wait(timeout=60), 255)
            shown = read_until(terminal, b'Failed to load config file"}\n', 5)
            self.assertIn(b'"message":"Failed to load config file"}\n', shown)
            self.assertNotIn(PROMPT, shown)

    def test_redirected_input_ends_at_once(self):
        with tempfile.TemporaryDirectory() as folder:
            p, terminal = self.start(folder, stdin=subprocess.DEVNULL)
            self.assertEqual(p.wait(timeout=60), 255)
            shown = read_until(terminal, b'Failed to load config file', 5)
            self.assertIn(b'Failed to load config file', shown)
            self.assertNotIn(PROMPT, shown)


if __name__ == '__main__':
    ARGS, argv = tool_args.parse(['windows', 'wine-run'])
    unittest.main(argv=argv, verbosity=2)
