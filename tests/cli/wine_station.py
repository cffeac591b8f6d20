#!/usr/bin/python3
"""Runs the Windows build of provision-station under Wine against devices on
pseudo-terminals that it finds by itself, as wine_adapter.py runs the tool:
fake_adapter.exe registers an adapter with the device's USB IDs under a COM
name in the Wine prefix, and the prefix's dosdevices link of that name leads
to a pty whose far end plays the device.

    wine_station.py --station provision-station.exe --fake-adapter fake_adapter.exe
                    --wine-run wine-run.sh --wine-prefix DIR --com 60 [Case.test_name]

The cases use COM<com> and COM<com+1>. An adapter is plugged in by linking
its COM name to a new terminal and then registering it; it is pulled out by
removing the registration and then hanging up the terminal, as Windows drops
an unplugged adapter from the present devices while its handle fails.

What Wine 8 does here, which the cases keep to:
- An adapter can be registered, removed and registered again while the
  station runs, and two can be registered at once; each listing sees the
  registrations as they stand, and a new link under a COM name takes effect
  at the next open, with the same wineserver.
- It has no notifications of arriving ports, so the station sees an adapter
  at its next listing, up to 2 seconds later; and a device that comes back
  on a port that never left the listing (a new terminal under a name that
  stayed registered) is not taken again, since only the port's absence from
  a listing tells the station that its adapter was pulled out.
- It does not end a read at the port's time-outs for the first byte. The
  port layer ends each wait at a limit of its own, cancelling the request,
  so a silent device gets its "no-answer" on time and a session sees a stop
  within half a second, as on Windows.
- A terminal whose output is stopped (tcflow TCOOFF on the port's end, as
  a device's flow control holds a line) takes no byte of a write: the
  write's request waits until it is cancelled, so a stalled write can be
  played.
- SIGINT reaches the station as the console's Ctrl-C, whether or not it has
  a console, on a thread of its own.
"""
import csv
import io
import json
import os
import signal
import subprocess
import sys
import tempfile
import termios
import time
import unittest

import tool_args
import wine_adapter

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
from simulated_adapter import SimulatedAdapter  # noqa: E402

ARGS = None
TIMEOUT = 30
HEADER = ['started', 'ended', 'port', 'usb_location', 'usb_serial', 'result', 'first_line', 'seconds', 'version',
          'unit', 'lot_row', 'attempt', 'device_id']
TIME_STAMP = r'^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d)$'


class Adapter:
    """An adapter at COM<number>, with the device behind it."""

    def __init__(self, number):
        self.port = f'COM{number}'
        self.line = None
        self.received = b''
        self.message = None

    def plug(self, stalled=False):
        """Plugged in; `stalled`: its line sends nothing, from before the
        station can open it."""
        self.line = SimulatedAdapter(os.path.join(ARGS.wine_prefix, 'dosdevices', self.port.lower()))
        if stalled:
            termios.tcflow(self.line.port_end, termios.TCOOFF)
        self.received = b''
        self.message = None
        done = wine_adapter.wine(ARGS.fake_adapter, 'plug', self.port)
        if done.returncode != 0:
            raise AssertionError(done.stderr.decode(errors='replace'))

    def unplug(self):
        """Pulled out; returns every byte the device received meanwhile."""
        wine_adapter.wine(ARGS.fake_adapter, 'unplug', self.port)
        if self.line:
            self.received += self.line.read(timeout=0)
            self.line.pull_out(hang_up=True)
            self.line = None
        return self.received

    def read_message(self):
        """The station's message: compact JSON without a terminator."""
        deadline = time.monotonic() + TIMEOUT
        while True:
            try:
                message = json.loads(self.received)
                self.message = self.received
                return message
            except ValueError:
                pass
            chunk = self.line.read(timeout=max(0.0, deadline - time.monotonic()))
            if not chunk:
                raise AssertionError(f'no complete message on {self.port}: {self.received!r}')
            self.received += chunk

    def answer(self, *lines):
        for line in lines:
            self.line.send(line + b'\r\n')


