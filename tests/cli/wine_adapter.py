#!/usr/bin/python3
"""Runs the Windows build under Wine as a user meets it, against a device on
a pseudo-terminal that the tool finds by itself: fake_adapter.exe registers
an adapter with the device's USB IDs under a COM name in a Wine prefix of
these tests' own, and the prefix's dosdevices link of that name leads to the
pty's slave end, whose master end plays the device.

    wine_adapter.py --windows provision.exe --fake-adapter fake_adapter.exe
                    --wine-run wine-run.sh --wine-prefix DIR --com 60 [Case.test_name]

The prefix is separate from the one the other tests use: while the adapter
is registered, every run of the tool in the prefix would find it and take
the port.
"""
import datetime
import fcntl
import json
import os
import re
import select
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

import tool_args

# The simulated adapter is shared with the tests one folder up.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
from simulated_adapter import SimulatedAdapter  # noqa: E402

ARGS = None

TIMEOUT = 30

# Values with letters of two and three bytes in UTF-8 (é, €, Greek) and
# characters that the dump shows quoted and escaped (double quote,
# backslash, tab), as written in TOML and as the tool reads them. The dump
# escapes them as TOML does, so it shows them as written.
ODD = r'''é € Αθήνα \"q\" \\ \t <b> 's' &'''
ODD_VALUE = 'é € Αθήνα "q" \\ \t <b> \'s\' &'
CONFIG = f'''
server_url = "https://example.test/{ODD}"
language = "es"
[wifi]
ssid = "{ODD}"
password = "πάσσword"
[authorization]
type = "token"
[authorization.token]
token = "{ODD}"
'''.encode()

# What the device answers, line by line, each once the one before has been
# relayed, so that no read joins two of them. One carries a byte that is no
# UTF-8. None has a character beyond the basic plane: Wine's console keeps
# one UTF-16 unit per cell and shows each half of a surrogate pair as U+FFFD,
# however whole the pair comes (the pieces handed to the console keep pairs
# whole; console_text_test.cpp checks that).
ANSWERS = [
    'Réponse <1> "ok" é € Αθήνα'.encode(),
    'Ελληνικά · ñ · ß · ü'.encode(),
    b'lone \xff byte',
    b'last',
]

# The dump shows a record's address where it opens: "(0x...)(".
ADDRESS = re.compile(rb'\(0x[0-9a-f]+\)\(')
TIME = re.compile(rb'^\{"time":"[^"]*"', re.M)

# What Wine's console writes to the terminal besides the text: control
# sequences (cursor hidden and shown, line erased, colours) and operating
# system commands (the window title). They are set aside before comparing;
# the text itself must be the same.
CSI = re.compile(rb'\x1b\[[0-?]*[ -/]*[@-~]')
OSC = re.compile(rb'\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)')
ESC = re.compile(rb'\x1b[@-Z\\-_]')


def terminal_text(raw):
    text = OSC.sub(b'', CSI.sub(b'', raw))
    text = ESC.sub(b'', text)
    # The console ends each line with CR LF; output processing is off on the
    # pty, so nothing else adds a CR.
    return text.replace(b'\r\n', b'\n')


def wine_env():
    return dict(os.environ, WINEPREFIX=ARGS.wine_prefix)


def wine(*command, **kwargs):
    return subprocess.run([ARGS.wine_run, *command], env=wine_env(), stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=120, **kwargs)


def wait_until(condition, what, timeout=TIMEOUT):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f'no {what} within {timeout} seconds')
        time.sleep(0.02)


class Device(SimulatedAdapter):
    """The device on the far end of the adapter's port."""

    def __init__(self):
        super().__init__(os.path.join(ARGS.wine_prefix, 'dosdevices', f'com{ARGS.com}'))

    def read_message(self):
        """The tool's message: compact JSON without a terminator."""
        got = b''
        deadline = time.monotonic() + TIMEOUT
        while True:
            try:
                return json.loads(got)
            except ValueError:
                pass
            chunk = self.read(timeout=max(0.0, deadline - time.monotonic()))
            if not chunk:
                raise AssertionError(f'no complete message from the tool: {got!r}')
            got += chunk

    def send_line(self, line):
        self.send(line + b'\r\n')


