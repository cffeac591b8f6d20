"""Plays the device on the far end of a serial port for a test run under Wine.

A Windows test cannot make a pseudo-terminal, so this runner does it on the
Linux side: it plugs a simulated adapter in under the Wine prefix's
dosdevices/comN, so that the test opens it as COMN, and answers on the
terminal's far end by the scenario of the one test case it runs. The port
end stays open here too, which lets the runner read the line settings that
the port layer set and see how many bytes wait in the port's input queue.

    pty_device.py --list --wine-prefix-script S -- CMD...
    pty_device.py --test Suite.NAME [--com-base 41 --index I] --wine-prefix-script S -- CMD...

CMD is the test executable (under Wine). --list prints its cases against a
port (the suites named *OnPty), one a line, and fails when a case has no
scenario here or a scenario no case. --test runs one case, with
PROVISION_TEST_PORT=COM<base + index>; the exit status is the test's, or 1
when the device saw a fault.

A scenario is up to three methods: before_NAME runs before the test starts,
run_NAME beside it, and after_NAME once it has ended.
"""

import argparse
import os
import subprocess
import sys
import termios
import threading
import time

from simulated_adapter import SimulatedAdapter

# Keep in step with serial_port_win32_test.cpp.
MESSAGE_SIZE = 100000
BLOCK_SIZE = 30000

# Keep in step with serial_send_win32_test.cpp.
DEVICE_MESSAGE = '{"server_url":"https://example.test/ü","wifi":{"ssid":"Café €"}}'.encode()


