#!/usr/bin/python3
"""Runs the Windows build under Wine and the Linux build on the same
config.toml, both with their streams redirected to files, and checks that
they write the same bytes: the dump on standard output and the log lines on
standard error. Only what differs from run to run is set aside: the "time"
member of each log line and the addresses in the dump.

    console_parity.py --windows provision.exe --linux provision --wine-run wine-run.sh

Fails at once, saying what to build, when the Linux build is not there.
"""
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

import tool_args

ARGS = None

STAMP = re.compile(rb'^\{"time":"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(?:Z|[+-]\d\d:\d\d))"')
# The dump shows a record's address where it opens: "(0x...)(".
ADDRESS = re.compile(rb'\(0x[0-9a-f]+\)\(')

# Texts that take every path of the escapes: UTF-8 of two, three and four
# bytes, a tab, double and single quotes, a backslash and "<" and ">".
ODD = r'''é € 😀 \t \"q\" 's' \\ <b> &'''

FAILING = {
    # The key goes into the error text.
    'key_defined_twice': f'"{ODD}" = 1\n"{ODD}" = 2\n'.encode(),
    # The error shows the first byte of "é" in the U+ form.
    'invalid_escape': 'server_url = "caf\\é"\n'.encode(),
    'wrong_type': '[wifi]\nssid = 5\n'.encode(),
    # A line feed inside a string.
    'line_break_in_string': f'server_url = "{ODD}\n'.encode(),
    # A key that would clear a terminal and set its title, were the log to
    # pass its bytes on.
    'terminal_escapes': b'"\\u001b[2J\\u001b]0;owned\\u0007" = 1\n' * 2,
    # A warning that quotes the odd text, and a place counted in characters.
    'enumeration_warning': f'language = "{ODD}"\n[wifi]\nssid = "{ODD}" 5\n'.encode(),
}

LOADING = {
    'every_field': f'''
server_url = "https://example.test/{ODD}"
language = "ca"
logo_image = "sotavi_quendorlash"
[wifi]
ssid = "{ODD}"
password = "{ODD}"
type = "wpa2_eap"
identity = "{ODD}"
eap_username = "\\u0007\\u001b\\u00a0\\u2028"
eap_password = "x"
[authorization]
type = "oauth_password"
[authorization.oauth_password]
token_url = "{ODD}"
client_id = "kiosk-01"
client_secret = "{ODD}"
username = "installer"
password = ""
[authorization.token]
token = "{ODD}"
'''.encode(),
    'empty_file': b'',
}

# Forms of the odd texts that the Windows build must show, so that a text
# lost on the way on both systems does not pass unnoticed.
SHOWN = {
    'key_defined_twice': [r"""toml: key é € 😀 \t \"q\" \u0027s\u0027 \\ \u003cb> & is already""".encode()],
    'invalid_escape': [r"""U+00C3 \u0027Ã\u0027""".encode()],
    'terminal_escapes': [rb'"error":"toml: key \u001b[2J\u001b]0;owned\u0007 is already defined"'],
    'enumeration_warning': [
        r"""language \"é € 😀 \t \"q\" \u0027s\u0027 \\ \u003cb> &\" is not one of en, es, ca: using en""".encode(),
        b'"config.toml, line 3, column 38: loading stopped here"',
    ],
    'every_field': [
        r"""SSID: (string) (len=29) "é € 😀 \t \"q\" 's' \\ <b> &",""".encode(),
        r"""EapUsername: (string) (len=7) "\a\x1b\u00a0\u2028",""".encode(),
        b'Token: (string) (len=3) "***"\n',
        r"""\"ssid\":\"é € 😀 \\t \\\"q\\\" \u0027s\u0027 \\\\ \\u003cb\\u003e \\u0026\",""".encode(),
    ],
}