class Stream:
    """One standard stream of a run: a file, or a pseudo-terminal that makes
    it a console under Wine."""

    def __init__(self, folder, name, console):
        self.console = console
        self.raw = b''
        if console:
            self.master, self.end = os.openpty()
            # Wide and tall enough that no line wraps and nothing scrolls
            # off; no output processing, so the console's own CR LF shows.
            fcntl.ioctl(self.end, termios.TIOCSWINSZ, struct.pack('HHHH', 500, 2000, 0, 0))
            attrs = termios.tcgetattr(self.end)
            attrs[1] &= ~termios.OPOST
            termios.tcsetattr(self.end, termios.TCSANOW, attrs)
        else:
            self.path = os.path.join(folder, name)
            self.file = open(self.path, 'wb')
            self.end = self.file.fileno()

    def text(self):
        if not self.console:
            with open(self.path, 'rb') as f:
                return f.read()
        while select.select([self.master], [], [], 0)[0]:
            try:
                chunk = os.read(self.master, 65536)
            except OSError:  # the terminal is gone with its last process
                break
            if not chunk:
                break
            self.raw += chunk
        return terminal_text(self.raw)

    def close(self):
        if self.console:
            if self.master is not None:
                os.close(self.master)
                os.close(self.end)
            self.master = None
        else:
            self.file.close()


class Run:
    """One run of the tool in a folder with CONFIG; `console` names the
    stream, "out" or "err", that is a console, or none."""

    def __init__(self, folder, console=None):
        with open(os.path.join(folder, 'config.toml'), 'wb') as f:
            f.write(CONFIG)
        self.out = Stream(folder, 'stdout', console == 'out')
        self.err = Stream(folder, 'stderr', console == 'err')
        # Wine gives the process a console when one of its standard streams
        # is a terminal; the input is then the same terminal.
        stdin = self.out.end if console == 'out' else self.err.end if console == 'err' else subprocess.DEVNULL
        self.process = subprocess.Popen([ARGS.wine_run, ARGS.windows], cwd=folder, env=wine_env(),
                                        stdin=stdin, stdout=self.out.end, stderr=self.err.end)

    def wait_for(self, stream, text):
        """Waits until `stream` shows `text`, or a whole line that holds
        `text` when it is a compiled pattern."""
        def shown():
            if self.process.poll() is not None:
                raise AssertionError(f'the tool ended with status {self.process.returncode}')
            if isinstance(text, re.Pattern):
                return text.search(stream.text()) is not None
            return text in stream.text()
        wait_until(shown, repr(text))

    def log(self):
        return [json.loads(line) for line in self.err.text().decode('utf-8', 'replace').splitlines()]

    def stop(self):
        if self.process.returncode is None:
            self.process.kill()
            self.process.wait()
        self.out.close()
        self.err.close()


class AdapterCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        plugged = wine(ARGS.fake_adapter, 'plug', f'COM{ARGS.com}')
        if plugged.returncode != 0:
            raise AssertionError(plugged.stderr.decode(errors='replace'))

    @classmethod
    def tearDownClass(cls):
        wine(ARGS.fake_adapter, 'unplug', f'COM{ARGS.com}')

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.device = Device()
        self.addCleanup(self.folder.cleanup)
        self.addCleanup(lambda: self.device.close())

    def start(self, console=None):
        run = Run(self.folder.name, console)
        self.addCleanup(run.stop)
        message = self.device.read_message()
        self.assertEqual(message['wifi']['ssid'], ODD_VALUE)
        self.assertEqual(message['authorization']['token']['token'], message['wifi']['ssid'])
        return run

    def relay(self, run, answer):
        """The device answers a line and waits until the tool relays it."""
        self.device.send_line(answer)
        run.wait_for(run.out, answer.decode('utf-8', 'replace').encode() + b'\n'
                     if run.out.console else answer + b'\n')


