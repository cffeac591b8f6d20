"""A USB-to-serial adapter played on a pseudo-terminal, for the programs that
play a device to the tool: device_sim.py (the end-to-end tests and the
benchmarks on Linux), pty_device.py (the Windows port layer's tests under
Wine) and cli/wine_adapter.py (the Windows tool under Wine).

The tool opens the terminal's port end through a symbolic link, the port's
name: a node in a folder of device nodes, or a Wine prefix's dosdevices/comN.
A device that is pulled out and plugged in again gets a new terminal under
the same name, as a USB adapter's node does. The far end, where the device
is played, stays here; so does the port end, so that the terminal lives on
between the tool's opens, bytes sent before the tool opens the port wait in
its input queue, and the queue can be measured.
"""

import fcntl
import os
import select
import sys
import termios
import time
import tty


class SimulatedAdapter:
    def __init__(self, link, settings=tty.setraw):
        """Plugs the adapter in under the name `link`. `settings` sets the
        port end's line before the name leads to it; raw by default, so
        that nothing sent before the tool sets the line is echoed or
        changed."""
        self.link = link
        self.settings = settings
        self.device_end = self.port_end = None
        self.received = b""
        self.plug_in()

    def plug_in(self):
        """A new terminal behind the port's name. The name changes over in
        one step, so that a reopen never finds it half made."""
        self.device_end, self.port_end = os.openpty()
        self.settings(self.port_end)
        staged = self.link + ".new"
        if os.path.lexists(staged):
            os.unlink(staged)
        os.symlink(os.ttyname(self.port_end), staged)
        os.replace(staged, self.link)

    def pull_out(self, hang_up=False):
        """The adapter goes: its name first, then its terminal, since a
        reopen that came between the two would find no device on a real
        kernel (ENODEV) but the pseudo-terminal would answer EIO. With
        `hang_up` the terminal is hung up as the kernel hangs up a
        pulled-out adapter's: every holder's read gives end of file, poll
        says POLLHUP and writes fail with EIO. That takes root; without it
        the tool sees the pseudo-terminal's own EIO once both ends are
        closed. Returns whether it was hung up."""
        os.unlink(self.link)
        hung_up = hang_up and self._hang_up()
        self.close()
        return hung_up

    def _hang_up(self):
        try:
            fcntl.ioctl(self.port_end, getattr(termios, "TIOCVHANGUP", 0x5437))
            return True
        except OSError:
            return False

    def close(self):
        """Ends the adapter: its name and both ends go. A second call does
        nothing."""
        if os.path.lexists(self.link):
            os.unlink(self.link)
        for fd in (self.device_end, self.port_end):
            if fd is not None:
                os.close(fd)
        self.device_end = self.port_end = None
        self.received = b""

    # ---- The device's side of the line.

    def send(self, data):
        view = memoryview(data)
        while view:
            select.select([], [self.device_end], [])
            view = view[os.write(self.device_end, view):]

    def queued(self):
        """Bytes waiting in the port's input queue for the tool to read."""
        count = fcntl.ioctl(self.port_end, termios.FIONREAD, b"\0\0\0\0")
        return int.from_bytes(count, sys.byteorder)

    def send_to_queue(self, data, timeout=10):
        """Sends bytes that wait in the port's input queue, as those that
        come before the tool opens the port do, and returns once all of
        them are there."""
        self.send(data)
        deadline = time.monotonic() + timeout
        while self.queued() < len(data):
            if time.monotonic() > deadline:
                raise TimeoutError(f"only {self.queued()} of {len(data)} bytes reached the port")
            time.sleep(0.001)

    def deliver(self, data):
        """Sends and waits until the tool has read it all, so that the next
        piece comes in a read of its own. A large piece reaches the input
        queue in parts, so the queue must stay empty for a while."""
        self.send(data)
        select.select([self.port_end], [], [], 0.2)
        deadline = time.monotonic() + 20
        empty_since = None
        while time.monotonic() < deadline:
            if self.queued() > 0:
                empty_since = None
            elif empty_since is None:
                empty_since = time.monotonic()
            elif time.monotonic() - empty_since >= 0.02:
                return
            time.sleep(0.002)

    # ---- What the tool wrote. Bytes read from the line beyond what a call
    # takes are kept for the next one.

    def read(self, timeout=None):
        """Whatever the tool has written that no call took yet, waiting up
        to `timeout` seconds (None: for as long as it takes) for the first
        of it; b"" when nothing came."""
        if not self.received:
            self._read_more(self._deadline(timeout))
        data, self.received = self.received, b""
        return data

    def receive(self, count, timeout=None):
        """The next `count` bytes; fewer when `timeout` seconds pass first."""
        deadline = self._deadline(timeout)
        while len(self.received) < count and self._read_more(deadline):
            pass
        data, self.received = self.received[:count], self.received[count:]
        return data

    def receive_line(self, timeout=None):
        """The next line without its LF; None when no whole line comes
        within `timeout` seconds."""
        deadline = self._deadline(timeout)
        while b"\n" not in self.received:
            if not self._read_more(deadline):
                return None
        line, _, self.received = self.received.partition(b"\n")
        return line

    @staticmethod
    def _deadline(timeout):
        return None if timeout is None else time.monotonic() + timeout

    def _read_more(self, deadline):
        """Adds the next bytes the tool writes to those received; False
        when none come before the deadline or the line has closed."""
        left = None if deadline is None else max(0.0, deadline - time.monotonic())
        if not select.select([self.device_end], [], [], left)[0]:
            return False
        chunk = os.read(self.device_end, 65536)
        self.received += chunk
        return bool(chunk)