class Run:
    """One run of one build in a fresh folder, with its streams in files."""

    def __init__(self, command, config, stop_after_message=None, timeout=30):
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, 'config.toml'), 'wb') as f:
                f.write(config)
            out_path = os.path.join(folder, 'stdout')
            err_path = os.path.join(folder, 'stderr')
            with open(out_path, 'wb') as out, open(err_path, 'wb') as err:
                p = subprocess.Popen(command, cwd=folder, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
            self.status = self._wait(p, err_path, stop_after_message, timeout)
            with open(out_path, 'rb') as f:
                self.out = f.read()
            with open(err_path, 'rb') as f:
                self.err = f.read()

    @staticmethod
    def _wait(p, err_path, message, timeout):
        """Waits for the end, or, with `message`, until a complete log line
        carries it: a run that loads goes on to wait for the device, which
        never comes here."""
        deadline = time.monotonic() + timeout
        while True:
            status = p.poll()
            if status is not None:
                return status
            if message is not None:
                with open(err_path, 'rb') as f:
                    lines = f.read().split(b'\n')[:-1]
                if any(message in line for line in lines):
                    p.kill()
                    p.wait()
                    return None
            if time.monotonic() > deadline:
                p.kill()
                p.wait()
                raise AssertionError(f'{p.args[0]} did not get there within {timeout} seconds')
            time.sleep(0.02)


def log_lines(err, test):
    """The lines of the log with their time stamps set aside; each line must
    have a well-formed one."""
    test.assertTrue(err.endswith(b'\n'), err[-200:])
    lines = []
    for line in err.split(b'\n')[:-1]:
        test.assertIsNone(re.search(rb'[\x00-\x1f\x7f]', line), line)
        m = STAMP.match(line)
        test.assertIsNotNone(m, line)
        lines.append(line[:m.start(1)] + b'TIME' + line[m.end(1):])
    return lines


def up_to(lines, message):
    for i, line in enumerate(lines):
        if message in line:
            return lines[:i + 1]
    raise AssertionError(f'no log line carries {message!r}: {lines!r}')


class Parity(unittest.TestCase):
    def runs(self, config, stop_after_message=None):
        windows = Run([ARGS.wine_run, ARGS.windows], config, stop_after_message)
        linux = Run([ARGS.linux], config, stop_after_message)
        return windows, linux

    def test_failing_loads(self):
        for name, config in FAILING.items():
            with self.subTest(name):
                windows, linux = self.runs(config)
                self.assertEqual(windows.status, 255)
                self.assertEqual(linux.status, 255)
                self.assertEqual(windows.out, b'')
                self.assertEqual(linux.out, b'')
                w, l = log_lines(windows.err, self), log_lines(linux.err, self)
                # Any warnings, then where loading stopped, then the fatal entry.
                self.assertGreaterEqual(len(w), 2, w)
                self.assertTrue(all(b'"level":"warn"' in line for line in w[:-2]), w)
                self.assertIn(b'"level":"error","message":"config.toml, line ', w[-2])
                self.assertIn(b'"level":"fatal"', w[-1])
                self.assertEqual(w, l)
                self.assert_shown(name, windows)

    def assert_shown(self, name, windows):
        for text in SHOWN.get(name, []):
            self.assertIn(text, windows.out + windows.err)

    def test_loads(self):
        message = b'"message":"JSON config: '
        for name, config in LOADING.items():
            with self.subTest(name):
                windows, linux = self.runs(config, stop_after_message=message)
                self.assertTrue(windows.out.startswith(b'(*Controller)(0x'), windows.out[:100])
                self.assertEqual(ADDRESS.sub(b'(0x)(', windows.out), ADDRESS.sub(b'(0x)(', linux.out))
                # What follows the message is the search for the device, which
                # differs between the systems' ports.
                w = up_to(log_lines(windows.err, self), message)
                l = up_to(log_lines(linux.err, self), message)
                self.assertEqual(w, l)
                self.assert_shown(name, windows)


def main():
    global ARGS
    ARGS, argv = tool_args.parse(['windows', 'linux', 'wine-run'])
    if not os.access(ARGS.linux, os.X_OK):
        sys.exit(f'no Linux build at {ARGS.linux} to compare the Windows build with: build the linux preset '
                 'first (cmake --preset linux && cmake --build --preset linux), or configure this build '
                 'with PROVISION_LINUX_TOOL set to a Linux build of provision')
    unittest.main(argv=argv, verbosity=2)


if __name__ == '__main__':
    main()