def pattern(size):
    """Every byte value, the line ends and the flow-control characters among them."""
    period = bytes((i * 31 + 7) & 0xFF for i in range(256))
    return (period * (size // 256 + 1))[:size]


def wine_prefix(script):
    """Makes the prefix and its server ready and returns the prefix's path."""
    out = subprocess.run(
        ["bash", "-c", '. "$1" && printf %s "$WINEPREFIX"', "_", script],
        check=True, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
    return out.stdout.decode()


def set_other_line(fd):
    """Raw, but with line settings that the port layer must all change."""
    attrs = termios.tcgetattr(fd)
    iflag, oflag, cflag, lflag = attrs[0:4]
    iflag &= ~(termios.IGNBRK | termios.BRKINT | termios.PARMRK | termios.ISTRIP
               | termios.INLCR | termios.IGNCR | termios.ICRNL)
    iflag |= termios.IXON | termios.IXOFF
    oflag &= ~termios.OPOST
    lflag &= ~(termios.ECHO | termios.ECHONL | termios.ICANON | termios.ISIG | termios.IEXTEN)
    cflag &= ~termios.CSIZE
    cflag |= termios.CS7 | termios.PARENB | termios.PARODD | termios.CSTOPB | termios.CRTSCTS
    attrs[0:4] = [iflag, oflag, cflag, lflag]
    attrs[4] = attrs[5] = termios.B9600
    termios.tcsetattr(fd, termios.TCSANOW, attrs)


def line_faults(fd):
    """What differs from 115200 baud, 8N1, no flow control."""
    iflag, _, cflag, _, ispeed, ospeed, _ = termios.tcgetattr(fd)
    faults = []
    if ispeed != termios.B115200 or ospeed != termios.B115200:
        faults.append(f"speed {ispeed}/{ospeed}")
    if cflag & termios.CSIZE != termios.CS8:
        faults.append("not 8 data bits")
    if cflag & termios.PARENB:
        faults.append("parity on")
    if cflag & termios.CSTOPB:
        faults.append("two stop bits")
    if cflag & termios.CRTSCTS:
        faults.append("RTS/CTS flow control on")
    if iflag & termios.IXON:
        faults.append("XON/XOFF on output")
    if iflag & termios.IXOFF:
        faults.append("XON/XOFF on input")
    return faults


class DeviceFault(Exception):
    pass


class Device(SimulatedAdapter):
    def __init__(self, link):
        super().__init__(link, settings=set_other_line)

    def read_exactly(self, count):
        data = self.receive(count)
        if len(data) < count:
            raise DeviceFault("the line closed")
        return data

    def read_line(self):
        line = self.receive_line()
        if line is None:
            raise DeviceFault("the line closed")
        return line.decode(errors="replace")

    def expect(self, line):
        got = self.read_line()
        if got != line:
            raise DeviceFault(f"expected {line!r} from the test, got {got!r}")

    def send_apart(self, *parts):
        """Sends each part once the test has read the one before, so that
        each comes in reads of its own. The test's port reports every read
        as "read N"; the queue of the pty cannot tell bytes not yet arrived
        from bytes already read."""
        for part in parts:
            self.send(part)
            unread = len(part)
            while unread > 0:
                report = self.read_line()
                if not report.startswith("read "):
                    raise DeviceFault(f"expected a report of a read, got {report!r}")
                unread -= int(report[5:])
            if unread < 0:
                raise DeviceFault(f"the test read {-unread} bytes more than were sent")

    def expect_nothing_more(self):
        """After the test: nothing came beyond what the scenario read."""
        extra = b""
        while chunk := self.read(timeout=0):
            extra += chunk
        if extra:
            raise DeviceFault(f"unexpected bytes from the test: {extra[:80]!r}")

    # ---- Scenarios: what happens before the test opens the port, and then.

    def before_OpensWithTheLineSettings(self):
        pass

    def run_OpensWithTheLineSettings(self):
        self.expect("opened")
        faults = line_faults(self.port_end)
        self.send(("line " + (", ".join(faults) if faults else "ok") + "\n").encode())
        if faults:
            raise DeviceFault("line settings: " + ", ".join(faults))

    STALE = b"bytes from before the clearing\r\n"

    def before_ClearInputDiscardsWhatCameBefore(self):
        self.send_to_queue(self.STALE)

    def run_ClearInputDiscardsWhatCameBefore(self):
        self.expect("ping")
        self.send(b"pong\n")

    def before_WritesTheWholeMessage(self):
        pass

    def run_WritesTheWholeMessage(self):
        got = self.read_exactly(MESSAGE_SIZE)
        if got != pattern(MESSAGE_SIZE):
            first = next(i for i, (a, b) in enumerate(zip(got, pattern(MESSAGE_SIZE))) if a != b)
            self.send(b"message differs\n")
            raise DeviceFault(f"the message differs from byte {first} on")
        self.send(b"message ok\n")

    QUEUED = b"abc"

    def before_ReadsReturnWhatIsThere(self):
        self.send_to_queue(self.QUEUED)

    def run_ReadsReturnWhatIsThere(self):
        self.expect("crlf")
        self.send(b"\r\n")
        self.expect("block")
        self.send(pattern(BLOCK_SIZE))

    # ---- Reads and writes that the port holds up.

    def run_ReadWithinEndsOnTimeOnASilentPort(self):
        self.expect("late")
        time.sleep(0.5)
        self.send(b"answer\r\n")

    def after_ReadWithinEndsOnTimeOnASilentPort(self):
        self.expect_nothing_more()

    def before_WriteThatThePortTakesNothingOfStalls(self):
        # As a device whose flow control holds the line: the port end sends
        # nothing until output is resumed.
        termios.tcflow(self.port_end, termios.TCOOFF)

    def run_WriteThatThePortTakesNothingOfStalls(self):
        pass

    def after_WriteThatThePortTakesNothingOfStalls(self):
        # The cancelled write left nothing behind to go out later.
        termios.tcflow(self.port_end, termios.TCOON)
        late = self.read(timeout=0.5)
        if late:
            raise DeviceFault(f"bytes of the stalled write came once the line resumed: {late!r}")

    # ---- What a stop does: the port's line put back as it was found.

    def line(self):
        iflag, _, cflag, _, ispeed, ospeed, _ = termios.tcgetattr(self.port_end)
        flow = termios.IXON | termios.IXOFF
        framing = termios.CSIZE | termios.PARENB | termios.PARODD | termios.CSTOPB | termios.CRTSCTS
        return (ispeed, ospeed, cflag & framing, iflag & flow)

    def before_ReleaseGivesThePortBack(self):
        # A pseudo-terminal keeps PARODD without PARENB, which Wine reads as
        # no parity it knows and then cannot set again; a real port has no
        # such line.
        attrs = termios.tcgetattr(self.port_end)
        attrs[2] &= ~termios.PARODD
        termios.tcsetattr(self.port_end, termios.TCSANOW, attrs)
        self.found = self.line()

    def run_ReleaseGivesThePortBack(self):
        self.expect("after")

    def after_ReleaseGivesThePortBack(self):
        if self.line() != self.found:
            raise DeviceFault(f"line settings after the release: {self.line()}, found {self.found}")
        self.expect_nothing_more()

    # ---- And a clean close.

    before_CloseGivesThePortBack = before_ReleaseGivesThePortBack

    def run_CloseGivesThePortBack(self):
        self.expect("closing")

    def after_CloseGivesThePortBack(self):
        if self.line() != self.found:
            raise DeviceFault(f"line settings after the close: {self.line()}, found {self.found}")
        self.expect_nothing_more()

    # ---- The line reader: the test writes "go" when it is ready to read.

    def run_LineInOneWrite(self):
        self.expect("go")
        self.send(b"OK\r\n")

    def run_TwoLinesInOneWrite(self):
        self.expect("go")
        self.send_apart(b"a\r\nb\r\n", b"c\n")

    def run_LineInFragments(self):
        self.expect("go")
        self.send_apart(b"fra", b"gm", b"ent\r\n")

    def run_LineEndsAloneInOneWrite(self):
        self.expect("go")
        self.send_apart(b"\r\n", b"x\n")

    def run_LineEndsInSeparateWrites(self):
        self.expect("go")
        self.send_apart(b"\r", b"\n", b"y\r\n")

    # ---- A whole run of the send and the relay.

    def before_WholeRun(self):
        # The input is cleared before the message goes out, so this never
        # shows as a response.
        self.send_to_queue(b"stale\r\n")

    def run_WholeRun(self):
        got = self.read_exactly(len(DEVICE_MESSAGE))
        if got != DEVICE_MESSAGE:
            raise DeviceFault(f"expected the message, got {got!r}")
        self.send_apart('Réponse <1> "ok"\r\n'.encode(), b"second\n")

    def after_WholeRun(self):
        self.expect_nothing_more()

    # ---- The adapter pulled out in the middle of a run and plugged in again.

    AWAY_SECONDS = 0.5

    def run_DeviceLeavesAndComesBack(self):
        got = self.read_exactly(len(DEVICE_MESSAGE))
        if got != DEVICE_MESSAGE:
            raise DeviceFault(f"expected the message, got {got!r}")
        self.send_apart(b"first\r\n")
        self.pull_out()
        time.sleep(self.AWAY_SECONDS)
        self.plug_in()
        # Sent at once: the reopened port's input is not cleared, so this
        # waits in the new line's queue until the reader has reopened it.
        self.send_apart(b"second\n")
        # Looked at while the test still waits for the last line: a closed
        # port has the line it was found with again.
        faults = line_faults(self.port_end)
        if faults:
            raise DeviceFault("line settings after the reopen: " + ", ".join(faults))
        self.send_apart(b"third\n")

    def after_DeviceLeavesAndComesBack(self):
        self.expect_nothing_more()


def list_cases(command):
    """The test cases against a port in the test executable, each checked to
    have its scenario here, and every scenario to have its case."""
    wanted = subprocess.run(command + ["--gtest_list_tests", "--gtest_filter=*OnPty.*"], check=True,
                            stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True).stdout
    cases, suite = [], None
    for line in wanted.splitlines():
        if not line.startswith(" "):
            suite = line.strip()
        elif line.strip():
            cases.append(suite + line.split("#")[0].strip())
    scenarios = {name[len("run_"):] for name in dir(Device) if name.startswith("run_")}
    named = {case.split(".")[1] for case in cases}
    faults = [f"{case}: no scenario run_{case.split('.')[1]}" for case in cases if case.split(".")[1] not in scenarios]
    faults += [f"run_{s}: no test case of that name" for s in sorted(scenarios - named)]
    for fault in faults:
        print(f"device: {fault}", file=sys.stderr)
    if faults:
        sys.exit(1)
    for case in cases:
        print(case)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--list", action="store_true", help="print the cases and check their scenarios")
    parser.add_argument("--test", help="the case to run, as Suite.Case; the device plays run_Case")
    parser.add_argument("--com-base", type=int, default=41)
    parser.add_argument("--index", type=int, default=0, help="the case's place in the list: its COM number")
    parser.add_argument("--wine-prefix-script", required=True)
    parser.add_argument("--timeout", type=float, default=30)
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()
    if args.list:
        list_cases(args.command)
        return
    if not args.test:
        parser.error("--test or --list")
    args.scenario = args.test.split(".")[1]
    args.com = args.com_base + args.index
    args.command += [f"--gtest_filter={args.test}", "--gtest_brief=1"]

    link = os.path.join(wine_prefix(args.wine_prefix_script), "dosdevices", f"com{args.com}")
    device = Device(link)
    faults = []

    def play():
        try:
            getattr(device, "run_" + args.scenario)()
        except (DeviceFault, OSError) as e:
            faults.append(str(e))

    try:
        getattr(device, "before_" + args.scenario, lambda: None)()
        player = threading.Thread(target=play, daemon=True)
        player.start()
        env = dict(os.environ, PROVISION_TEST_PORT=f"COM{args.com}")
        test = subprocess.Popen(args.command, env=env, stdin=subprocess.DEVNULL)
        try:
            status = test.wait(timeout=args.timeout)
        except subprocess.TimeoutExpired:
            test.kill()
            test.wait()
            faults.append(f"the test did not end within {args.timeout:g} seconds")
            status = 1
        player.join(timeout=5)
        if player.is_alive():
            faults.append("the test ended before the device had played its part")
        elif not faults:
            getattr(device, "after_" + args.scenario, lambda: None)()
    except (DeviceFault, OSError) as e:
        faults.append(str(e))
        status = 1
    finally:
        device.close()

    for f in faults:
        print(f"device: {f}", file=sys.stderr)
    sys.exit(status or (1 if faults else 0))


if __name__ == "__main__":
    main()