class Station:
    """provision-station running in a folder of its own, its streams in files."""

    def __init__(self, folder, *args, stdin=subprocess.DEVNULL, stdout=None):
        with open(os.path.join(folder, 'config.toml'), 'wb') as f:
            f.write(wine_adapter.CONFIG)
        self.folder = folder
        self.out = open(os.path.join(folder, 'stdout'), 'wb')
        self.err = open(os.path.join(folder, 'stderr'), 'wb')
        self.process = subprocess.Popen([ARGS.wine_run, ARGS.station, *args], cwd=folder,
                                        env=wine_adapter.wine_env(), stdin=stdin,
                                        stdout=self.out if stdout is None else stdout, stderr=self.err)

    def text(self, name):
        with open(os.path.join(self.folder, name), 'rb') as f:
            return f.read().decode('utf-8', 'replace')

    def lines(self):
        """The whole lines of standard output after the dump, which ends with
        a line "})"."""
        return self.text('stdout').partition('\n})\n')[2].split('\n')[:-1]

    def messages(self):
        """The log's messages, from its whole lines."""
        return [json.loads(line)['message'] for line in self.text('stderr').split('\n')[:-1]]

    def wait_for(self, what, condition):
        def done():
            if self.process.poll() is not None:
                raise AssertionError(f'the station ended with status {self.process.returncode}:\n'
                                     + self.text('stderr')[-2000:])
            return condition()
        wine_adapter.wait_until(done, what)

    def wait_line(self, line):
        self.wait_for(repr(line), lambda: line in self.lines())

    def wait_message(self, message, count=1):
        self.wait_for(f'{count} x {message!r}', lambda: self.messages().count(message) >= count)

    def wait_waiting(self, count):
        """Waits for the station's count-th "Waiting for an adapter...": said
        in the round that found no device busy, after the listing of that
        round."""
        self.wait_message('Waiting for an adapter...', count)

    def stop(self):
        """Ctrl-C: Wine turns SIGINT into the console's CTRL_C_EVENT."""
        self.process.send_signal(signal.SIGINT)

    def finished(self):
        """The exit status; None when Wine killed the process as it ended.
        Wine 8 now and then ends a process with SIGKILL when it exits while
        the thread that brought Ctrl-C is still on its way out (about one
        run in fifteen here; never when it ends on its own, with --once).
        The summary then tells what the status would have said."""
        status = self.process.wait(TIMEOUT)
        return None if status == -signal.SIGKILL else status

    @property
    def results(self):
        return os.path.join(self.folder, 'provision-results.csv')

    def records(self):
        with open(self.results, 'rb') as f:
            data = f.read()
        assert data.startswith(b'\xef\xbb\xbf') and data.endswith(b'\r\n'), data[:200]
        rows = list(csv.reader(io.StringIO(data[3:].decode(), newline='')))
        assert rows[0] == HEADER, rows[0]
        return rows[1:]

    def close(self):
        if self.process.stdin:
            self.process.stdin.close()
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.out.close()
        self.err.close()


