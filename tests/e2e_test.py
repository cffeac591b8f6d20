#!/usr/bin/env python3
"""End-to-end tests of the program on Linux: the test bed runs the real
driver, port layer and listing against a fixture sysfs tree, and device_sim.py
plays the device on a pseudo-terminal.

  e2e_test.py [--emulator PATH] --testbed PATH [unittest arguments, e.g. E2E.test_whole_run]
  e2e_test.py --list          the cases, one a line (whole_run, ...)

--emulator runs the test bed through PATH, as a cross build's tests run.
"""

import datetime
import fcntl
import json
import os
import re
import resource
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SIMULATOR = os.path.join(HERE, "device_sim.py")
TESTBED = None  # the command that starts the test bed, as a list
EMULATED = False  # whether it runs under an emulator

CONFIG = """\
server_url = "https://provisioning.example.test/api"
language = "es"

[wifi]
ssid = "Workshop"
password = "s3cret"
"""

TIME_STAMP = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d)$")
WAIT = 20  # seconds; only reached when something is wrong


def wait_until(cond, predicate, timeout=WAIT):
    deadline = time.monotonic() + timeout
    with cond:
        while not predicate():
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            cond.wait(left)
    return True


class Process:
    """A child whose output is gathered by threads as it comes."""

    def __init__(self, argv, cwd=None, closed=None, nonblocking=False, read_late=0, stdout=None, setup=None,
                 stderr=None, stdin=subprocess.DEVNULL):
        """`closed` names a standard descriptor (1 or 2) that the child
        starts without, as after `>&-` or `2>&-` in a shell. With
        `nonblocking` the child's standard output and error are pipes in
        non-blocking mode, as some launchers hand them over; `read_late`
        seconds pass before they are read. `stdout` and `stderr` are
        descriptors that the child writes to instead of pipes, `stdin` what
        it reads (nothing by default; subprocess.PIPE for the test to
        write); `setup` runs in the child before the program starts."""
        self.cond = threading.Condition()
        self.out = bytearray()
        self.err = bytearray()

        def prepare():
            if closed:
                os.close(closed)
            if nonblocking:
                for fd in (1, 2):
                    fcntl.fcntl(fd, fcntl.F_SETFL, fcntl.fcntl(fd, fcntl.F_GETFL) | os.O_NONBLOCK)
            if setup:
                setup()

        self.proc = subprocess.Popen(argv, cwd=cwd, stdin=stdin,
                                     stdout=stdout if stdout is not None else
                                     None if closed == 1 else subprocess.PIPE,
                                     stderr=stderr if stderr is not None else
                                     None if closed == 2 else subprocess.PIPE,
                                     preexec_fn=prepare if closed or nonblocking or setup else None)
        self.threads = [threading.Thread(target=self._pump, args=(stream, buf, read_late), daemon=True)
                        for stream, buf in ((self.proc.stdout, self.out), (self.proc.stderr, self.err))
                        if stream is not None]
        for t in self.threads:
            t.start()

    def _pump(self, stream, buf, late):
        time.sleep(late)
        while True:
            data = stream.read1(65536)
            with self.cond:
                if not data:
                    self.cond.notify_all()
                    return
                buf += data
                self.cond.notify_all()

    def finished(self, timeout=WAIT):
        try:
            self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None
        for t in self.threads:
            t.join(WAIT)
        return self.proc.returncode

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        self.finished()


class Tool(Process):
    def entries(self):
        """The log as (level, message, error) triples, each line checked for
        its layout."""
        with self.cond:
            text = bytes(self.err)
        result = []
        for line in text.split(b"\n")[:-1]:
            if EMULATED and line.startswith(b"qemu: "):
                continue  # the emulator's own report of a signal that dumps core
            pairs = json.loads(line, object_pairs_hook=lambda p: p)
            keys = [k for k, _ in pairs]
            fields = dict(pairs)
            assert keys in (["time", "level", "message"], ["time", "level", "error", "message"]), line
            assert TIME_STAMP.match(fields["time"]), line
            result.append((fields["level"], fields["message"], fields.get("error")))
        return result

    def times(self, message):
        with self.cond:
            text = bytes(self.err)
        stamps = []
        for line in text.split(b"\n")[:-1]:
            fields = json.loads(line)
            if fields["message"] == message:
                stamps.append(datetime.datetime.fromisoformat(fields["time"].replace("Z", "+00:00")))
        return stamps

    def wait_entry(self, entry, count=1):
        return wait_until(self.cond, lambda: self.entries().count(entry) >= count)

    def wait_out(self, data, entry=None):
        """Waits for `data` on standard output and, since the two streams
        are read apart, for the log entry that came before it."""
        return (wait_until(self.cond, lambda: data in self.out) and
                (entry is None or self.wait_entry(entry)))


