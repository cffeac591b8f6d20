#!/usr/bin/python3
"""Runs the built tool as a user does: in a folder with a config.toml, and
checks its standard output, its log lines on standard error and its exit
status.

Usage: cli_test.py PATH_TO_PROVISION
"""
import json
import os
import re
import select
import subprocess
import sys
import tempfile
import time
import unittest

PROVISION = None
STAMP = re.compile(r'^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d)$')


def run_to_exit(config, timeout=10):
    """Runs the tool in a fresh folder; `config` is the file's bytes, or None
    for no file, or a callable that prepares the folder."""
    with tempfile.TemporaryDirectory() as folder:
        prepare(folder, config)
        p = subprocess.run([PROVISION], cwd=folder, capture_output=True, timeout=timeout)
        return p.returncode, p.stdout, p.stderr


def run_until_logged(config, message_prefix, timeout=10):
    """Runs the tool until a log line whose message starts with
    `message_prefix` appears, then stops it: a run that loads goes on to look
    for the device, which never comes here."""
    with tempfile.TemporaryDirectory() as folder:
        prepare(folder, config)
        p = subprocess.Popen([PROVISION], cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        err = b''
        deadline = time.monotonic() + timeout
        try:
            while time.monotonic() < deadline:
                ready, _, _ = select.select([p.stderr], [], [], 0.1)
                if ready:
                    chunk = os.read(p.stderr.fileno(), 65536)
                    if not chunk:
                        break
                    err += chunk
                    if any(json.loads(l).get('message', '').startswith(message_prefix)
                           for l in err.decode('utf-8', 'replace').splitlines() if l.endswith('}')):
                        break
        finally:
            p.kill()
            out, rest = p.communicate()
        return out, err + rest


def prepare(folder, config):
    if config is None:
        return
    if callable(config):
        config(folder)
        return
    with open(os.path.join(folder, 'config.toml'), 'wb') as f:
        f.write(config)


def log_lines(err):
    lines = err.decode('utf-8').split('\n')
    assert lines[-1] == '', 'the log ends with a line feed'
    return [l for l in lines[:-1]]


SAVE_AS_UTF8 = ': save it as UTF-8 without a BOM (in Notepad: Save as, Encoding "UTF-8")'


class FailingLoads(unittest.TestCase):
    def assert_fatal(self, config, error_text, before=()):
        """The run ends with the fatal entry that carries `error_text`; the
        entries before it are `before`, as (level, message) pairs."""
        status, out, err = run_to_exit(config)
        self.assertEqual(status, 255)
        self.assertEqual(out, b'', 'nothing is dumped')
        lines = log_lines(err)
        self.assertEqual(len(lines), len(before) + 1, lines)
        for line, (level, message) in zip(lines, before):
            entry = json.loads(line)
            self.assertEqual(list(entry), ['time', 'level', 'message'])
            self.assertRegex(entry['time'], STAMP)
            self.assertEqual((entry['level'], entry['message']), (level, message))
        line = lines[-1]
        entry = json.loads(line)
        self.assertEqual(list(entry), ['time', 'level', 'error', 'message'])
        self.assertRegex(entry['time'], STAMP)
        self.assertEqual(entry['level'], 'fatal')
        self.assertEqual(entry['message'], 'Failed to load config file')
        self.assertEqual(entry['error'], error_text)
        return line

    def test_missing_file(self):
        self.assert_fatal(None, 'open config.toml: No such file or directory')

    def test_folder_in_place_of_the_file(self):
        self.assert_fatal(lambda d: os.mkdir(os.path.join(d, 'config.toml')),
                          'read config.toml: Is a directory')

    def test_what_is_no_regular_file_is_refused_at_once(self):
        # A FIFO without a writer would keep the open waiting, an endless
        # device the read; neither is read.
        refused = 'read config.toml: not a regular file'
        self.assert_fatal(lambda d: os.mkfifo(os.path.join(d, 'config.toml')), refused)
        for device in ('/dev/null', '/dev/zero', '/dev/urandom'):
            with self.subTest(device=device):
                self.assert_fatal(lambda d: os.symlink(device, os.path.join(d, 'config.toml')), refused)

    def test_huge_file_is_not_read_whole(self):
        too_large = 'read config.toml: file is larger than the limit of 1 MiB'

        def sparse(d):
            with open(os.path.join(d, 'config.toml'), 'wb') as f:
                f.truncate(1 << 40)
        self.assert_fatal(sparse, too_large)
        self.assert_fatal(b'#' * (1 << 20) + b'\n', too_large)

    def test_faults_in_the_file(self):
        cases = [
            (b'[wifi]\nssid = 0123\n', "toml: expected newline but got U+0031 '1'",
             'config.toml, line 2, column 9: loading stopped here'),
            (b'\xef\xbb\xbfserver_url = "x"\n', 'toml: invalid character at start of key: \u00ef',
             'config.toml begins with a UTF-8 byte-order mark' + SAVE_AS_UTF8),
            (b'\xff\xfes\x00=\x00', 'toml: invalid character at start of key: \u00ff',
             'config.toml is UTF-16 text' + SAVE_AS_UTF8),
            (b'ServerURL = "x"\n', 'strict mode: fields in the document are missing in the target struct',
             'config.toml, line 1, column 1: no setting is called ServerURL'),
            (b'server_url = "C:\\data"\n', "toml: invalid escaped character U+0064 'd'",
             'config.toml, line 1, column 18: loading stopped here'),
            (b'[wifi]\nssid = true\n', 'toml: cannot assign boolean to a string',
             'config.toml, line 2, column 8: loading stopped here'),
            (b'[wifi]\n[wifi]\n', 'toml: table wifi already exists',
             'config.toml, line 2, column 2: loading stopped here'),
            (b'[wifi.ssid]\nx = "a"\n', 'unhandled kv part: string',
             'config.toml, line 2, column 1: loading stopped here'),
            (b'language = es\n', "toml: expected newline but got U+0073 's'",
             'config.toml, line 1, column 13: loading stopped here'),
        ]
        for config, error, stop in cases:
            with self.subTest(config=config):
                self.assert_fatal(config, error, [('error', stop)])

    def test_three_common_mistakes(self):
        # A typo in a key, among others.
        self.assert_fatal(
            b'server_url = "https://example.test"\n[wifi]\nssid = "Workshop"\npasword = "hunter2"\n'
            b'[authorisation]\ntype = "token"\n',
            'strict mode: fields in the document are missing in the target struct',
            [('error', 'config.toml, line 4, column 1: no setting is called wifi.pasword (and 1 more)')])
        # A language in capitals, then a word left without quotes next to a
        # secret: the place names no value.
        line = self.assert_fatal(
            b'language = "ES"\n[wifi]\npassword = "hunter2"\nssid = Workshop\n', 'toml: incomplete number',
            [('warn', 'config.toml, line 1: language "ES" is not one of en, es, ca: using en'),
             ('error', 'config.toml, line 4, column 8: loading stopped here')])
        self.assertNotIn('hunter2', line)
        # Saved by an editor that writes a byte-order mark.
        self.assert_fatal(b'\xef\xbb\xbf[wifi]\r\nssid = "Workshop"\r\n',
                          'toml: invalid character at start of key: \u00ef',
                          [('error', 'config.toml begins with a UTF-8 byte-order mark' + SAVE_AS_UTF8)])

    def test_no_raw_control_byte_reaches_the_log(self):
        # A key that would clear the terminal and set its title, quoted by
        # the loader's message: the log line stays one line of valid JSON.
        config = b'"\\u001b[2J\\u001b]0;owned\\u0007" = 1\n' * 2
        line = self.assert_fatal(config, 'toml: key \x1b[2J\x1b]0;owned\x07 is already defined',
                                 [('error', 'config.toml, line 2, column 1: loading stopped here')])
        self.assertNotRegex(line, '[\x00-\x1f\x7f]')
        self.assertIn(r'key \u001b[2J\u001b]0;owned\u0007 is', line)

    def test_error_text_with_a_line_feed_stays_on_one_line(self):
        line = self.assert_fatal(b'server_url = "a\n', 'toml: basic strings cannot have new lines',
                                 [('error', 'config.toml, line 1, column 16: loading stopped here')])
        self.assertNotIn('\n', line)


class Arguments(unittest.TestCase):
    """Asked for help, the version, or given anything else, the tool answers
    without reading config.toml, which here would block it for good: a pipe
    that nobody writes to."""

    def run_with(self, *args):
        with tempfile.TemporaryDirectory() as folder:
            os.mkfifo(os.path.join(folder, 'config.toml'))
            p = subprocess.run([PROVISION] + list(args), cwd=folder, capture_output=True, timeout=10)
        return p.returncode, p.stdout.decode(), p.stderr.decode()

    def test_help(self):
        for option in ('--help', '-h'):
            with self.subTest(option=option):
                status, out, err = self.run_with(option)
                self.assertEqual((status, err), (0, ''))
                self.assertTrue(out.startswith('Usage: provision [--help | --version]\n'), out)
                self.assertIn('config.toml', out)
                self.assertIn('man provision', out)

    def test_version(self):
        status, out, err = self.run_with('--version')
        self.assertEqual((status, err), (0, ''))
        self.assertRegex(out, r'^provision \d+\.\d+\.\d+\n$')

    def test_anything_else_is_refused(self):
        for args, problem in ((['--hlep'], 'unknown argument "--hlep"'),
                              (['config.toml'], 'unknown argument "config.toml"'),
                              (['--help', 'x'], 'provision takes at most one argument')):
            with self.subTest(args=args):
                status, out, err = self.run_with(*args)
                self.assertEqual((status, out), (2, ''))
                self.assertTrue(err.startswith('provision: %s\n\nUsage: provision' % problem), err)


class SuccessfulLoads(unittest.TestCase):
    def test_dump_then_masked_message(self):
        config = (b'server_url = "https://example.test/api"\nlanguage = "ca"\n'
                  b'[wifi]\nSSID = "Lab <2>"\npassword = "hunter2"\n'
                  b'[authorization]\ntype = "token"\n[authorization.token]\ntoken = "abc"\n')
        out, err = run_until_logged(config, 'JSON config: ')
        dump = out.decode('utf-8')
        self.assertRegex(dump, r'^\(\*Controller\)\(0x[0-9a-f]+\)\(\{\n')
        self.assertIn('  SSID: (string) (len=7) "Lab <2>",\n', dump)
        self.assertIn('  Password: (string) (len=3) "***",\n', dump)
        self.assertIn('  Token: (*TokenConfig)(0x', dump)
        self.assertNotIn('hunter2', dump)
        self.assertTrue(dump.endswith('})\n'))

        first = json.loads(log_lines(err)[0])
        self.assertEqual(first['level'], 'info')
        self.assertEqual(
            first['message'],
            'JSON config: {"server_url":"https://example.test/api","language":"ca","logo_image":"pelmar",'
            '"wifi":{"ssid":"Lab \\u003c2\\u003e","password":"***","type":"wpa2"},'
            '"authorization":{"type":"token","token":{"token":"***"}}}')
        self.assertNotIn(b'hunter2', err)
        self.assertNotIn(b'"abc"', err)

    def test_enumeration_values_that_take_the_default_are_warned_of_first(self):
        out, err = run_until_logged(b'language = 1\n[wifi]\ntype = "WPA2_EAP"\n', 'JSON config: ')
        entries = [json.loads(l) for l in log_lines(err)]
        self.assertEqual([(e['level'], e['message']) for e in entries[:2]], [
            ('warn', 'config.toml, line 1: language "1" is not one of en, es, ca: using en'),
            ('warn', 'config.toml, line 3: wifi.type "WPA2_EAP" is not one of wpa2, wpa2_eap: using wpa2')])
        self.assertEqual(entries[2]['level'], 'info')
        self.assertIn('"language":"en"', entries[2]['message'])
        self.assertIn(' Language: (LanguageType) en,\n', out.decode('utf-8'))

    def test_empty_file_gives_the_defaults(self):
        out, err = run_until_logged(b'# nothing but a comment\n\n', 'JSON config: ')
        dump = out.decode('utf-8')
        self.assertIn(' Language: (LanguageType) en,\n', dump)
        self.assertIn('  Type: (WiFiType) wpa2,\n', dump)
        self.assertIn('  OAuthPassword: (*OAuthPasswordConfig)(<absent>),\n', dump)
        first = json.loads(log_lines(err)[0])
        self.assertEqual(
            first['message'],
            'JSON config: {"server_url":"","language":"en","logo_image":"pelmar",'
            '"wifi":{"ssid":"","password":"","type":"wpa2"},"authorization":{"type":"none"}}')

    def test_failed_allocation_is_a_fatal_entry(self):
        # Under a small address space a large but valid file cannot be
        # decoded: the run still ends with a log entry and status 255. (A
        # small file loads under the same limit.)
        with open(PROVISION, 'rb') as f:
            if b'__asan_init' in f.read():
                self.skipTest('the address sanitizer needs a large address space')
        config = b'language = {' + b'.'.join([b'a'] * 500000) + b' = 1}\n'
        with tempfile.TemporaryDirectory() as folder:
            prepare(folder, config)
            p = subprocess.run(['/bin/sh', '-c', 'ulimit -v 20000 && exec "$0"', PROVISION], cwd=folder,
                               capture_output=True, timeout=30)
        self.assertEqual(p.returncode, 255, p.stderr)
        entry = json.loads(log_lines(p.stderr)[-1])
        self.assertEqual((entry['level'], entry['message']), ('fatal', 'Out of memory'))

    def test_closed_standard_output_changes_nothing_else(self):
        with tempfile.TemporaryDirectory() as folder:
            prepare(folder, b'[wifi]\nssid = 1\n')
            p = subprocess.run([PROVISION], cwd=folder, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, timeout=10)
            self.assertEqual(p.returncode, 255)
            # A pipe whose reader has gone: writes fail, the process goes on.
            r, w = os.pipe()
            os.close(r)
            q = subprocess.run([PROVISION], cwd=folder, stdout=w, stderr=w, timeout=10)
            os.close(w)
            self.assertEqual(q.returncode, 255)


if __name__ == '__main__':
    PROVISION = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