class Console(AdapterCase):
    """On a console the tool shows the same text as it writes to a file."""

    def whole_run(self, console):
        run = self.start(console)
        try:
            for answer in ANSWERS:
                self.relay(run, answer)
            # A log line is written whole before the relay goes on.
            run.wait_for(run.err, re.compile(rb'"message":"Response: [^\n]*\n'))
            out, err = run.out.text(), run.err.text()
            if console:
                # Wine's console put the text there: it ends lines with CR LF,
                # where bytes written to the terminal as they are (output
                # processing is off) would end with LF alone.
                raw = (run.out if console == 'out' else run.err).raw
                self.assertEqual(raw.count(b'\n'), raw.count(b'\r\n'), raw[:300])
            return out, err
        finally:
            # The next run needs the port.
            run.stop()

    def test_dump_log_and_relay(self):
        out, err = self.whole_run(None)
        self.assertIn(f'SSID: (string) (len={len(ODD_VALUE.encode())}) "{ODD}",\n'.encode(), out)
        self.assertIn(b'Token: (string) (len=3) "***"\n', out)
        self.assertTrue(out.endswith(b'\n'.join(ANSWERS) + b'\n'), out[-200:])
        # What a console must show for the bytes that reach a file: the
        # same, but a byte that begins no UTF-8 sequence shows as U+FFFD.
        expected = {
            'out': ADDRESS.sub(b'(0x)(', out).replace(b'\xff', '\ufffd'.encode()),
            'err': TIME.sub(b'{"time":""', err).replace(b'\xff', '\ufffd'.encode()),
        }
        for console in ('out', 'err'):
            with self.subTest(console):
                self.device.close()
                self.device = Device()
                shown_out, shown_err = self.whole_run(console)
                shown = shown_out if console == 'out' else shown_err
                mask = ADDRESS.sub(b'(0x)(', shown) if console == 'out' else TIME.sub(b'{"time":""', shown)
                self.assertEqual(mask, expected[console])


class Unplug(AdapterCase):
    """The adapter pulled out in the middle of a run and plugged in again."""

    def test_device_leaves_and_comes_back(self):
        port = f'COM{ARGS.com}'
        run = self.start()
        self.relay(run, b'before')
        self.device.pull_out()
        # Two failed attempts, so that a pause lies between them.
        failed = f'Failed to open port {port}'
        wait_until(lambda: sum(e.get('message') == failed for e in run.log()) >= 2, 'second failed reopen')
        self.device.plug_in()
        wait_until(lambda: any(e.get('message') == f'Port {port} reopened' for e in run.log()), 'reopen')
        self.relay(run, b'after')
        self.assertEqual(run.out.text().split(b'\n')[-3:], [b'before', b'after', b''])

        log = run.log()
        at = next(i for i, e in enumerate(log) if e.get('message') == 'Response: before') + 1
        read_failed, closed = log[at], log[at + 1]
        self.assertEqual((read_failed['level'], read_failed['message']), ('error', 'Failed to read from port'))
        self.assertRegex(read_failed['error'], r'^Port has been closed: .')
        self.assertEqual((closed['level'], closed['message']), ('debug', 'Port closed. Retrying...'))
        attempts = log[at + 2:]
        self.assertEqual([(e['level'], e['message']) for e in attempts[-2:]],
                         [('debug', f'Reopening port {port}'), ('debug', f'Port {port} reopened')])
        failures = attempts[:-2]
        self.assertGreaterEqual(len(failures), 4)
        self.assertEqual(len(failures) % 2, 0, failures)
        for reopening, failure in zip(failures[0::2], failures[1::2]):
            self.assertEqual((reopening['level'], reopening['message']), ('debug', f'Reopening port {port}'))
            self.assertEqual((failure['level'], failure['message'], failure['error']),
                             ('error', failed, 'Serial port not found'))
        # Each failed attempt is followed by the 2-second pause (stamps are
        # cut to the millisecond).
        starts = [datetime.datetime.fromisoformat(e['time']) for e in attempts[0::2]]
        for earlier, later in zip(starts, starts[1:]):
            self.assertGreaterEqual(later - earlier, datetime.timedelta(seconds=2) - datetime.timedelta(milliseconds=1))


class Stop(AdapterCase):
    """Stopped with Ctrl-C, the tool gives the port back as it found it."""

    def line(self):
        iflag, _, cflag, _, ispeed, ospeed, _ = termios.tcgetattr(self.device.port_end)
        return (ispeed, ospeed, cflag & (termios.CSIZE | termios.CSTOPB | termios.CRTSCTS),
                iflag & (termios.IXON | termios.IXOFF))

    def test_ctrl_c_gives_the_port_back(self):
        # Settings that the tool changes, and that the port's settings
        # record can hold, so that Wine can put them back.
        attrs = termios.tcgetattr(self.device.port_end)
        attrs[0] |= termios.IXON | termios.IXOFF
        attrs[2] |= termios.CSTOPB | termios.CRTSCTS
        attrs[4] = attrs[5] = termios.B9600
        termios.tcsetattr(self.device.port_end, termios.TCSANOW, attrs)
        found = self.line()

        run = self.start()
        self.relay(run, b'before')
        self.assertNotEqual(self.line(), found, 'the tool set the line')
        # Wine takes SIGINT for the console's Ctrl-C.
        run.process.send_signal(signal.SIGINT)
        run.process.wait(TIMEOUT)
        self.assertEqual(self.line(), found)
        # The default handling ended it, with nothing more said. (Its status
        # is Windows' STATUS_CONTROL_C_EXIT; Wine 8 ends with 0 instead.)
        self.assertEqual(run.log()[-1]['message'], 'Response: before')