class StationCase(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.folder = folder.name
        self.adapters = [Adapter(ARGS.com), Adapter(ARGS.com + 1)]
        for a in self.adapters:
            # Left behind by a run that was stopped half way.
            a.unplug()
            self.addCleanup(a.unplug)

    def start(self, *args, **streams):
        station = Station(self.folder, *args, **streams)
        self.addCleanup(station.close)
        station.wait_waiting(1)
        return station

    def provision(self, station, adapter, first_line, *more):
        """Plugs the adapter in, checks the message and answers."""
        adapter.plug()
        message = adapter.read_message()
        self.assertEqual(message['wifi']['ssid'], wine_adapter.ODD_VALUE)
        adapter.answer(first_line, *more)

    def unplugAfterOneMessage(self, adapter):
        """Pulls the adapter out and checks that its device received the
        message once and nothing else."""
        message = adapter.message
        self.assertEqual(adapter.unplug(), message)

    def assertRecords(self, station, expected, in_order=True):
        """Each record's port, USB serial number, result and first line; the
        fake adapter has no location."""
        rows = station.records()
        got = [(r[2], r[3], r[4], r[5], r[6]) for r in rows]
        want = [(port, '', 'FAKEADAPTER' + port[3:], result, first) for port, result, first in expected]
        self.assertEqual(got if in_order else sorted(got), want if in_order else sorted(want))
        for r in rows:
            self.assertRegex(r[0], TIME_STAMP)
            self.assertLessEqual(r[0], r[1])
            self.assertGreaterEqual(float(r[7]), 0)


class InARow(StationCase):
    def test_three_devices_on_one_adapter(self):
        station = self.start()
        a = self.adapters[0]
        for i in range(3):
            self.provision(station, a, b'OK %d' % i, b'ready %d' % i)
            station.wait_line(f'{a.port}: ready {i}')
            # Pulled out; the next comes once the station has listed the
            # ports without it, which only the round that finds no device
            # busy tells.
            self.unplugAfterOneMessage(a)
            station.wait_message(f'Port {a.port} unplugged', i + 1)
            station.wait_waiting(i + 2)
        results = [line for line in station.lines() if ' ok after ' in line]
        self.assertEqual(len(results), 3, station.lines())
        for i, line in enumerate(results):
            self.assertRegex(line, rf'^{a.port}: ok after \d+\.\d\d s, first line "OK {i}"; {i + 1} ok, 0 failed$')
        station.stop()
        self.assertIn(station.finished(), (0, None))
        self.assertEqual(station.lines()[-1], 'Stopped: 3 devices, 3 ok, 0 failed')
        self.assertRecords(station, [(a.port, 'ok', f'OK {i}') for i in range(3)])


class TwoAtOnce(StationCase):
    def test_two_adapters_together(self):
        station = self.start()
        a, b = self.adapters
        a.plug()
        b.plug()
        for adapter in (a, b):
            adapter.read_message()
            adapter.answer(b'OK ' + adapter.port.encode(), b'ready')
        for adapter in (a, b):
            station.wait_line(f'{adapter.port}: ready')
        results = sorted(line.split(';')[0] for line in station.lines() if ' ok after ' in line)
        self.assertEqual(len(results), 2, station.lines())
        for adapter, line in zip((a, b), results):
            self.assertRegex(line, rf'^{adapter.port}: ok after \d+\.\d\d s, first line "OK {adapter.port}"$')
        for adapter in (a, b):
            self.unplugAfterOneMessage(adapter)
        self.assertRecords(station, [(a.port, 'ok', f'OK {a.port}'), (b.port, 'ok', f'OK {b.port}')], in_order=False)


class Stop(StationCase):
    def test_ctrl_c_with_devices_plugged_in(self):
        # Ctrl-C reaches the station while it holds both ports: it stops
        # each session, which closes its port, and sums up. One device gave
        # another answer than expected, so the status is 1.
        station = self.start('--expect', 'OK')
        a, b = self.adapters
        self.provision(station, a, b'OK fine')
        self.provision(station, b, b'ERROR 7')
        station.wait_for('two results', lambda: sum(' after ' in line for line in station.lines()) == 2)
        station.stop()
        # The sessions' reads end on time (see above): the station ends
        # with the devices still plugged in.
        self.assertIn(station.finished(), (1, None))
        for adapter in (a, b):
            self.unplugAfterOneMessage(adapter)
        self.assertEqual(station.lines()[-1], 'Stopped: 2 devices, 1 ok, 1 failed')
        self.assertEqual(sorted(r[5] for r in station.records()), ['ok', 'unexpected-answer'])

    def test_ctrl_c_with_a_silent_device_plugged_in(self):
        # One device answered (with another answer than expected, so the
        # status is 1 whatever the stop makes of the other) and one is still
        # silent within its long answer time when Ctrl-C comes.
        station = self.start('--expect', 'OK', '--answer-within', '600')
        a, b = self.adapters
        self.provision(station, a, b'ERROR 7')
        station.wait_for('the first result', lambda: any(' after ' in line for line in station.lines()))
        b.plug()
        b.read_message()
        started = time.monotonic()
        station.stop()
        self.assertIn(station.finished(), (1, None))
        self.assertLess(time.monotonic() - started, 10)
        self.assertRegex(station.lines()[-1], r'^Stopped: \d+ devices?, 0 ok, \d+ failed$')
        self.assertEqual([r[5] for r in station.records() if r[2] == a.port], ['unexpected-answer'])
        for adapter in (a, b):
            self.unplugAfterOneMessage(adapter)

    def test_ctrl_c_while_waiting(self):
        station = self.start()
        station.stop()
        self.assertIn(station.finished(), (0, None))
        self.assertEqual(station.lines(), ['Stopped: 0 devices, 0 ok, 0 failed'])


class Silent(StationCase):
    def test_device_that_never_answers(self):
        station = self.start('--answer-within', '2')
        a = self.adapters[0]
        a.plug()
        a.read_message()
        station.wait_for('a result', lambda: any(' after ' in line for line in station.lines()))
        [result] = [line for line in station.lines() if ' after ' in line]
        self.assertRegex(result, rf'^{a.port}: no-answer after 2\.\d\d s; 0 ok, 1 failed$')
        self.assertRecords(station, [(a.port, 'no-answer', '')])
        self.unplugAfterOneMessage(a)


class Stalled(StationCase):
    def test_line_that_takes_nothing(self):
        # The device's flow control holds the line: the write gives up after
        # 3 seconds, and the device's result says so.
        station = self.start()
        a = self.adapters[0]
        a.plug(stalled=True)
        station.wait_for('a result', lambda: any(' after ' in line for line in station.lines()))
        [result] = [line for line in station.lines() if ' after ' in line]
        self.assertRegex(result, rf'^{a.port}: write-failed after 3\.\d\d s; 0 ok, 1 failed$')
        self.assertIn('the port took no data for 3 s',
                      [json.loads(line).get('error') for line in station.text('stderr').split('\n')[:-1]])
        self.assertRecords(station, [(a.port, 'write-failed', '')])
        station.stop()
        self.assertIn(station.finished(), (1, None))
        self.assertRegex(station.lines()[-1], r'^Stopped: 1 devices?, 0 ok, 1 failed$')


class Fleet(StationCase):
    def test_each_unit_once_across_a_restart(self):
        # A lot of two units saved as a spreadsheet saves it: each device
        # gets the next unit's token, a restart carries on after what its
        # journal says was issued, and a device beyond the lot gets nothing.
        lot = b'\xef\xbb\xbfunit,authorization.token.token\r\nK-1,tok-one-1111\r\nK-2,tok-two-2222\r\n'
        with open(os.path.join(self.folder, 'lot.csv'), 'wb') as f:
            f.write(lot)
        a = self.adapters[0]
        tokens = []
        for run, (said, results) in enumerate([('lot.csv: 2 units, 0 issued, 2 left', 1),
                                                ('lot.csv: 2 units, 1 issued, 1 left', 2)]):
            station = self.start('--values', 'lot.csv')
            self.assertIn(said + '\n', station.text('stdout'))
            for i in range(results):
                a.plug()
                if run == 1 and i == 1:
                    station.wait_for('a result', lambda: any(' no-values after ' in line for line in station.lines()))
                    self.assertEqual(a.unplug(), b'')
                    break
                tokens.append(a.read_message()['authorization']['token']['token'])
                a.answer(b'OK')
                station.wait_for('a result', lambda: any(' ok after ' in line for line in station.lines()))
                self.unplugAfterOneMessage(a)
                station.wait_message(f'Port {a.port} unplugged')
                station.wait_waiting(2)
            station.stop()
            self.assertIn(station.finished(), (run, None))
        self.assertEqual(tokens, ['tok-one-1111', 'tok-two-2222'])
        [ok] = [line for line in station.lines() if ' ok after ' in line]
        self.assertRegex(ok, rf'^{a.port} unit K-2: ok after ')
        self.assertIn('lot.csv has no unit left: 2 of 2 issued', station.messages())
        self.assertEqual([(r[5], r[9], r[10], r[11]) for r in station.records()],
                         [('ok', 'K-1', '2', '1'), ('ok', 'K-2', '3', '1'), ('no-values', '', '', '')])
        with open(os.path.join(self.folder, 'lot.csv.issued'), 'rb') as f:
            journal = f.read()
        self.assertEqual(journal.count(b'issued,'), 2, journal)
        self.assertNotIn(b'tok-', journal)

    def test_scanned_label_picks_the_unit(self):
        # A scanner types the label and Enter: the next device gets that
        # unit's row, whatever the file order. Standard input is a pipe, or
        # a terminal, which Wine makes the process's console.
        with open(os.path.join(self.folder, 'lot.csv'), 'wb') as f:
            f.write(b'unit,authorization.token.token\nK-1,tok-one-1111\nK-2,tok-two-2222\nK-3,tok-three-3333\n')
        a = self.adapters[0]
        for n, (kind, label, row) in enumerate([('pipe', 'K-2', '3'), ('console', 'K-3', '4')]):
            with self.subTest(kind):
                if kind == 'pipe':
                    station = self.start('--values', 'lot.csv', '--scan', stdin=subprocess.PIPE)
                    typed = station.process.stdin
                else:
                    # Wine makes a console of the terminal that standard
                    # output is (shown in plain lines: its board is not
                    # read here); its keys are the input. Enter is CR.
                    keys, terminal = os.openpty()
                    self.addCleanup(os.close, keys)
                    self.addCleanup(os.close, terminal)
                    station = self.start('--values', 'lot.csv', '--scan', '--plain', stdin=terminal, stdout=terminal)
                    typed = os.fdopen(os.dup(keys), 'wb', buffering=0)
                    self.addCleanup(typed.close)
                # Keys typed before Wine's console reads its terminal may be
                # lost: the scanner types the label again until it is seen,
                # as an operator would scan again.
                seen = lambda: f'Scanned {label}: plug its device in' in station.messages()
                for _ in range(10):
                    typed.write(label.encode() + b'\r' + (b'\n' if kind == 'pipe' else b''))
                    typed.flush()
                    deadline = time.monotonic() + 3
                    while not seen() and time.monotonic() < deadline:
                        time.sleep(0.1)
                    if seen():
                        break
                station.wait_for('the scan', seen)
                a.plug()
                token = a.read_message()['authorization']['token']['token']
                self.assertEqual(token, {'K-2': 'tok-two-2222', 'K-3': 'tok-three-3333'}[label])
                a.answer(b'OK')
                station.wait_for('a record', lambda: os.path.exists(station.results) and len(station.records()) > n)
                self.unplugAfterOneMessage(a)
                station.stop()
                self.assertIn(station.finished(), (0, None))
                self.assertEqual([(r[5], r[9], r[10]) for r in station.records()][n], ('ok', label, row))


def main():
    global ARGS
    if sys.argv[1:] == ['--list']:
        # The cases, for the test build to register one by one.
        for case in StationCase.__subclasses__():
            print(case.__name__)
        return
    ARGS, argv = tool_args.parse(['station', 'fake-adapter', 'wine-run', 'wine-prefix'],
                                 lambda parser: parser.add_argument('--com', type=int, required=True))
    wine_adapter.ARGS = ARGS
    # The prefix and its server, made on first use.
    subprocess.run(['bash', '-c', '. "$1"', '_', os.path.join(os.path.dirname(ARGS.wine_run), 'wine-prefix.sh')],
                   env=wine_adapter.wine_env(), check=True, stdin=subprocess.DEVNULL)
    unittest.main(argv=argv, verbosity=2)


if __name__ == '__main__':
    main()
