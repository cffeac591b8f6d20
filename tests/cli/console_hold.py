#!/usr/bin/python3
"""Runs the Windows build under Wine as a double-click in Explorer would
start it, and as a shell would. Wine gives a program a console of its own
when its standard streams are a terminal, so with all three on a fresh
pseudo-terminal the console has no other process attached: after its last
log entry the tool must ask for Enter and wait for it. With any stream
redirected it must end at once, as from a shell.

    console_hold.py --windows provision.exe --wine-run wine-run.sh
"""
import os
import re
import select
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


class ConsoleHold(unittest.TestCase):
    def start(self, folder, stdin=None):
        master, slave = os.openpty()
        self.addCleanup(os.close, master)
        p = subprocess.Popen([ARGS.wine_run, ARGS.windows], cwd=folder, stdin=stdin if stdin else slave,
                             stdout=slave, stderr=slave, close_fds=True)
        os.close(slave)
        self.addCleanup(lambda: p.poll() is None and p.kill())
        return p, master

    def test_own_console_waits_for_enter(self):
        with tempfile.TemporaryDirectory() as folder:
            # No config.toml: the run ends at once with a fatal entry.
            p, terminal = self.start(folder)
            shown = read_until(terminal, PROMPT, 60)
            self.assertIn(b'"message":"Failed to load config file"}\n' + PROMPT, shown)
            time.sleep(1)
            self.assertIsNone(p.poll(), 'the tool waits for Enter')
            os.write(terminal, b'\r')
            self.assertEqual(p.wait(timeout=30), 255)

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