class LineRefused(AdapterCase):
    """The adapter's port refuses its line settings: the open fails with
    "Invalid serial port", and a warning names the port, the system's
    reason and the driver."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        # The port's name leads to a file, which Wine opens but cannot set
        # the line of.
        self.link = os.path.join(ARGS.wine_prefix, 'dosdevices', f'com{ARGS.com}')
        with open(os.path.join(self.folder.name, 'no-line'), 'w'):
            pass
        os.symlink(os.path.join(self.folder.name, 'no-line'), self.link)
        self.addCleanup(os.unlink, self.link)

    def test_warning_names_the_driver(self):
        port = f'COM{ARGS.com}'
        run = Run(self.folder.name)
        self.addCleanup(run.stop)
        run.process.wait(TIMEOUT)
        self.assertEqual(run.process.returncode, 1)
        log = [(e['level'], e['message'], e.get('error')) for e in run.log()]
        at = log.index(('error', f'Failed to open port {port}', 'Invalid serial port'))
        (level, warning, error), done = log[at + 1], log[at + 2:]
        self.assertEqual((level, error), ('warn', None))
        # Wine's reason is its own: an error code, or none.
        self.assertRegex(warning, rf'^{port} refused its line settings \((system error \d+: [^)]+|the system gave '
                         r'no error code)\); its driver: wch\.cn 3\.8\.2023\.2\. Some versions of this adapter\'s '
                         r'driver fail so on a second open: plug the adapter in again, or install another version of '
                         r'its driver$')
        self.assertEqual(done, [('error', 'No port took the device message', None)])


class NoCOMPort(AdapterCase):
    """The adapter without its driver: a device with its hardware IDs and no
    COM port. Wine keeps no problem code for a device (its status reads as
    none), so the diagnosis tells the case of no code."""

    @classmethod
    def setUpClass(cls):
        plugged = wine(ARGS.fake_adapter, 'plug-driverless', f'COM{ARGS.com}')
        if plugged.returncode != 0:
            raise AssertionError(plugged.stderr.decode(errors='replace'))

    @classmethod
    def tearDownClass(cls):
        wine(ARGS.fake_adapter, 'unplug-driverless', f'COM{ARGS.com}')

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def test_waiting_tool_says_why(self):
        run = Run(self.folder.name)
        self.addCleanup(run.stop)
        waiting = ('warn', 'No serial ports found. Retrying...')
        why = ('warn', 'The adapter USB\\VID_1A86&PID_7523 has no COM port: install the CH340 driver (Windows '
               'Update, or the chip maker\'s driver package), then plug the adapter in again')

        def entries():
            return [(e['level'], e['message']) for e in run.log() if e['level'] == 'warn']
        # Told once two waiting rounds have seen it, not at each one after.
        wait_until(lambda: entries().count(waiting) >= 3, 'third warning', timeout=TIMEOUT)
        warned = entries()
        self.assertEqual(warned, [waiting, waiting, why] + [waiting] * (len(warned) - 3))


def main():
    global ARGS
    if sys.argv[1:] == ['--list']:
        # The cases, for the test build to register one by one.
        for case in AdapterCase.__subclasses__():
            print(case.__name__)
        return
    ARGS, argv = tool_args.parse(['windows', 'fake-adapter', 'wine-run', 'wine-prefix'],
                                 lambda parser: parser.add_argument('--com', type=int, required=True))
    # The prefix and its server, made on first use.
    subprocess.run(['bash', '-c', '. "$1"', '_', os.path.join(os.path.dirname(ARGS.wine_run), 'wine-prefix.sh')],
                   env=wine_env(), check=True, stdin=subprocess.DEVNULL)
    unittest.main(argv=argv, verbosity=2)


if __name__ == '__main__':
    main()