class Simulator(Process):
    def __init__(self, link, script, expect=None, extra=()):
        argv = [sys.executable, SIMULATOR, "--link", link, "--script", script] + list(extra)
        if expect:
            argv += ["--expect", expect]
        super().__init__(argv)
        if not self.wait_event("ready"):
            raise RuntimeError("simulator did not start: " + self.err.decode(errors="replace"))

    def events(self):
        with self.cond:
            return bytes(self.out).decode().splitlines()

    def wait_event(self, event):
        return wait_until(self.cond, lambda: event in self.events())


class Fixture:
    """A test folder: config.toml, a sysfs tree laid out like the kernel's,
    and a folder of device nodes (the simulators' links)."""

    USB = "devices/pci0000:00/0000:00:14.0/usb1"

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="provision-e2e-")
        self.sys = os.path.join(self.root, "sys")
        self.dev = os.path.join(self.root, "dev")
        os.makedirs(os.path.join(self.sys, "class", "tty"))
        os.makedirs(self.dev)
        with open(os.path.join(self.root, "config.toml"), "w") as f:
            f.write(CONFIG)
        self.sleep_log = os.path.join(self.root, "sleeps")
        # Serial terminals' lock files, in place of the system's folder.
        self.locks = os.path.join(self.root, "lock")
        os.makedirs(self.locks)

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def node(self, name):
        return os.path.join(self.dev, name)

    def _file(self, path, content):
        full = os.path.join(self.sys, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(content)

    def _link(self, path, target):
        full = os.path.join(self.sys, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        os.makedirs(os.path.join(self.sys, target), exist_ok=True)
        os.symlink(os.path.relpath(os.path.join(self.sys, target), os.path.dirname(full)), full)

    def terminal(self, name, tty_dir, device, driver=None, type_=None):
        self._link(os.path.join(tty_dir, "device"), device)
        if driver:
            self._link(os.path.join(device, "driver"), "bus/drivers/" + driver)
        if type_ is not None:
            self._file(os.path.join(tty_dir, "type"), "%d\n" % type_)
        # Last, so that a listing never sees half a port.
        self._link(os.path.join("class/tty", name), tty_dir)

    def usb_adapter(self, name, usb_port, vid="1a86", pid="7523", product="USB Serial", serial=None):
        dev = "%s/%s" % (self.USB, usb_port)
        self._file(dev + "/idVendor", vid + "\n")
        self._file(dev + "/idProduct", pid + "\n")
        if product:
            self._file(dev + "/product", product + "\n")
        if serial:
            self._file(dev + "/serial", serial + "\n")
        port = "%s/%s:1.0/%s" % (dev, usb_port, name)
        self.terminal(name, port + "/tty/" + name, port, driver="ch341-uart")

    def usb_device(self, usb_port, vid="1a86", pid="7523"):
        """A USB device with one interface and no driver bound to it, as
        bus/usb/devices shows them."""
        dev = "%s/%s" % (self.USB, usb_port)
        self._file(dev + "/idVendor", vid + "\n")
        self._file(dev + "/idProduct", pid + "\n")
        self._link("bus/usb/devices/" + usb_port, dev)
        self._link("bus/usb/devices/%s:1.0" % usb_port, "%s/%s:1.0" % (dev, usb_port))

    def bind(self, usb_port, driver):
        """Binds `driver` to the device's interface."""
        self._link("%s/%s/%s:1.0/driver" % (self.USB, usb_port, usb_port), "bus/usb/drivers/" + driver)

    def board_uart(self, name, type_):
        dev = "devices/platform/serial8250/" + name
        self.terminal(name, dev + "/tty/" + name, dev, driver="serial8250", type_=type_)

    def virtual_terminal(self, name):
        self._link(os.path.join("class/tty", name), "devices/virtual/tty/" + name)

    def sleeps(self):
        if not os.path.exists(self.sleep_log):
            return []
        with open(self.sleep_log) as f:
            return f.read().split()


def device_flood(size):
    """The lines device_sim.py floods with, ended by LF."""
    sys.path.insert(0, HERE)
    import device_sim
    return device_sim.flood_stream(size, b"\n")


def other_line(fd):
    """Settings that the tool changes on opening: cooked, echoing, 9600
    baud, two stop bits, with flow control of both kinds."""
    attrs = termios.tcgetattr(fd)
    attrs[0] |= termios.IXON | termios.IXOFF
    attrs[2] |= termios.CSTOPB | termios.CRTSCTS
    attrs[3] |= termios.ICANON | termios.ECHO
    attrs[4] = attrs[5] = termios.B9600
    termios.tcsetattr(fd, termios.TCSANOW, attrs)


# _IOR('T', 0x40, int), alike on x86-64 and arm64; Python does not name it.
TIOCGEXCL = getattr(termios, "TIOCGEXCL", 0x80045440)


def exclusive(fd):
    """Whether the terminal is in exclusive mode. Root opens it even then,
    so the mode is asked for rather than tried."""
    return int.from_bytes(fcntl.ioctl(fd, TIOCGEXCL, b"\0\0\0\0"), sys.byteorder) != 0


def no_core_dump():
    # SIGQUIT dumps core, and under QEMU the emulator writes one of its own.
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


class TerminalScreen:
    """A pseudo-terminal for the tool to run in, and what it shows."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        self.name = os.ttyname(self.slave)
        self.shown = bytearray()

    def make_controlling(self):
        """For the child: a session of its own, with this terminal as its
        controlling terminal."""
        os.setsid()
        fd = os.open(self.name, os.O_RDWR)
        fcntl.ioctl(fd, termios.TIOCSCTTY, 0)
        os.close(fd)

    def read_shown(self):
        while select.select([self.master], [], [], 0.2)[0]:
            try:
                data = os.read(self.master, 65536)
            except OSError:
                break
            if not data:
                break
            self.shown += data
        return bytes(self.shown)

    def close(self):
        os.close(self.master)
        os.close(self.slave)


def selection(node, serial=""):
    return [("debug", "Port: " + node, None),
            ("debug", "   Valid USB port: " + node, None),
            ("debug", "   Product Name: USB Serial", None),
            ("debug", "   USB ID      : 1A86:7523", None),
            ("debug", "   USB serial  : " + serial, None),
            ("debug", "   USB Product : USB Serial", None)]


class E2E(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.fx = Fixture()
        self.processes = []
        self.configure(CONFIG)

    def configure(self, config):
        """Writes config.toml and keeps the device message that the program
        makes from it."""
        with open(os.path.join(self.fx.root, "config.toml"), "w") as f:
            f.write(config)
        message = subprocess.run(TESTBED + ["--print-message"], cwd=self.fx.root, check=True,
                                 stdout=subprocess.PIPE).stdout
        self.assertTrue(message.startswith(b"{"))
        self.message_file = os.path.join(self.fx.root, "message.json")
        with open(self.message_file, "wb") as f:
            f.write(message)
        # The log shows it with the Wi-Fi password masked.
        self.display = message.decode().replace('"password":"s3cret"', '"password":"***"')

    def tearDown(self):
        for p in reversed(self.processes):
            p.stop()
        self.fx.remove()

    def simulator(self, name, script, extra=()):
        sim = Simulator(self.fx.node(name), script,
                        expect=None if script == "none" else self.message_file, extra=extra)
        self.processes.append(sim)
        return sim

    def tool(self, scale=0.05, extra=(), **streams):
        tool = Tool(TESTBED + ["--sys", self.fx.sys, "--dev", self.fx.dev, "--lock-dir", self.fx.locks,
                               "--sleep-scale", str(scale), "--sleep-log", self.fx.sleep_log] + list(extra),
                    cwd=self.fx.root, **streams)
        self.processes.append(tool)
        return tool

    def json_entry(self):
        return ("info", "JSON config: " + self.display, None)

    def two_second_waits(self):
        """How many waits for a port were asked for nearly 2 seconds: one
        after each warning, and one for the rest of a round that a port's
        arrival cut short just after its warning without selecting
        anything. No wait is longer."""
        waits = [float(s) for s in self.fx.sleeps()]
        self.assertTrue(all(0 < w <= 2 for w in waits), waits)
        # What the run did between the warning and the wait comes off it.
        return len([w for w in waits if w > 1.9])

    def assertNoExtras(self, sim):
        self.assertEqual([e for e in sim.events() if e.startswith("extra")], [])

    def test_whole_run(self):
        node = self.fx.node("ttyUSB0")
        self.fx.usb_adapter("ttyUSB0", "1-1", serial="5A3C0012")
        sim = self.simulator("ttyUSB0", "answer")
        tool = self.tool()
        self.assertTrue(tool.wait_out(b"OK\n", ("info", "Response: OK", None)), tool.err)
        self.assertTrue(sim.wait_event("done"))
        self.assertEqual(tool.entries(), [self.json_entry()] + selection(node, "5A3C0012") + [
            ("info", "Writing to port " + node, None),
            ("info", "Response: OK", None),
        ])
        self.assertTrue(tool.out.endswith(b"OK\n"))
        self.assertEqual(self.fx.sleeps(), [])
        self.assertNoExtras(sim)

    def test_echoed_message_shows_no_secret(self):
        # Every secret, with characters that the message escapes.
        secrets = {"password": 's3cr3t "pw" & <more>', "eap_password": "eap-pw-42",
                   "client_secret": "cs\\back", "oauth": "pw&word", "token": "tok-1234"}
        self.configure("""\
[wifi]
ssid = "Workshop"
password = 's3cr3t "pw" & <more>'
eap_password = "eap-pw-42"
[authorization.oauth_password]
client_secret = 'cs\\back'
password = "pw&word"
[authorization.token]
token = "tok-1234"
""")
        with open(self.message_file, "rb") as f:
            message = f.read().decode()
        display = message
        forms = []  # each secret as it stands and as the message writes it
        for value in secrets.values():
            quoted = json.dumps(value)[1:-1].replace("&", "\\u0026").replace("<", "\\u003c").replace(">", "\\u003e")
            self.assertIn(quoted, message)
            display = display.replace('"%s"' % quoted, '"***"')
            forms += [value, quoted]
        forms += ["s3cr3t", "back", "pw&word"]
        self.fx.usb_adapter("ttyUSB0", "1-1")
        sim = self.simulator("ttyUSB0", "echo")
        tool = self.tool()
        self.assertTrue(tool.wait_out(b"OK\n", ("info", "Response: " + display, None)), tool.err)
        self.assertTrue(sim.wait_event("done"))
        self.assertEqual(tool.out.decode().splitlines()[-2:], [display, display + "OK"])
        for form in forms:
            self.assertNotIn(form.encode(), tool.out)
            self.assertNotIn(form.encode(), tool.err)
        self.assertEqual(tool.entries()[-1], ("info", "Response: " + display, None))

    def relay_of_secrets(self, script, answer, lines, response, lines_at_once=None):
        """The device's answer relayed and logged: `lines` are the last lines
        of standard output (or `lines_at_once`, where a busy machine may give
        two pieces in one read), `response` the first line's entry; no piece
        of a secret shows anywhere."""
        self.configure('[wifi]\nssid = "Workshop"\npassword = "Alpha-one\\nBravo-two"\n'
                       '[authorization.token]\ntoken = "tok-1234"\n')
        self.fx.usb_adapter("ttyUSB0", "1-1")
        self.simulator("ttyUSB0", script, extra=["--answer", answer])
        tool = self.tool()
        self.assertTrue(tool.wait_out(lines[-1] + b"\n", ("info", "Response: " + response, None)), tool.err[-2000:])
        got = tool.out.split(b"\n")
        self.assertTrue(any(got[-len(want) - 1:] == want + [b""] for want in (lines, lines_at_once) if want),
                        [line[-40:] for line in got[-4:]])
        for piece in (b"tok-1234", b"k-1234", b"Alpha-one", b"Bravo-two"):
            self.assertNotIn(piece, tool.out)
            self.assertNotIn(piece, tool.err)

    def test_secret_at_the_line_bound(self):
        # A line cut at its bound right inside a secret shows no piece of it:
        # the piece waits for the rest, in the next line.
        self.relay_of_secrets("bound", "tok-1234", [b"OK", b"x" * ((1 << 20) - 2), b"*** tail"], "OK",
                              [b"OK", b"x" * ((1 << 20) - 2) + b"*** tail"])

    def test_secret_with_a_line_end(self):
        # A secret with a line end, echoed decoded, shows none of its lines.
        self.relay_of_secrets("answer", "echo: Alpha-one\r\nBravo-two end", [b"echo: ***\r", b"*** end"],
                              "echo: ***\r\n*** end")

    def test_standard_output_closed(self):
        # No port may take the closed descriptor's number: the relay would
        # then write the device's lines back to it.
        node = self.fx.node("ttyUSB0")
        self.fx.usb_adapter("ttyUSB0", "1-1")
        sim = self.simulator("ttyUSB0", "answers")
        tool = self.tool(closed=1)
        self.assertTrue(tool.wait_entry(("info", "Response: OK", None)), tool.err)
        self.assertTrue(sim.wait_event("done"))
        # The relay went on past the first line, and the device heard
        # nothing after the message.
        time.sleep(0.5)
        self.assertIsNone(tool.proc.poll())
        self.assertEqual(tool.entries()[-2:], [("info", "Writing to port " + node, None),
                                               ("info", "Response: OK", None)])
        self.assertEqual(sim.events().count("message ok"), 1)
        self.assertNoExtras(sim)

    def test_standard_error_closed(self):
        # Nor may the port take the log's descriptor: the entries would go
        # to the device, one of them before the message.
        self.fx.usb_adapter("ttyUSB0", "1-1")
        sim = self.simulator("ttyUSB0", "answers")
        tool = self.tool(closed=2)
        self.assertTrue(tool.wait_out(b"end\n"), tool.out[-200:])
        self.assertTrue(tool.out.endswith(b"OK\n" b"a\r\nb\n" b"fragment\n" b"line\n" + b"x" * 25000 + b"\n" b"end\n"))
        self.assertTrue(sim.wait_event("done"))
        time.sleep(0.5)
        self.assertEqual([e for e in sim.events() if e.split()[0] == "message"], ["message ok"])
        self.assertNoExtras(sim)

    def test_two_runs_two_adapters(self):
        # One run per adapter, started together: each takes the first
        # adapter it can open, a port held by the other run is busy, so each
        # device gets the message once and each run relays its own device.
        nodes = [self.fx.node("ttyUSB0"), self.fx.node("ttyUSB1")]
        self.fx.usb_adapter("ttyUSB0", "1-1")
        self.fx.usb_adapter("ttyUSB1", "1-2")
        sims = [self.simulator("ttyUSB%d" % i, "answer", extra=["--answer", "device %d" % i]) for i in (0, 1)]
        tools = [self.tool(), self.tool()]
        for tool in tools:
            self.assertTrue(wait_until(tool.cond, lambda: re.search(rb"device \d\n$", tool.out)), tool.err)
        for sim in sims:
            self.assertTrue(sim.wait_event("done"))
        time.sleep(0.3)
        relayed = []
        for tool in tools:
            lines = tool.out.decode().splitlines()
            answers = [line for line in lines if line.startswith("device ")]
            self.assertEqual(len(answers), 1, lines[-5:])
            relayed.append(answers[0])
            # The port it wrote to is the one whose device answered it.
            node = nodes[int(answers[0][-1])]
            writes = [e for e in tool.entries() if e[1].startswith("Writing to port ")]
            self.assertEqual(writes, [("info", "Writing to port " + node, None)])
            self.assertIn(("info", "Response: " + answers[0], None), tool.entries())
        self.assertEqual(sorted(relayed), ["device 0", "device 1"])
        for sim in sims:
            self.assertEqual(sim.events().count("message ok"), 1)
            self.assertNoExtras(sim)

    def test_every_cut_of_lines(self):
        node = self.fx.node("ttyUSB0")
        self.fx.usb_adapter("ttyUSB0", "1-1")
        sim = self.simulator("ttyUSB0", "answers")
        tool = self.tool()
        self.assertTrue(tool.wait_out(b"end\n", ("info", "Response: OK", None)), tool.err)
        relayed = (b"OK\n" b"a\r\nb\n" b"fragment\n" b"line\n" + b"x" * 25000 + b"\n" b"end\n")
        self.assertTrue(tool.out.endswith(relayed), tool.out[-200:])
        self.assertNotIn(b"stale", tool.out)
        # Only the first response is logged.
        self.assertEqual(tool.entries()[-2:], [("info", "Writing to port " + node, None),
                                               ("info", "Response: OK", None)])
        self.assertNoExtras(sim)

    def test_flood_arrives_whole(self):
        # Far more lines than one frame holds, as fast as the tool takes
        # them: every line comes out whole, none cut or joined.
        self.fx.usb_adapter("ttyUSB0", "1-1")
        sim = self.simulator("ttyUSB0", "flood", extra=["--flood-bytes", "8000000", "--flood-line-end", "lf"])
        tool = self.tool()
        self.assertTrue(wait_until(tool.cond, lambda: tool.out.endswith(b"end\n"), timeout=120), tool.err[-500:])
        self.assertTrue(sim.wait_event("done"))
        with tool.cond:
            out = bytes(tool.out)
        relayed = out[out.index(b"})\n") + 3:]
        expected = b"OK\n" + device_flood(8000000) + b"end\n"
        self.assertEqual(len(relayed), len(expected))
        self.assertTrue(relayed == expected, "the relayed lines differ from the device's")

    def test_silent_device(self):
        node = self.fx.node("ttyUSB0")
        self.fx.usb_adapter("ttyUSB0", "1-1")
        sim = self.simulator("ttyUSB0", "silent")
        tool = self.tool()
        self.assertTrue(sim.wait_event("message ok"))
        time.sleep(0.3)
        self.assertIsNone(tool.proc.poll(), "the tool waits for the first response")
        self.assertEqual(tool.entries()[-1], ("info", "Writing to port " + node, None))
        self.assertNotIn(b"OK", tool.out)

    def test_busy_port(self):
        node = self.fx.node("ttyUSB0")
        self.fx.usb_adapter("ttyUSB0", "1-1")
        sim = self.simulator("ttyUSB0", "none")
        holder = os.open(node, os.O_RDWR | os.O_NOCTTY)
        try:
            fcntl.flock(holder, fcntl.LOCK_EX | fcntl.LOCK_NB)
            tool = self.tool()
            self.assertEqual(tool.finished(), 1, "no port took the message")
        finally:
            os.close(holder)
        self.assertEqual(tool.entries(), [self.json_entry()] + selection(node) + [
            ("error", "Failed to open port " + node, "Serial port busy"),
            ("error", "No port took the device message", None),
        ])
        self.assertNoExtras(sim)

    def test_ports_held_by_others_are_left_alone(self):
        # Whoever runs the tool, root too: a port in another program's
        # exclusive mode, and one that a serial terminal's lock file names,
        # are busy; the message goes to the free adapter, and nothing to
        # the held ones.
        if EMULATED:
            self.skipTest("user-mode QEMU cannot tell the program a terminal's exclusive mode (TIOCGEXCL)")
        nodes = [self.fx.node("ttyUSB%d" % i) for i in range(3)]
        for i in range(3):
            self.fx.usb_adapter("ttyUSB%d" % i, "1-%d" % (i + 1))
        held = [self.simulator("ttyUSB0", "none"), self.simulator("ttyUSB1", "none")]
        free = self.simulator("ttyUSB2", "answer")
        exclusive = os.open(nodes[0], os.O_RDWR | os.O_NOCTTY)
        try:
            fcntl.ioctl(exclusive, termios.TIOCEXCL)
            with open(os.path.join(self.fx.locks, "LCK..ttyUSB1"), "w") as f:
                f.write("%10d\n" % os.getpid())
            tool = self.tool()
            self.assertTrue(tool.wait_out(b"OK\n", ("info", "Response: OK", None)), tool.err)
        finally:
            fcntl.ioctl(exclusive, termios.TIOCNXCL)
            os.close(exclusive)
        self.assertEqual(tool.entries(), [self.json_entry()] + selection(nodes[0]) + selection(nodes[1]) +
                         selection(nodes[2]) + [
            ("error", "Failed to open port " + nodes[0], "Serial port busy"),
            ("error", "Failed to open port " + nodes[1], "Serial port busy"),
            ("info", "Writing to port " + nodes[2], None),
            ("info", "Response: OK", None),
        ])
        self.assertTrue(free.wait_event("done"))
        time.sleep(0.3)
        for sim in held:
            self.assertEqual([e for e in sim.events() if e != "ready"], [], "nothing reaches a held port")

    def test_stopped_tool_leaves_the_port_as_found(self):
        # Stopped from outside (Ctrl-C, a terminal that closes, a service
        # manager, the quit key), the tool ends as the signal ends a program,
        # says nothing more, and gives the port back as it found it: out of
        # exclusive mode, with the line settings it had before, and closed.
        # A pseudo-terminal behind the name (a network serial bridge's) lives
        # on after the tool: a port left exclusive refuses the next run.
        node = self.fx.node("ttyUSB0")
        self.fx.usb_adapter("ttyUSB0", "1-1")
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
            with self.subTest(signal=sig.name):
                sim = self.simulator("ttyUSB0", "answer")
                port = os.open(node, os.O_RDWR | os.O_NOCTTY)
                try:
                    other_line(port)
                    found = termios.tcgetattr(port)
                    tool = self.tool(setup=no_core_dump)
                    self.assertTrue(tool.wait_out(b"OK\n", ("info", "Response: OK", None)), tool.err)
                    self.assertNotEqual(termios.tcgetattr(port), found, "the tool set the line")
                    if not EMULATED:
                        self.assertTrue(exclusive(port))
                    tool.proc.send_signal(sig)
                    self.assertEqual(tool.finished(), -sig)
                    self.assertEqual(tool.entries()[-1], ("info", "Response: OK", None))
                    self.assertEqual(termios.tcgetattr(port), found)
                    self.assertFalse(exclusive(port))

                    again = self.tool()
                    self.assertTrue(again.wait_entry(("info", "Writing to port " + node, None)), again.err)
                    self.assertEqual([e for e in again.entries() if e[0] == "error"], [])
                    again.stop()
                finally:
                    os.close(port)
                sim.stop()

    def test_port_that_is_no_serial_line_is_refused(self):
        # A name that leads to the terminal the tool runs in would show the
        # message, secrets and all, to whoever watches that terminal; a file
        # is no serial line at all. Either is refused before anything is
        # written to it, and a debug entry tells why.
        node = self.fx.node("ttyUSB0")
        self.fx.usb_adapter("ttyUSB0", "1-1")
        screen = TerminalScreen()
        self.addCleanup(screen.close)
        own = ("debug", "Port %s is this program's own terminal" % node, None)
        cases = [
            ("/dev/tty", "/dev/tty", dict(setup=screen.make_controlling), own),
            ("the terminal of standard output", screen.name, dict(setup=os.setsid, stdout=screen.slave), own),
            ("a regular file", None, {}, ("debug", "Port %s is not a character device" % node, None)),
        ]
        if not EMULATED:
            # User-mode QEMU answers tcgetsid() with a wrong session.
            cases.append(("the controlling terminal by its name", screen.name, dict(setup=screen.make_controlling),
                          own))
        for name, target, streams, why in cases:
            with self.subTest(name):
                if os.path.lexists(node):
                    os.unlink(node)
                if target:
                    os.symlink(target, node)
                else:
                    open(node, "w").close()
                tool = self.tool(**streams)
                status = tool.finished()
                tool.stop()  # gives the terminal up when it was not refused
                self.assertEqual(status, 1, tool.err)
                self.assertEqual(tool.entries(), [self.json_entry()] + selection(node) + [
                    why,
                    ("error", "Failed to open port " + node, "Invalid serial port"),
                    ("error", "No port took the device message", None),
                ])
        self.assertEqual(os.path.getsize(node), 0)
        shown = screen.read_shown()
        self.assertIn(b"(*Controller)", shown, "the dump went to the terminal")
        self.assertNotIn(b"s3cret", shown)

    def test_first_adapter_refuses_the_write(self):
        first, second = self.fx.node("ttyUSB0"), self.fx.node("ttyUSB1")
        self.fx.usb_adapter("ttyUSB0", "1-1")
        self.fx.usb_adapter("ttyUSB1", "1-2")
        sim1 = self.simulator("ttyUSB0", "none")
        sim2 = self.simulator("ttyUSB1", "answer")
        tool = self.tool(extra=["--fail-write", first])
        self.assertTrue(tool.wait_out(b"OK\n", ("info", "Response: OK", None)), tool.err)
        self.assertEqual(tool.entries(), [self.json_entry()] + selection(first) + selection(second) + [
            ("info", "Writing to port " + first, None),
            ("error", "Failed to write to port", "Input/output error"),
            ("info", "Writing to port " + second, None),
            ("info", "Response: OK", None),
        ])
        self.assertEqual(self.fx.sleeps(), ["1"])
        self.assertTrue(sim2.wait_event("done"))
        self.assertNoExtras(sim1)
        # The port that refused the message was let go of at once: another
        # program may take it while the second is relayed.
        other = os.open(first, os.O_RDWR | os.O_NOCTTY)
        try:
            fcntl.flock(other, fcntl.LOCK_EX | fcntl.LOCK_NB)
        finally:
            os.close(other)

    def test_only_other_ports_then_the_adapter(self):
        # Started before the adapter on a machine with other serial ports:
        # the tool waits for the adapter, and logs the other ports once.
        self.fx.usb_adapter("ttyUSB0", "1-1", vid="0403", pid="6001", product="FT232R USB UART")
        self.fx.board_uart("ttyS0", type_=4)
        self.fx.board_uart("ttyS1", type_=0)
        self.fx.virtual_terminal("tty0")
        tool = self.tool(scale=0.25)
        others = [
            ("debug", "Port: " + self.fx.node("ttyS0"), None),
            ("debug", "   Not a USB port: serial8250", None),
            ("debug", "Port: " + self.fx.node("ttyUSB0"), None),
            ("debug", "   Not a valid port: 0403:6001", None),
        ]
        warning = ("warn", "No device port found. Retrying...", None)
        self.assertTrue(tool.wait_entry(warning))
        time.sleep(3)
        self.assertIsNone(tool.proc.poll(), "the tool waits for the adapter")

        node = self.fx.node("ttyUSB1")
        sim = self.simulator("ttyUSB1", "answer")
        self.fx.usb_adapter("ttyUSB1", "1-2")
        self.assertTrue(tool.wait_out(b"OK\n", ("info", "Response: OK", None)), tool.err)
        entries = tool.entries()
        warnings = entries.count(warning)
        self.assertGreaterEqual(warnings, 5)
        self.assertEqual(entries, [self.json_entry()] + others + [warning] * warnings + others +
                         selection(node) + [
            ("info", "Writing to port " + node, None),
            ("info", "Response: OK", None),
        ])
        self.assertGreaterEqual(self.two_second_waits(), warnings)
        self.assertTrue(sim.wait_event("done"))
        self.assertEqual(sim.events().count("message ok"), 1)

    def test_nonblocking_streams_read_late(self):
        # Standard output and error as non-blocking pipes that are read a
        # second late: a large dump, a large log entry and a flood of lines
        # all arrive whole.
        url = "https://provisioning.example.test/" + "u" * 900000
        self.configure(CONFIG.replace("https://provisioning.example.test/api", url))
        self.fx.usb_adapter("ttyUSB0", "1-1")
        sim = self.simulator("ttyUSB0", "flood", extra=["--flood-bytes", "1400000", "--flood-line-end", "lf"])
        tool = self.tool(nonblocking=True, read_late=1.0)
        self.assertTrue(wait_until(tool.cond, lambda: tool.out.endswith(b"end\n"), timeout=120), tool.err[-500:])
        self.assertTrue(sim.wait_event("done"))
        with tool.cond:
            out = bytes(tool.out)
        self.assertTrue(out.startswith(b"(*Controller)(0x"), out[:100])
        self.assertIn(b'ServerURL: (string) (len=%d) "%s",\n' % (len(url), url.encode()), out)
        dump_end = out.index(b"})\n") + 3
        self.assertEqual(out[dump_end:], b"OK\n" + device_flood(1400000) + b"end\n")
        # Every log line is whole: entries() reads each one as JSON.
        self.assertEqual(tool.entries()[0], self.json_entry())
        self.assertEqual(tool.entries()[-1], ("info", "Response: OK", None))

    def test_listing_error(self):
        shutil.rmtree(os.path.join(self.fx.sys, "class"))
        tool = self.tool()
        self.assertEqual(tool.finished(), 1, "no port took the message")
        self.assertEqual(tool.entries(), [
            self.json_entry(),
            ("error", "Failed to send config",
             "failed to list ports: Error while enumerating serial ports: No such file or directory"),
        ])

    def test_waits_for_the_adapter(self):
        # Real pauses: the warning comes every 2 seconds.
        self.fx.virtual_terminal("tty0")
        self.fx.board_uart("ttyS0", type_=0)
        tool = self.tool(scale=1)
        warning = ("warn", "No serial ports found. Retrying...", None)
        self.assertTrue(tool.wait_entry(warning, count=2))
        stamps = tool.times(warning[1])
        self.assertGreaterEqual((stamps[1] - stamps[0]).total_seconds(), 1.99)

        node = self.fx.node("ttyUSB0")
        sim = self.simulator("ttyUSB0", "answer")
        self.fx.usb_adapter("ttyUSB0", "1-1")
        self.assertTrue(tool.wait_out(b"OK\n", ("info", "Response: OK", None)), tool.err)
        entries = tool.entries()
        warnings = entries.count(warning)
        self.assertGreaterEqual(warnings, 2)
        self.assertEqual(entries, [self.json_entry()] + [warning] * warnings + selection(node) + [
            ("info", "Writing to port " + node, None),
            ("info", "Response: OK", None),
        ])
        self.assertGreaterEqual(self.two_second_waits(), warnings)
        self.assertTrue(sim.wait_event("done"))
        # The adapter's port ended the last wait as it appeared.
        stamps = tool.times(warning[1])
        writing = tool.times("Writing to port " + node)[0]
        self.assertLess((writing - stamps[-1]).total_seconds(), 1.99)

    def test_adapter_that_shows_no_port(self):
        # On the USB bus without a driver, then claimed through usbfs: while
        # the tool waits it says what keeps the adapter from showing a port,
        # once for each state once two rounds have seen it, not at every
        # warning.
        self.fx.usb_device("1-1.2")
        tool = self.tool(scale=0.05)
        waiting = ("warn", "No serial ports found. Retrying...", None)
        no_driver = ("warn", "The adapter 1A86:7523 at USB 1-1.2 has no driver: load it with \"sudo modprobe "
                     "ch341\" (under WSL, use a kernel that has the ch341 driver)", None)
        held = ("warn", "The adapter 1A86:7523 at USB 1-1.2 is held by the driver usbfs, not ch341: another program "
                "has claimed it (on Ubuntu 22.04 and its derivatives, brltty: \"sudo apt remove brltty\", then plug "
                "the adapter in again)", None)
        self.assertTrue(tool.wait_entry(waiting, count=4), tool.err)
        self.fx.bind("1-1.2", "usbfs")
        self.assertTrue(tool.wait_entry(held), tool.err)
        before = tool.entries().count(waiting)
        self.assertTrue(tool.wait_entry(waiting, count=before + 3), tool.err)
        tool.stop()
        entries = tool.entries()
        told = entries.index(held)
        first = entries[:told - 1]
        self.assertEqual(first, [self.json_entry(), waiting, waiting, no_driver] + [waiting] * (len(first) - 4))
        then = entries[told - 1:]
        self.assertEqual(then, [waiting, held] + [waiting] * (len(then) - 2))

    def test_device_leaves_and_comes_back(self):
        node = self.fx.node("ttyUSB0")
        self.fx.usb_adapter("ttyUSB0", "1-1")
        sim = self.simulator("ttyUSB0", "disconnect", extra=["--gone", "1.0"])
        tool = self.tool(scale=0.1)
        self.assertTrue(tool.wait_out(b"after\n", ("debug", "Port %s reopened" % node, None)), tool.err)
        self.assertTrue(tool.out.endswith(b"OK\nbefore\nafter\n"), tool.out)
        entries = tool.entries()
        head = [self.json_entry()] + selection(node) + [
            ("info", "Writing to port " + node, None),
            ("info", "Response: OK", None),
            ("error", "Failed to read from port", "Port has been closed: Input/output error"),
            ("debug", "Port closed. Retrying...", None),
        ]
        self.assertEqual(entries[:len(head)], head)
        attempts = entries[len(head):]
        failed = [("debug", "Reopening port " + node, None),
                  ("error", "Failed to open port " + node, "Serial port not found")]
        retries = (len(attempts) - 2) // 2
        self.assertGreaterEqual(retries, 1)
        self.assertEqual(attempts, failed * retries + [("debug", "Reopening port " + node, None),
                                                       ("debug", "Port %s reopened" % node, None)])
        # Each failed attempt is followed by its 2-second pause; a port that
        # appears during one is tried at once, and a pause that such a try
        # ended goes on for the rest of its 2 seconds when the try fails.
        self.assertGreaterEqual(self.two_second_waits(), retries)
        # As root the terminal was hung up as a pulled-out adapter's is: the
        # tool read end of file, not the pseudo-terminal's EIO.
        if os.geteuid() == 0:
            self.assertIn("hung-up", sim.events())
        # The message went out once, to the first terminal only.
        self.assertTrue(sim.wait_event("done"))
        time.sleep(0.3)
        self.assertEqual(sim.events().count("message ok"), 1)
        self.assertNoExtras(sim)


if __name__ == "__main__":
    if sys.argv[1:] == ["--list"]:
        # The cases, for the test build to register one by one.
        for name in unittest.TestLoader().getTestCaseNames(E2E):
            print(name.removeprefix("test_"))
        sys.exit(0)
    args = sys.argv[1:]
    emulator = []
    if args[:1] == ["--emulator"] and len(args) >= 2:
        emulator = [os.path.abspath(args[1])]
        args = args[2:]
    if len(args) < 2 or args[0] != "--testbed":
        sys.exit(__doc__)
    TESTBED = emulator + [os.path.abspath(args[1])]
    EMULATED = bool(emulator)
    result = unittest.main(argv=[sys.argv[0]] + args[2:], verbosity=2, exit=False).result
    # A run whose every case was skipped tells ctest so (SKIP_RETURN_CODE).
    if result.wasSuccessful() and result.testsRun and len(result.skipped) == result.testsRun:
        sys.exit(77)
    sys.exit(0 if result.wasSuccessful() else 1)
