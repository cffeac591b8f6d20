#!/usr/bin/env python3
"""The tool against a real Linux kernel: Debian's kernel boots in QEMU (TCG)
with an xHCI controller, and ch340_emulator.cpp plays CH340 adapters behind
QEMU's usb-redir devices, so that the kernel's own USB core, ch341 driver,
tty layer and devtmpfs stand between the tool and the device.

  kernel_rig.py --list
      the scenarios, one a line
  kernel_rig.py --run --results DIR --cache DIR --tool PATH --station PATH --testbed PATH
                --emulator PATH --helper PATH... --config PATH --rule PATH [NAME...]
      boots one guest and runs the scenarios in it (all, or those named),
      writing DIR/NAME.json for each; fails only when the rig itself cannot
      run. --station is provision-station, for the scenarios whose names
      begin with station_. Each --helper is a program that the scenarios run
      in the guest (hangup_probe, node_watch, usbfs_claim), found there by
      its name.
  kernel_rig.py --result DIR NAME
      tells how scenario NAME went, and fails when it failed

The guest is built here: an initramfs with busybox, the kernel's USB serial
modules, the tool and the station with the libraries they need,
config.toml, udev, and
guest_init.sh as its init, which serves commands on the serial console.
node_watch runs in the guest from boot on and tells the console the moment a
ttyUSB node is made or removed, so that latencies are counted from the
node's own appearance.

Times are the host's CLOCK_MONOTONIC: a console line's arrival, and the
emulator's own stamps for what the chip receives. Where both ends of a
figure are in the guest (a node event and the tool's log), the guest's wall
clock is used for both, which the log's stamps give to the millisecond.
"""

import argparse
import csv
import io
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
WAIT = 30  # seconds; only reached when something is wrong
MODULES = ["usb-common", "usbcore", "xhci-hcd", "xhci-pci", "usbserial", "ch341", "ftdi_sio"]
# Four, for four adapters that arrive together.
REDIR_SLOTS = 4
# The ordinary user of the guest, in no group that owns serial ports.
USER, USER_ID = "tech", 1000


def now():
    return time.monotonic()


def wait_until(cond, predicate, timeout=WAIT):
    deadline = now() + timeout
    with cond:
        while True:
            value = predicate()
            if value:
                return value
            left = deadline - now()
            if left <= 0:
                return value
            cond.wait(left)


class RigError(Exception):
    """The rig itself failed, not the tool."""


# --- The guest -------------------------------------------------------------

def copy_with_libraries(path, root, dest, library_path=None):
    """Copies the program `path` to `dest` inside `root`, with every shared
    library that it needs at the same place as on the host."""
    target = os.path.join(root, dest.lstrip("/"))
    os.makedirs(os.path.dirname(target), exist_ok=True)
    shutil.copy2(path, target)
    env = dict(os.environ)
    if library_path:
        env["LD_LIBRARY_PATH"] = library_path
    out = subprocess.run(["ldd", path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         env=env, text=True).stdout
    for line in out.splitlines():
        if "not found" in line:
            raise RigError("%s: %s" % (path, line.strip()))
        m = re.search(r"(/\S+) \(0x", line)
        if not m:
            continue
        lib = m.group(1)
        libdest = lib
        if library_path and lib.startswith(library_path):
            libdest = "/usr/lib/x86_64-linux-gnu/systemd/" + os.path.basename(lib)
        t = os.path.join(root, libdest.lstrip("/"))
        if not os.path.exists(t):
            os.makedirs(os.path.dirname(t), exist_ok=True)
            shutil.copy2(os.path.realpath(lib), t)


def build_initramfs(args, kernel_dir, udev_dir, work):
    root = os.path.join(work, "root")
    for d in ["bin", "sbin", "usr/bin", "proc", "sys", "dev", "tmp", "run", "etc", "lib/modules", "config"]:
        os.makedirs(os.path.join(root, d), exist_ok=True)
    busybox = shutil.which("busybox") or "/bin/busybox"
    shutil.copy2(busybox, os.path.join(root, "bin/busybox"))
    shutil.copy2(os.path.join(HERE, "guest_init.sh"), os.path.join(root, "init"))
    os.chmod(os.path.join(root, "init"), 0o755)
    for m in MODULES:
        shutil.copy2(os.path.join(kernel_dir, "modules", m + ".ko"), os.path.join(root, "lib/modules"))
    with open(os.path.join(root, "lib/modules/load"), "w") as f:
        f.write("\n".join(MODULES) + "\n")
    copy_with_libraries(args.tool, root, "/usr/bin/provision")
    if args.station:
        copy_with_libraries(args.station, root, "/usr/bin/provision-station")
    for helper in args.helper:
        copy_with_libraries(helper, root, "/usr/bin/" + os.path.basename(helper))
    shutil.copy2(args.config, os.path.join(root, "config/config.toml"))

    # udev: the daemon, its tool, and the package's rule beside the rules
    # that udev itself ships.
    systemd_libs = os.path.join(udev_dir, "usr/lib/x86_64-linux-gnu/systemd")
    copy_with_libraries(os.path.join(udev_dir, "bin/udevadm"), root, "/bin/udevadm", systemd_libs)
    os.makedirs(os.path.join(root, "lib/systemd"), exist_ok=True)
    os.symlink("/bin/udevadm", os.path.join(root, "lib/systemd/systemd-udevd"))
    shutil.copytree(os.path.join(udev_dir, "lib/udev"), os.path.join(root, "lib/udev"), symlinks=True)
    if os.path.isdir(os.path.join(udev_dir, "etc/udev")):
        shutil.copytree(os.path.join(udev_dir, "etc/udev"), os.path.join(root, "etc/udev"), symlinks=True)
    os.makedirs(os.path.join(root, "etc/udev/rules.d"), exist_ok=True)
    shutil.copy2(args.rule, os.path.join(root, "etc/udev/rules.d", os.path.basename(args.rule)))
    with open(os.path.join(root, "etc/passwd"), "w") as f:
        f.write("root:x:0:0:root:/root:/bin/sh\n%s:x:%d:%d::/tmp:/bin/sh\n" % (USER, USER_ID, USER_ID))
    with open(os.path.join(root, "etc/group"), "w") as f:
        f.write("root:x:0:\ndialout:x:20:\ntty:x:5:\n%s:x:%d:\n" % (USER, USER_ID))

    image = os.path.join(work, "initramfs.cpio")
    names = subprocess.run(["find", "."], cwd=root, stdout=subprocess.PIPE, check=True).stdout
    with open(image, "wb") as out:
        subprocess.run(["cpio", "--quiet", "-o", "-H", "newc", "-R", "0:0"], cwd=root, input=names,
                       stdout=out, check=True)
    return image


class Job:
    """A program running in the guest, its streams as they come."""

    def __init__(self, guest, name):
        self.guest = guest
        self.name = name
        self.log = []  # (host time, line)
        self.relay = []
        self.status = None
        self.ended = set()

    def entries(self):
        """The log as (level, message, error) triples."""
        with self.guest.cond:
            lines = [line for _, line in self.log]
        result = []
        for line in lines:
            fields = json.loads(line)
            assert list(fields) in (["time", "level", "message"], ["time", "level", "error", "message"]), line
            result.append((fields["level"], fields["message"], fields.get("error")))
        return result

    def entry_time(self, predicate, start=0):
        """Host time at which the first log line from `start` on that meets
        `predicate` (given the triple) arrived."""
        with self.guest.cond:
            log = list(self.log)
        for t, line in log[start:]:
            fields = json.loads(line)
            if predicate((fields["level"], fields["message"], fields.get("error"))):
                return t
        return None

    def stamps(self, message):
        """The tool's own time stamps (seconds) of the entries with `message`."""
        with self.guest.cond:
            log = [line for _, line in self.log]
        stamps = []
        for line in log:
            fields = json.loads(line)
            if fields["message"] == message:
                t = fields["time"]
                h, m, s = t[11:23].split(":")
                stamps.append(int(h) * 3600 + int(m) * 60 + float(s))
        return stamps

    def wait_entry(self, entry, count=1, timeout=WAIT):
        return wait_until(self.guest.cond, lambda: self.entries().count(entry) >= count, timeout)

    def wait_relay(self, line, timeout=WAIT):
        return wait_until(self.guest.cond, lambda: any(l == line for _, l in self.relay), timeout)

    def relayed(self):
        with self.guest.cond:
            return [l for _, l in self.relay]

    def running(self):
        with self.guest.cond:
            return self.status is None

    def wait_exit(self, timeout=WAIT):
        """The exit status once the program ended and its streams closed."""
        done = wait_until(self.guest.cond,
                          lambda: self.status is not None and self.ended == {"log", "rel"}, timeout)
        return self.status if done else None

    def stop(self):
        if self.running():
            self.guest.run("stop_job %s" % self.name)
        self.wait_exit()


class Guest:
    """QEMU with the test kernel, an xHCI controller with usb-redir slots
    whose sockets the emulators connect to, and QMP for QEMU's own devices."""

    def __init__(self, kernel_dir, initramfs, work):
        self.work = work
        self.cond = threading.Condition()
        self.console = []  # every line, for the record
        self.replies = {}
        self.jobs = {}
        self.ready = None
        # From node_watch: (host time, event, name, guest wall clock, the
        # owner and mode of a node that was made)
        self.nodes = []
        self.watching = False
        self.next_id = 0
        self.sockets = [os.path.join(work, "redir%d.sock" % i) for i in range(REDIR_SLOTS)]
        self.qmp_path = os.path.join(work, "qmp.sock")
        argv = ["qemu-system-x86_64", "-nodefaults", "-no-user-config", "-machine", "pc", "-accel", "tcg",
                "-m", "384", "-display", "none", "-serial", "stdio", "-no-reboot",
                "-kernel", os.path.join(kernel_dir, "vmlinux"), "-initrd", initramfs,
                "-append", "console=ttyS0 loglevel=1 panic=-1 edd=off mitigations=off",
                "-device", "qemu-xhci,id=xhci",
                # The FTDI adapter attaches only to a character device that
                # is open: its output goes to a file.
                "-chardev", "file,id=ftdi,path=%s" % os.path.join(work, "ftdi.out"),
                "-qmp", "unix:%s,server=on,wait=off" % self.qmp_path]
        for i, path in enumerate(self.sockets):
            argv += ["-chardev", "socket,id=redir%d,path=%s,server=on,wait=off" % (i, path),
                     "-device", "usb-redir,chardev=redir%d,id=usbredir%d,bus=xhci.0" % (i, i)]
        self.started = now()
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        if not wait_until(self.cond, lambda: self.ready is not None or self.proc.poll() is not None, 120) \
                or self.ready is None:
            raise RigError("the guest did not come up:\n" + "\n".join(self.console[-30:]))
        self.boot_seconds = self.ready - self.started
        # Straight to the console, not through a job's pipes: its lines must
        # arrive as soon as the node changes.
        self.run("/usr/bin/node_watch ttyUSB >/dev/ttyS0 2>&1 &", check=True)
        if not wait_until(self.cond, lambda: self.watching):
            raise RigError("node_watch did not start:\n" + "\n".join(self.console[-10:]))

    def _read(self):
        buf = b""
        while True:
            data = self.proc.stdout.read1(65536)
            if not data:
                with self.cond:
                    self.cond.notify_all()
                return
            buf += data
            *lines, buf = buf.split(b"\n")
            t = now()
            with self.cond:
                for raw in lines:
                    self._line(t, raw.rstrip(b"\r").decode("utf-8", "replace"))
                self.cond.notify_all()

    def _line(self, t, line):
        self.console.append(line)
        at = line.find("@")
        if at < 0:
            return
        # A kernel message may share the line's start.
        line = line[at:]
        kind, _, rest = line.partition(" ")
        if kind == "@ready":
            self.ready = t
        elif kind == "@node":
            fields = rest.split()
            if fields[0] == "ready":
                self.watching = True
            elif len(fields) >= 3:
                self.nodes.append((t, fields[0], fields[1], float(fields[2]), fields[3:]))
        elif kind in ("@out", "@rc"):
            rid, _, text = rest.partition(" ")
            reply = self.replies.setdefault(rid, {"lines": [], "status": None})
            if kind == "@out":
                reply["lines"].append(text)
            else:
                reply["status"] = int(text)
        elif kind in ("@log", "@rel", "@exit", "@end"):
            name, _, text = rest.partition(" ")
            job = self.jobs.get(name)
            if job is None:
                return
            if kind == "@log":
                job.log.append((t, text))
            elif kind == "@rel":
                job.relay.append((t, text))
            elif kind == "@exit":
                job.status = int(text)
            else:
                job.ended.add(text)

    def run(self, command, timeout=WAIT, check=False):
        """Runs a shell command in the guest: (status, lines)."""
        assert "\n" not in command
        with self.cond:
            self.next_id += 1
            rid = str(self.next_id)
        self.proc.stdin.write(("run %s %s\n" % (rid, command)).encode())
        self.proc.stdin.flush()
        done = wait_until(self.cond, lambda: self.replies.get(rid, {}).get("status") is not None
                          or self.proc.poll() is not None, timeout)
        if not done or self.proc.poll() is not None:
            raise RigError("the guest did not answer %r:\n%s" % (command, "\n".join(self.console[-20:])))
        with self.cond:
            reply = self.replies.pop(rid)
        if check and reply["status"] != 0:
            raise RigError("%r failed (%d): %s" % (command, reply["status"], reply["lines"]))
        return reply["status"], reply["lines"]

    def start(self, name, folder, *argv):
        job = Job(self, name)
        with self.cond:
            self.jobs[name] = job
        self.run("start_job %s %s %s" % (name, folder, " ".join(argv)), check=True)
        return job

    def tool(self, name, user=None):
        """Starts the tool in a folder of its own with the example config.toml,
        as root or as `user`."""
        folder = "/work/" + name
        self.run("mkdir -p %s && cp /config/config.toml %s/" % (folder, folder), check=True)
        if user is None:
            return self.start(name, folder, "/usr/bin/provision")
        self.run("chown -R %s %s" % (user, folder), check=True)
        # su replaces itself with the shell, and the shell with the tool: the
        # job's process is the tool's.
        return self.start(name, folder, "su", "-s", "/bin/sh", user, "-c", "'exec /usr/bin/provision'")

    def station(self, name, *args):
        """Starts provision-station in a folder of its own with the example
        config.toml, as root."""
        folder = "/work/" + name
        self.run("mkdir -p %s && cp /config/config.toml %s/" % (folder, folder), check=True)
        return self.start(name, folder, "/usr/bin/provision-station", *args)

    def pid(self, job):
        _, lines = self.run("cat /tmp/%s.pid" % job.name, check=True)
        return int(lines[0])

    def node_mark(self):
        with self.cond:
            return len(self.nodes)

    def wait_node(self, event, name, start=0, timeout=WAIT):
        """The first node event from `start` on, or None."""
        def found():
            with self.cond:
                return next((n for n in self.nodes[start:] if n[1:3] == (event, name)), None)
        return wait_until(self.cond, found, timeout)

    def usb_ttys(self):
        _, lines = self.run("cd /sys/class/tty && echo ttyUSB*")
        return sorted(t for t in " ".join(lines).split() if t != "ttyUSB*")

    def wait_usb_ttys(self, predicate, timeout=WAIT):
        deadline = now() + timeout
        while True:
            ttys = self.usb_ttys()
            if predicate(ttys) or now() > deadline:
                return ttys
            time.sleep(0.1)

    def qmp(self, command, arguments=None):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.connect(self.qmp_path)
        f = s.makefile("rw")
        json.loads(f.readline())
        for cmd in ({"execute": "qmp_capabilities"}, {"execute": command, "arguments": arguments or {}}):
            f.write(json.dumps(cmd) + "\n")
            f.flush()
            while True:
                answer = json.loads(f.readline())
                if "return" in answer or "error" in answer:
                    break
        s.close()
        if "error" in answer:
            raise RigError("QMP %s: %s" % (command, answer["error"]))
        return answer["return"]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Emulator:
    """One emulated CH340 (ch340_emulator.cpp) for a usb-redir slot."""

    def __init__(self, path, socket_path, product="USB Serial", serial=None):
        argv = [path, "--socket", socket_path]
        argv += ["--no-product"] if product is None else ["--product", product]
        if serial:
            argv += ["--serial", serial]
        self.cond = threading.Condition()
        self.events = []  # (kind, time, fields)
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        threading.Thread(target=self._read, daemon=True).start()
        if not self.wait(lambda e: e[0] == "ready"):
            raise RigError("the emulator did not start")

    def _read(self):
        for raw in self.proc.stdout:
            fields = raw.decode().split()
            if not fields:
                continue
            kind = fields[0]
            t = float(fields[1]) if len(fields) > 1 and kind not in ("ready", "log") else None
            with self.cond:
                self.events.append((kind, t, fields[2:] if t is not None else fields[1:]))
                self.cond.notify_all()
        with self.cond:
            self.cond.notify_all()

    def command(self, line):
        self.proc.stdin.write((line + "\n").encode())
        self.proc.stdin.flush()

    def wait(self, predicate, timeout=WAIT, start=0):
        def found():
            with self.cond:
                return next((e for e in self.events[start:] if predicate(e)), None)
        return wait_until(self.cond, found, timeout)

    def mark(self):
        with self.cond:
            return len(self.events)

    def plug(self):
        """Plugs the adapter in; the host time at which it was presented."""
        start = self.mark()
        self.command("plug")
        event = self.wait(lambda e: e[0] == "plugged", start=start)
        if not event:
            raise RigError("the emulator could not plug in")
        return event[1]

    def is_plugged(self):
        with self.cond:
            states = [e[0] for e in self.events if e[0] in ("plugged", "unplugged")]
        return bool(states) and states[-1] == "plugged"

    def unplug(self):
        """Pulls the adapter out; the host time at which it was withdrawn,
        None when it was not plugged in."""
        if not self.is_plugged():
            return None
        start = self.mark()
        self.command("unplug")
        event = self.wait(lambda e: e[0] == "unplugged", start=start)
        return event[1] if event else None

    def send(self, data):
        self.command("send " + data.hex())

    def received(self, start=0):
        """The bytes the device received (bulk out), with the time of the last."""
        with self.cond:
            outs = [e for e in self.events[start:] if e[0] == "out"]
        return b"".join(bytes.fromhex(e[2][0]) for e in outs), (outs[-1][1] if outs else None)

    def wait_received(self, size, timeout=WAIT, start=0):
        return wait_until(self.cond, lambda: len(self.received(start)[0]) >= size, timeout)

    def registers(self, start=0, until=None):
        """Register file as written, and the modem-control values, from
        event `start` up to time `until`."""
        regs, modem = {}, []
        with self.cond:
            events = list(self.events[start:])
        for kind, t, fields in events:
            if until is not None and t is not None and t > until:
                break
            if kind == "register":
                regs[int(fields[0], 16)] = int(fields[1], 16)
            elif kind == "modem":
                modem.append(int(fields[0], 16))
        return regs, modem

    def close(self):
        if self.proc.poll() is None:
            try:
                self.command("quit")
                self.proc.wait(5)
            except (BrokenPipeError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait()


# --- What the chip was told ------------------------------------------------

CLOCK = 48000000
LCR_RX, LCR_TX, LCR_MARK_SPACE, LCR_EVEN, LCR_PARITY, LCR_STOP2 = 0x80, 0x40, 0x20, 0x10, 0x08, 0x04
MCR_DTR, MCR_RTS = 0x20, 0x40


def decode_line(regs, modem):
    """The line settings that the ch341 driver gave the chip: the prescaler
    (0x12) and divisor (0x13), the line control register (0x18) and the last
    modem-control request, whose value is the inverted DTR and RTS bits."""
    settings = {}
    if 0x12 in regs and 0x13 in regs:
        ps, fact = regs[0x12] & 3, (regs[0x12] >> 2) & 1
        div = 256 - regs[0x13]
        settings["baud"] = CLOCK / ((1 << (12 - 3 * ps - fact)) * div)
    if 0x18 in regs:
        lcr = regs[0x18]
        settings["data_bits"] = 5 + (lcr & 3)
        if not lcr & LCR_PARITY:
            settings["parity"] = "none"
        else:
            settings["parity"] = {(0, 0): "odd", (0, 1): "even", (1, 0): "mark", (1, 1): "space"}[
                (bool(lcr & LCR_MARK_SPACE), bool(lcr & LCR_EVEN))]
        settings["stop_bits"] = 2 if lcr & LCR_STOP2 else 1
        settings["receiver"] = bool(lcr & LCR_RX) and bool(lcr & LCR_TX)
    if modem:
        control = ~modem[-1] & 0xff
        settings["dtr"] = bool(control & MCR_DTR)
        settings["rts"] = bool(control & MCR_RTS)
    return settings


def describe_line(regs, modem):
    s = decode_line(regs, modem)
    text = ", ".join("%02x=%02x" % (r, v) for r, v in sorted(regs.items()))
    if modem:
        text += "; modem control %s" % " ".join("%04x" % m for m in modem)
    return text + " -> " + json.dumps(s)


# --- Scenarios -------------------------------------------------------------

SCENARIOS = []


def scenario(function):
    SCENARIOS.append(function)
    return function


class Context:
    """What a scenario works with: the guest, emulators on demand, the
    expected device message, and notes for the report."""

    def __init__(self, rig, name):
        self.rig = rig
        self.guest = rig.guest
        self.name = name
        self.notes = []
        self.figures = {}  # name: seconds, for bench/kernel_latency.py
        self.emulators = []
        self.jobs = []
        self.ftdi = False

    def note(self, text):
        self.notes.append(text)

    def figure(self, name, seconds):
        self.figures[name] = round(seconds, 4)

    def emulator(self, slot, **options):
        e = Emulator(self.rig.args.emulator, self.guest.sockets[slot], **options)
        self.emulators.append(e)
        return e

    def tool(self, name, user=None):
        job = self.guest.tool("%s_%s" % (self.name, name), user)
        self.jobs.append(job)
        return job

    def station(self, name, *args):
        if not self.rig.args.station:
            raise RigError("no --station given")
        job = self.guest.station("%s_%s" % (self.name, name), *args)
        self.jobs.append(job)
        return job

    def plug(self, emulator, previous=()):
        """Plugs in and waits for its ttyUSB; returns (name, seconds)."""
        before = set(self.guest.usb_ttys()) if not previous else set(previous)
        t = emulator.plug()
        ttys = self.guest.wait_usb_ttys(lambda ttys: set(ttys) - before)
        new = sorted(set(ttys) - before)
        assert new, "no ttyUSB appeared after plug-in"
        return new[0], now() - t

    def clean(self):
        for job in self.jobs:
            try:
                job.stop()
            except RigError:
                pass
        for e in self.emulators:
            e.unplug()
            e.close()
        if self.ftdi:
            self.guest.qmp("device_del", {"id": "ftdi0"})
        self.guest.run("rm -rf /work/*")
        left = self.guest.wait_usb_ttys(lambda ttys: not ttys)
        if left:
            raise RigError("ports still there after the scenario: %s" % left)


def selection(port, product="USB Serial", serial=""):
    return [("debug", "Port: " + port, None),
            ("debug", "   Valid USB port: " + port, None),
            ("debug", "   Product Name: " + product, None),
            ("debug", "   USB ID      : 1A86:7523", None),
            ("debug", "   USB serial  : " + serial, None),
            ("debug", "   USB Product : " + product, None)]


# The guest's own serial port, on the PC's ISA bus: its driver names it.
OTHER_PORT = [("debug", "Port: /dev/ttyS0", None), ("debug", "   Not a USB port: serial", None)]


def assert_line_settings(ctx, emulator, start=0, until=None):
    regs, modem = emulator.registers(start, until)
    ctx.note("chip registers: " + describe_line(regs, modem))
    s = decode_line(regs, modem)
    assert abs(s.get("baud", 0) - 115200) / 115200 < 0.005, "speed %s, not 115200" % s.get("baud")
    assert (s.get("data_bits"), s.get("parity"), s.get("stop_bits")) == (8, "none", 1), "framing %s" % s
    assert s.get("receiver"), "receiver or transmitter off: %s" % s
    assert s.get("dtr") and s.get("rts"), "DTR and RTS not both asserted: %s" % s
    # The chip's hardware flow control (register 0x27 on chips that have it)
    # stays off.
    assert not regs.get(0x27), "hardware flow control on: %s" % regs


def clock_gap(earlier, later):
    """Seconds from one guest wall-clock reading to another, either given as
    seconds since the epoch or as the log's seconds of the day."""
    gap = (later - earlier) % 86400
    return gap if gap < 43200 else gap - 86400


# The adapter's arrival is to end the tool's wait within ARRIVAL_GOAL: the
# notes tell when a run missed it. TCG and loaded machines get a margin over
# it in the assertions.
ARRIVAL_GOAL = 0.3
ARRIVAL_LIMIT = 1.0


def over_goal(seconds):
    return " (over the %.1f s aimed at)" % ARRIVAL_GOAL if seconds > ARRIVAL_GOAL else ""


def wait_message(emulator, mark, message, tool):
    """Whether the chip received the message once the tool had started; gives
    up as soon as the tool ends."""
    deadline = now() + WAIT
    while now() < deadline:
        got = emulator.received(mark)[0]
        if len(got) >= len(message):
            return got == message
        if not tool.running():
            return False
        time.sleep(0.05)
    return False


def node_to_message(ctx, emulator, mark, node, tool, port="/dev/ttyUSB0"):
    """Notes and returns the time from the node's appearance to the last byte
    of the message at the chip. The node appeared after the driver's last
    request to the chip before node_watch reported it, and before the report
    reached the host: the width of that window is the figure's precision."""
    _, last = emulator.received(mark)
    with emulator.cond:
        events = list(emulator.events[mark:])
    probe = [t for kind, t, _ in events if kind == "vendor" and t <= node[0]]
    seconds = last - node[0]
    ctx.figure("node_to_message", seconds)
    text = "tty node to the last byte of the message at the chip: %.3f s%s" % (seconds, over_goal(seconds))
    if probe:
        text += " (the node was made at most %.3f s before node_watch's report)" % (node[0] - probe[-1])
    writing = tool.stamps("Writing to port " + port)
    if writing:
        text += "; node to \"Writing to port\" %.3f s on the guest's clock" % clock_gap(node[3], writing[0])
    ctx.note(text)
    return seconds


@scenario
def provision(ctx):
    """The tool finds the adapter through the real sysfs and devtmpfs, the
    device receives the message once at 115200 8N1 with DTR and RTS asserted
    and no flow control, and the device's lines are relayed."""
    g, message = ctx.guest, ctx.rig.message
    a = ctx.emulator(0)
    port, seconds = ctx.plug(a)
    ctx.note("enumerated as %s %.1f s after plug-in" % (port, seconds))
    assert port == "ttyUSB0"
    _, layout = g.run("readlink -f /sys/class/tty/ttyUSB0/device; cd -P /sys/class/tty/ttyUSB0/device/../..; "
                      "for a in idVendor idProduct product manufacturer serial; do "
                      "[ -e $a ] && echo \"$a=$(cat $a)\" || echo \"$a absent\"; done", check=False)
    ctx.note("sysfs: " + "; ".join(layout))
    mark = a.mark()
    tool = ctx.tool("a")
    assert a.wait_received(len(message)), "the device did not receive the message: %r" % (a.received(mark)[0],)
    got, last = a.received(mark)
    assert got == message, "the device received %r" % got
    # The device answers: a line, a line with the flow-control characters
    # in it (relayed as data, so no software flow control swallowed them).
    a.send(b"OK\r\n")
    assert tool.wait_relay("OK"), tool.relayed()
    a.send(b"second \x13\x11 line\r\n")
    assert tool.wait_relay("second \x13\x11 line"), tool.relayed()
    time.sleep(0.5)
    assert a.received(mark)[0] == message, "the device received more than the message"
    node = "/dev/ttyUSB0"
    expected = [("info", "JSON config: " + ctx.rig.display, None)] + OTHER_PORT + selection(node) + [
        ("info", "Writing to port " + node, None), ("info", "Response: OK", None)]
    assert tool.entries() == expected, tool.entries()
    assert tool.relayed()[-2:] == ["OK", "second \x13\x11 line"], tool.relayed()
    # The settings in force when the first byte of the message arrived.
    first = a.wait(lambda e: e[0] == "out", start=mark)
    assert_line_settings(ctx, a, 0, first[1])
    assert_line_settings(ctx, a, 0)
    assert tool.running()


@scenario
def unplug(ctx):
    """Pulled out in the middle of the relay and plugged in again: the
    closed port, the reopen attempts 2 s apart, the port back under its name
    and the relay going on."""
    g = ctx.guest
    a = ctx.emulator(0)
    ctx.plug(a)
    node = "/dev/ttyUSB0"
    tool = ctx.tool("a")
    assert a.wait_received(len(ctx.rig.message))
    a.send(b"OK\r\nbefore\r\n")
    assert tool.wait_relay("before"), tool.relayed()
    # A second holder of the port, to see what a program gets from it.
    probe = g.start("probe_" + ctx.name, "/", "/usr/bin/hangup_probe", node)
    assert wait_until(g.cond, lambda: [l for _, l in probe.relay] == ["open"]), probe.relay
    time.sleep(0.2)
    head = len(tool.log)
    pulled = a.unplug()
    closed = ("error", "Failed to read from port", "Port has been closed: Input/output error")
    assert tool.wait_entry(closed), tool.entries()
    assert probe.wait_exit() == 0
    ctx.note("a second holder on unplug: " + "; ".join(probe.relayed()))
    ctx.note("tool saw the closed port %.2f s after the unplug" % (tool.entry_time(lambda e: e == closed, head) - pulled))
    failed = ("error", "Failed to open port " + node, "Serial port not found")
    assert tool.wait_entry(failed, count=2), tool.entries()
    replug = a.mark()
    nodes = g.node_mark()
    t = a.plug()
    assert tool.wait_entry(("debug", "Port %s reopened" % node, None)), tool.entries()
    reopened = tool.entry_time(lambda e: e[1] == "Port %s reopened" % node)
    back = g.wait_node("add", "ttyUSB0", nodes)
    assert back, "node_watch saw no ttyUSB0"
    # Both ends on the guest's clock: the node's event and the log's stamp.
    latency = clock_gap(back[3], tool.stamps("Port %s reopened" % node)[-1])
    ctx.figure("node_to_reopened", latency)
    ctx.note("reopened %.1f s after plug-in; the node's return to \"Port %s reopened\": %.3f s%s" % (
        reopened - t, node, latency, over_goal(latency)))
    ports = g.usb_ttys()
    ctx.note("the port came back as %s" % ports)
    assert ports == ["ttyUSB0"], ports
    mark = a.mark()
    a.send(b"after\r\n")
    assert tool.wait_relay("after"), tool.relayed()
    entries = tool.entries()
    tail = entries[entries.index(closed):]
    attempts = tail[2:-2]
    retries = len(attempts) // 2
    assert tail[:2] == [closed, ("debug", "Port closed. Retrying...", None)], tail
    assert attempts == [("debug", "Reopening port " + node, None), failed] * retries, tail
    assert tail[-2:] == [("debug", "Reopening port " + node, None),
                         ("debug", "Port %s reopened" % node, None)], tail
    stamps = tool.stamps("Reopening port " + node)
    gaps = [b - a_ for a_, b in zip(stamps, stamps[1:])]
    ctx.note("reopen attempts %d, %s s apart" % (len(stamps), ", ".join("%.2f" % x for x in gaps)))
    # The attempts keep their pace while the port is away; the port's
    # return ends the last pause early.
    assert gaps and all(1.95 <= x < 3 for x in gaps[:-1]) and gaps[-1] < 3, gaps
    assert latency < ARRIVAL_LIMIT, "the port was reopened %.2f s after its node came back" % latency
    assert tool.relayed()[-3:] == ["OK", "before", "after"], tool.relayed()
    # Not written again, and the reopened port has the same line settings.
    time.sleep(0.3)
    assert a.received(mark)[0] == b"", a.received(mark)
    assert_line_settings(ctx, a, replug)


@scenario
def unplug_while_writing(ctx):
    """Pulled out while the message is on its way to the device: no crash,
    no hang, and the log tells what happened: the write failed, and no port
    took the message."""
    message = ctx.rig.message
    node = "/dev/ttyUSB0"
    a = ctx.emulator(0)
    ctx.plug(a)
    # The device takes a 32-byte packet every 150 ms: the message takes
    # seconds to arrive.
    a.command("slow 150")
    mark = a.mark()
    tool = ctx.tool("a")
    assert a.wait_received(96, start=mark), a.received(mark)
    assert tool.wait_entry(("info", "Writing to port " + node, None)), tool.entries()
    writing = tool.entry_time(lambda e: e == ("info", "Writing to port " + node, None))
    head = len(tool.log)
    pulled = a.unplug()
    got, _ = a.received(mark)
    ctx.note("unplugged after %d of %d bytes, %.2f s after \"Writing to port\"" % (
        len(got), len(message), pulled - writing))
    assert len(got) < len(message)
    # The write returns once the message has gone down the line: cut off
    # on its way, it is a failed write, and with no other adapter the run
    # ends saying that no port took the message.
    status = tool.wait_exit()
    entries = tool.entries()
    failed = ("error", "Failed to write to port", "Input/output error")
    told = tool.entry_time(lambda e: e == failed, head)
    ctx.note("%.2f s after the unplug the log says %s; the tool ended with status %s" % (
        told - pulled, failed, status))
    after = entries[entries.index(("info", "Writing to port " + node, None)) + 1:]
    assert after == [failed, ("error", "No port took the device message", None)], after
    assert status == 1, status


@scenario
def stalled_write(ctx):
    """The chip takes none of the message, as a device that holds its flow
    control: the driver keeps the message in its buffer, and the write gives
    up once the port has taken no byte for 3 seconds, drops what it holds
    so that the close is not held for half a minute, and no port took the
    message. The station, stopped during such a write, ends within a few
    seconds, with the device's record."""
    node = "/dev/ttyUSB0"
    a = ctx.emulator(0)
    ctx.plug(a)
    a.command("slow 60000")
    tool = ctx.tool("a")
    writing = ("info", "Writing to port " + node, None)
    assert tool.wait_entry(writing), tool.entries()
    started = tool.entry_time(lambda e: e == writing)
    status = tool.wait_exit()
    failed = ("error", "Failed to write to port", "the port took no data for 3 s")
    entries = tool.entries()
    assert entries[entries.index(writing) + 1:] == [failed, ("error", "No port took the device message", None)], \
        entries
    told = tool.entry_time(lambda e: e == failed)
    ctx.note("the write gave up %.2f s after \"Writing to port\"; the tool ended with status %s" % (
        told - started, status))
    assert 2.9 < told - started < 5, told - started
    assert status == 1, status

    station = ctx.station("b")
    assert station.wait_entry(writing), station.entries()
    time.sleep(0.5)
    stopped = now()
    status, last = station_stop(ctx, station)
    took = now() - stopped
    ctx.note("the station, stopped 0.5 s into the write, ended %.2f s later with status %s: %s" % (
        took, status, last))
    assert took < 5, took
    assert (status, last) == (1, "Stopped: 1 device, 0 ok, 1 failed"), (status, last)
    assert [r[5] for r in station_records(ctx, station)] == ["write-failed"]


@scenario
def before_adapter(ctx):
    """Started before the adapter is plugged in, on a machine with another
    serial port (ttyS0): the tool waits, then sends the message to the
    adapter once it is there."""
    message = ctx.rig.message
    tool = ctx.tool("a")
    waiting = ("warn", "No device port found. Retrying...", None)
    assert tool.wait_entry(waiting, count=2, timeout=15), tool.entries()
    stamps = tool.stamps(waiting[1])
    ctx.note("waits %s s apart" % ", ".join("%.2f" % (b - a_) for a_, b in zip(stamps, stamps[1:])))
    assert all(1.95 <= b - a_ < 3 for a_, b in zip(stamps, stamps[1:]))
    a = ctx.emulator(0)
    mark = a.mark()
    nodes = ctx.guest.node_mark()
    t = a.plug()
    node = "/dev/ttyUSB0"
    assert a.wait_received(len(message), start=mark), tool.entries()
    got, last = a.received(mark)
    assert got == message
    assert tool.wait_entry(("info", "Writing to port " + node, None)), tool.entries()
    appeared = ctx.guest.wait_node("add", "ttyUSB0", nodes)
    assert appeared, "node_watch saw no ttyUSB0"
    ctx.note("plug-in to the tty node %.2f s, to the last byte of the message at the chip %.2f s" % (
        appeared[0] - t, last - t))
    latency = node_to_message(ctx, a, mark, appeared, tool, node)
    assert latency < ARRIVAL_LIMIT, "the message was at the chip %.2f s after the node appeared" % latency
    a.send(b"OK\r\n")
    assert tool.wait_entry(("info", "Response: OK", None)), tool.entries()
    entries = tool.entries()
    n = entries.count(waiting)
    # The ports are logged when the listing changes: the other port once,
    # then the waits, then both ports once the adapter is there.
    assert entries == [("info", "JSON config: " + ctx.rig.display, None)] + OTHER_PORT + [waiting] * n + \
        OTHER_PORT + selection(node) + [("info", "Writing to port " + node, None),
                                        ("info", "Response: OK", None)], entries


@scenario
def two_adapters(ctx):
    """Two adapters, the first held by a serial terminal: the tool takes the
    second. Then two runs at once on the two: each device gets the message
    once and each run relays its own device."""
    g, message = ctx.guest, ctx.rig.message
    a, b = ctx.emulator(0), ctx.emulator(1)
    first, _ = ctx.plug(a)
    second, _ = ctx.plug(b, previous=[first])
    assert (first, second) == ("ttyUSB0", "ttyUSB1"), (first, second)
    # busybox's microcom, as a user's terminal: it marks the port with a lock
    # file in /var/lock. Its input is a pipe that nobody writes to.
    g.run("mkfifo /tmp/hold", check=True)
    holder = g.start("microcom_" + ctx.name, "/", "sh", "-c",
                     "'exec microcom -s 115200 /dev/ttyUSB0 <>/tmp/hold'")
    deadline = now() + 10
    while not g.run("ls /var/lock")[1] and now() < deadline:
        time.sleep(0.1)
    locks = g.run("ls /var/lock")[1]
    ctx.note("lock files: %s" % locks)
    assert locks, "microcom took no lock"
    ma, mb = a.mark(), b.mark()
    tool = ctx.tool("a")
    assert b.wait_received(len(message), start=mb), tool.entries()
    assert b.received(mb)[0] == message
    assert tool.wait_entry(("info", "Writing to port /dev/ttyUSB1", None)), tool.entries()
    entries = tool.entries()
    busy = ("error", "Failed to open port /dev/ttyUSB0", "Serial port busy")
    assert busy in entries, entries
    assert ("info", "Writing to port /dev/ttyUSB1", None) in entries, entries
    assert ("info", "Writing to port /dev/ttyUSB0", None) not in entries, entries
    time.sleep(0.3)
    assert a.received(ma)[0] == b"", "the held adapter received %r" % a.received(ma)[0]
    tool.stop()
    holder.stop()
    g.run("rm -f /var/lock/LCK..* /tmp/hold")

    # Two runs at once.
    ma, mb = a.mark(), b.mark()
    runs = [ctx.tool("b"), ctx.tool("c")]
    assert a.wait_received(len(message), start=ma) and b.wait_received(len(message), start=mb), \
        [r.entries() for r in runs]
    a.send(b"device A\r\n")
    b.send(b"device B\r\n")
    for r in runs:
        assert wait_until(g.cond, lambda: any(l.startswith("device ") for l in r.relayed())), r.entries()
    time.sleep(0.5)
    assert a.received(ma)[0] == message and b.received(mb)[0] == message
    answers = sorted(l for r in runs for l in r.relayed() if l.startswith("device "))
    assert answers == ["device A", "device B"], answers
    for r in runs:
        mine = [l for l in r.relayed() if l.startswith("device ")][0]
        port = "/dev/ttyUSB0" if mine == "device A" else "/dev/ttyUSB1"
        writes = [e for e in r.entries() if e[1].startswith("Writing to port")]
        assert writes == [("info", "Writing to port " + port, None)], r.entries()
        ctx.note("run %s wrote to %s and relayed %r" % (r.name, port, mine))


@scenario
def other_adapters(ctx):
    """The emulated CH340 without a product string, and QEMU's own USB serial
    adapter (an FTDI chip, 0403:6001): both listed."""
    g = ctx.guest
    a = ctx.emulator(0, product=None)
    first, _ = ctx.plug(a)
    g.qmp("device_add", {"driver": "usb-serial", "id": "ftdi0", "chardev": "ftdi", "bus": "xhci.0"})
    ctx.ftdi = True
    ttys = g.wait_usb_ttys(lambda t: len(t) == 2)
    assert ttys == ["ttyUSB0", "ttyUSB1"], ttys
    _, info = g.run("for t in ttyUSB0 ttyUSB1; do d=/sys/class/tty/$t/device/../..; "
                    "echo \"$t $(cat $d/idVendor):$(cat $d/idProduct) product=$(cat $d/product 2>/dev/null) "
                    "driver=$(basename $(readlink /sys/class/tty/$t/device/driver))\"; done")
    ctx.note("ports: %s" % info)
    mark = a.mark()
    tool = ctx.tool("a")
    # The FTDI adapter is listed and not taken. The CH340 without a product
    # string is named by its driver, as Windows names such a port by its
    # driver's friendly name, so it is taken.
    assert tool.wait_entry(("info", "Writing to port /dev/ttyUSB0", None), timeout=15), tool.entries()
    entries = tool.entries()
    assert entries[1:1 + 2 + 6 + 2] == OTHER_PORT + selection("/dev/ttyUSB0", product="ch341-uart") + [
        ("debug", "Port: /dev/ttyUSB1", None), ("debug", "   Not a valid port: 0403:6001", None)], entries
    assert a.wait_received(len(ctx.rig.message), start=mark)


@scenario
def udev(ctx):
    """The package's udev rule, applied by the real systemd-udevd: the
    adapter's tty gets the uaccess tag and ID_MM_DEVICE_IGNORE=1."""
    g = ctx.guest
    status, lines = g.run("/lib/systemd/systemd-udevd --daemon && udevadm control --log-level=info; "
                          "echo started", timeout=30)
    ctx.note("systemd-udevd: status %d %s" % (status, lines[-3:]))
    assert status == 0, lines
    try:
        a = ctx.emulator(0)
        port, _ = ctx.plug(a)
        g.run("udevadm settle -t 20")
        _, props = g.run("udevadm info -q property -n /dev/%s" % port)
        _, usb = g.run("udevadm info -q property -p $(readlink -f /sys/class/tty/%s/device/../..)" % port)
        ctx.note("tty: " + "; ".join(p for p in props if p.split("=")[0] in (
            "ID_MM_DEVICE_IGNORE", "TAGS", "CURRENT_TAGS", "ID_VENDOR_ID", "ID_MODEL_ID", "DEVNAME")))
        ctx.note("usb device: " + "; ".join(p for p in usb if p.startswith(("ID_MM", "DEVTYPE"))))
        assert "ID_MM_DEVICE_IGNORE=1" in props, props
        assert any(p.startswith("TAGS=") and ":uaccess:" in p for p in props), props
        assert "ID_MM_DEVICE_IGNORE=1" in usb, usb
    finally:
        g.run("udevadm control --exit; true")


@scenario
def access_rights_late(ctx):
    """The tool run by an ordinary user, whose access to the adapter's node
    arrives after the node, as udev's uaccess gives it: the tool waits for it
    without a word and provisions the device, whether it started as the node
    appeared or was waiting for the adapter."""
    g, message = ctx.guest, ctx.rig.message
    node = "/dev/ttyUSB0"
    a = ctx.emulator(0)

    def provisioned(tool, mark, appeared, granted):
        """Checks the message and the race, and notes the times; `granted`
        is the guest's wall clock when the node became the user's."""
        assert wait_message(a, mark, message, tool), tool.entries()
        assert tool.wait_entry(("info", "Writing to port " + node, None)), tool.entries()
        listed = tool.stamps("   Valid USB port: " + node)[0]
        writing = tool.stamps("Writing to port " + node)[0]
        ctx.note("node to access %.3f s; the tool saw the port %.3f s before it had access, and wrote to it "
                 "%.3f s after (guest clock)" % (granted - appeared[3], clock_gap(listed, granted),
                                                 clock_gap(granted, writing)))
        a.send(b"OK\r\n")
        assert tool.wait_entry(("info", "Response: OK", None)), tool.entries()
        # The race was real: the tool knew of the port before it was the
        # user's, and had it only after.
        assert clock_gap(listed, granted) > 0 and clock_gap(granted, writing) >= 0, (listed, granted, writing)

    # Started as the node appears: the port is in the first listing, and its
    # node's age tells that it is new. The node is the user's once the tool
    # has seen it.
    mark, nodes = a.mark(), g.node_mark()
    a.plug()
    appeared = g.wait_node("add", "ttyUSB0", nodes)
    assert appeared, "node_watch saw no ttyUSB0"
    ctx.note("the node as devtmpfs made it: uid %s, mode %s" % tuple(appeared[4]))
    assert appeared[4] == ["0", "600"], appeared
    tool = ctx.tool("a", user=USER)
    assert tool.wait_entry(("debug", "   Valid USB port: " + node, None)), tool.entries()
    changes = g.node_mark()
    g.run("chown %s %s" % (USER, node), check=True)
    granted = g.wait_node("attrib", "ttyUSB0", changes)
    assert granted, "node_watch saw no change of ttyUSB0"
    provisioned(tool, mark, appeared, granted[3])
    assert tool.entries() == [("info", "JSON config: " + ctx.rig.display, None)] + OTHER_PORT + selection(node) + [
        ("info", "Writing to port " + node, None), ("info", "Response: OK", None)], tool.entries()
    tool.stop()
    a.unplug()
    assert g.wait_node("gone", "ttyUSB0", nodes), "ttyUSB0 stayed after the unplug"

    # Waiting for the adapter: its arrival wakes the tool at once, well
    # before the access rights, which node_watch gives 0.5 s after the node.
    grant = g.start("grant_" + ctx.name, "/", "/usr/bin/node_watch", "--grant", "500", str(USER_ID), "ttyUSB")
    ctx.jobs.append(grant)
    assert wait_until(g.cond, lambda: any(l.startswith("@node ready") for l in grant.relayed())), grant.relayed()
    waiting = ("warn", "No device port found. Retrying...", None)
    tool = ctx.tool("b", user=USER)
    assert tool.wait_entry(waiting), tool.entries()
    mark, nodes = a.mark(), g.node_mark()
    a.plug()
    appeared = g.wait_node("add", "ttyUSB0", nodes)
    assert appeared, "node_watch saw no ttyUSB0"
    assert wait_until(g.cond, lambda: any(l.startswith("@node granted ") for l in grant.relayed())), grant.relayed()
    granted = [float(l.split()[3]) for l in grant.relayed() if l.startswith("@node granted ")][0]
    provisioned(tool, mark, appeared, granted)
    entries = tool.entries()
    n = entries.count(waiting)
    assert entries == [("info", "JSON config: " + ctx.rig.display, None)] + OTHER_PORT + [waiting] * n + \
        OTHER_PORT + selection(node) + [("info", "Writing to port " + node, None),
                                        ("info", "Response: OK", None)], entries


ADAPTER_WARNING = re.compile(r"The adapter 1A86:7523 at USB (\S+) (.*)")


def adapter_warnings(tool):
    return [m for m in (ADAPTER_WARNING.fullmatch(e[1]) for e in tool.entries() if e[0] == "warn") if m]


def wait_adapter_warning(ctx, tool, text):
    """Waits for the warning that tells why the adapter shows no port, and for
    two more rounds of waiting after it, in which it is not said again; then
    for the middle of the pause after the last, so that what the scenario
    does next is met by the wait and not by a round's work."""
    waiting = ("warn", "No device port found. Retrying...", None)
    said = wait_until(ctx.guest.cond, lambda: adapter_warnings(tool), 10)
    assert said, "no warning about the adapter: %s" % tool.entries()
    ctx.note("the tool said: %s" % said[0].group(0))
    assert said[0].group(2).startswith(text), said[0].group(0)
    entries = tool.entries()
    assert tool.wait_entry(waiting, count=entries.count(waiting) + 2), tool.entries()
    assert len(adapter_warnings(tool)) == 1, tool.entries()
    stamps = tool.stamps(waiting[1])
    told = tool.stamps(said[0].group(0))[0]
    ctx.note("the warning came %.2f s after the round's \"No device port found\"; the rounds %s s apart" % (
        told - max(t for t in stamps if t <= told), ", ".join("%.2f" % (b - a) for a, b in zip(stamps, stamps[1:]))))
    time.sleep(1)


def assert_provisioned_after_wait(ctx, tool, node="/dev/ttyUSB0"):
    """The log of a run that waited for the adapter and then took it at its
    first open: no open failed."""
    entries = tool.entries()
    assert not [e for e in entries if e[0] == "error"], entries
    assert entries[-(2 + 6 + 1):] == OTHER_PORT + selection(node) + [("info", "Writing to port " + node, None)], \
        entries


@scenario
def driver_missing(ctx):
    """The adapter plugged in while the ch341 driver is not loaded: the tool
    says once that the adapter has no driver, then provisions the device as
    soon as the driver is loaded."""
    g, message = ctx.guest, ctx.rig.message
    g.run("rmmod ch341", check=True)
    try:
        tool = ctx.tool("a")
        assert tool.wait_entry(("warn", "No device port found. Retrying...", None)), tool.entries()
        a = ctx.emulator(0)
        mark = a.mark()
        a.plug()
        wait_adapter_warning(ctx, tool, 'has no driver: load it with "sudo modprobe ch341" (')
        nodes = g.node_mark()
        loading = now()
        g.run("insmod /lib/modules/ch341.ko", check=True)
        assert wait_message(a, mark, message, tool), tool.entries()
        appeared = g.wait_node("add", "ttyUSB0", nodes)
        assert appeared, "node_watch saw no ttyUSB0"
        ctx.note("insmod to the last byte of the message at the chip: %.3f s" % (a.received(mark)[1] - loading))
        latency = node_to_message(ctx, a, mark, appeared, tool)
        assert tool.wait_entry(("info", "Writing to port /dev/ttyUSB0", None)), tool.entries()
        assert_provisioned_after_wait(ctx, tool)
        assert latency < ARRIVAL_LIMIT, latency
    finally:
        g.run("grep -q '^ch341 ' /proc/modules || insmod /lib/modules/ch341.ko")


@scenario
def claimed_through_usbfs(ctx):
    """Another program takes the adapter's interface from the ch341 driver
    through usbfs, as a braille display's driver does: the tool says once who
    holds it, then provisions the device as soon as it is let go."""
    g, message = ctx.guest, ctx.rig.message
    a = ctx.emulator(0)
    port, _ = ctx.plug(a)
    _, where = g.run("for d in /sys/bus/usb/devices/*; do [ \"$(cat $d/idVendor 2>/dev/null)\" = 1a86 ] && "
                     "echo ${d##*/} $(cat $d/busnum) $(cat $d/devnum); done; true", check=True)
    usb, bus, dev = where[0].split()
    bus, dev = int(bus), int(dev)
    nodes = g.node_mark()
    holder = g.start("usbfs_" + ctx.name, "/", "/usr/bin/usbfs_claim", "/dev/bus/usb/%03d/%03d" % (bus, dev))
    ctx.jobs.append(holder)
    assert wait_until(g.cond, lambda: holder.relayed()), holder.relayed()
    assert holder.relayed() == ["claimed"], holder.relayed()
    assert g.wait_node("gone", port, nodes), "the tty stayed after the claim"
    _, driver = g.run("readlink /sys/bus/usb/devices/%s:1.0/driver" % usb, check=True)
    ctx.note("USB %s, interface 0's driver while claimed: %s" % (usb, os.path.basename(driver[0])))
    mark = a.mark()
    tool = ctx.tool("a")
    wait_adapter_warning(ctx, tool, "is held by the driver usbfs, not ch341: another program has claimed it (")
    nodes = g.node_mark()
    holder.stop()
    assert holder.relayed() == ["claimed", "released"], holder.relayed()
    assert wait_message(a, mark, message, tool), tool.entries()
    appeared = g.wait_node("add", "ttyUSB0", nodes)
    assert appeared, "node_watch saw no ttyUSB0"
    latency = node_to_message(ctx, a, mark, appeared, tool)
    assert tool.wait_entry(("info", "Writing to port /dev/ttyUSB0", None)), tool.entries()
    assert_provisioned_after_wait(ctx, tool)
    assert latency < ARRIVAL_LIMIT, latency


def usage(guest, pid):
    """The processor time (seconds) and the voluntary context switches of a
    guest process so far, every thread of it, with the host time of the
    reading."""
    _, lines = guest.run("cat /proc/%d/stat; cat /proc/%d/task/*/status | grep ^voluntary_ctxt_switches"
                         % (pid, pid), check=True)
    fields = lines[0].rsplit(")", 1)[1].split()
    # The kernel counts processor time in USER_HZ, 100 on every Linux.
    return (int(fields[11]) + int(fields[12])) / 100, sum(int(l.split()[1]) for l in lines[1:]), now()


def idle_over(ctx, pid, seconds, what):
    cpu0, wakes0, t0 = usage(ctx.guest, pid)
    time.sleep(seconds)
    cpu1, wakes1, t1 = usage(ctx.guest, pid)
    ctx.note("%s, over %.1f s: processor %.2f s, %d wake-ups" % (what, t1 - t0, cpu1 - cpu0, wakes1 - wakes0))
    return cpu1 - cpu0, wakes1 - wakes0


@scenario
def idle(ctx):
    """What waiting costs: for the adapter, and for a device that says
    nothing after the message. No processor time to speak of and no polling:
    the tool wakes for its warnings, and says once that the device has not
    answered."""
    g, message = ctx.guest, ctx.rig.message
    node = "/dev/ttyUSB0"
    tool = ctx.tool("a")
    waiting = ("warn", "No device port found. Retrying...", None)
    assert tool.wait_entry(waiting), tool.entries()
    pid = g.pid(tool)
    before = tool.entries().count(waiting)
    waiting_cpu, waiting_wakes = idle_over(ctx, pid, 10, "waiting for the adapter")
    ctx.note("%d warnings meanwhile" % (tool.entries().count(waiting) - before))
    a = ctx.emulator(0)
    mark = a.mark()
    a.plug()
    assert wait_message(a, mark, message, tool), tool.entries()
    relay_cpu, relay_wakes = idle_over(ctx, pid, 10, "relaying a silent device")
    silent = ("warn", "No answer from the device on %s after 10 seconds: check that it is powered, that its cable "
              "is plugged in and that it is in the mode that takes its settings" % node, None)
    assert tool.wait_entry(silent, timeout=10), tool.entries()
    after = clock_gap(tool.stamps("Writing to port " + node)[0], tool.stamps(silent[1])[0])
    ctx.note("\"No answer from the device\" %.2f s after \"Writing to port\"" % after)
    assert 9.9 <= after < 11, after
    # Busy polling would show as hundreds of wake-ups and a good share of
    # the processor. Waiting, the tool wakes every 2 seconds to list the
    # ports and warn, which costs a few hundredths of a second each under
    # TCG; relaying, it wakes for the device alone.
    assert waiting_cpu <= 0.5 and relay_cpu <= 0.1, (waiting_cpu, relay_cpu)
    assert waiting_wakes <= 20 and relay_wakes <= 5, (waiting_wakes, relay_wakes)
    time.sleep(0.5)
    assert tool.entries().count(silent) == 1, tool.entries()
    assert tool.running()


# --- The provisioning station ---------------------------------------------

STATION_HEADER = ["started", "ended", "port", "usb_location", "usb_serial", "result", "first_line", "seconds",
                  "version", "unit", "lot_row", "attempt", "device_id"]
STATION_WAITING = ("info", "Waiting for an adapter...", None)


def usb_location(ctx, port):
    """The sysfs name of the USB device behind a ttyUSB, such as 1-1."""
    _, lines = ctx.guest.run("basename $(readlink -f /sys/class/tty/%s/device/../..)" % port, check=True)
    return lines[0]


def station_result(ctx, station, port, location, result, first_line, tally=r"\d+ ok, \d+ failed"):
    """Waits for the station's line with a device's result and returns it;
    `tally` is a pattern."""
    line = re.compile(r"/dev/%s \(USB %s\): %s after \d+\.\d\d s, first line \"%s\"; %s" % (
        port, re.escape(location), result, re.escape(first_line), tally))
    found = wait_until(ctx.guest.cond, lambda: [l for l in station.relayed() if line.fullmatch(l)])
    assert found, "no line %s: %s" % (line.pattern, station.relayed()[-10:])
    return found[0]


def station_records(ctx, station):
    """The rows of the station's results file, after its header."""
    _, lines = ctx.guest.run("cat /work/%s/provision-results.csv" % station.name, check=True)
    text = "\n".join(lines)
    assert text.startswith("\ufeff"), text[:100]
    rows = list(csv.reader(io.StringIO(text[1:])))
    assert rows[0] == STATION_HEADER, rows[0]
    return rows[1:]


def station_stop(ctx, station):
    """Ctrl-C: the station sums up; returns its status and last line."""
    ctx.guest.run("kill -INT $(cat /tmp/%s.pid)" % station.name, check=True)
    status = station.wait_exit()
    return status, station.relayed()[-1]


def assert_message_once(emulator, mark, message):
    """The device received the message whole, and nothing after it."""
    time.sleep(0.3)
    got = emulator.received(mark)[0]
    assert got == message, "the device received %d bytes: %r" % (len(got), got[:80])


@scenario
def station_in_a_row(ctx):
    """provision-station with adapters plugged in one after another, each
    unplugged before the next: one, another in the next socket, then the
    first again, which is a new device. Every device receives the message
    once, and its result line and record name its port (ttyUSB0 each time)
    and its USB location."""
    message = ctx.rig.message
    station = ctx.station("a")
    assert station.wait_entry(STATION_WAITING), station.entries()
    adapters = [ctx.emulator(slot, serial="STATION%d" % slot) for slot in range(2)]
    expected = []
    for i, slot in enumerate([0, 1, 0]):
        a = adapters[slot]
        mark = a.mark()
        port, seconds = ctx.plug(a)
        assert port == "ttyUSB0", port
        location = usb_location(ctx, port)
        assert a.wait_received(len(message), start=mark), station.entries()
        a.send(b"OK %d\r\n" % i)
        line = station_result(ctx, station, port, location, "ok", "OK %d" % i, "%d ok, 0 failed" % (i + 1))
        ctx.note("adapter %d at USB %s, %.1f s from plug-in to its node: %s" % (slot, location, seconds, line))
        assert_message_once(a, mark, message)
        expected.append(("/dev/" + port, location, "STATION%d" % slot, "ok", "OK %d" % i))
        a.unplug()
        assert station.wait_entry(("info", "Port /dev/%s unplugged" % port, None), count=i + 1), station.entries()
        # The tty goes once the station has closed it.
        left = ctx.guest.wait_usb_ttys(lambda ttys: not ttys)
        assert not left, "%s stayed after the unplug" % left
    status, last = station_stop(ctx, station)
    assert (status, last) == (0, "Stopped: 3 devices, 3 ok, 0 failed"), (status, last)
    rows = station_records(ctx, station)
    assert [tuple(r[2:7]) for r in rows] == expected, rows
    locations = [e[1] for e in expected]
    assert locations[0] == locations[2] != locations[1], locations


@scenario
def station_two_at_once(ctx):
    """Two adapters plugged in together while the station waits: both
    devices are provisioned, each once, with a record each."""
    g, message = ctx.guest, ctx.rig.message
    station = ctx.station("a")
    assert station.wait_entry(STATION_WAITING), station.entries()
    adapters = [ctx.emulator(i, serial="TWO%d" % i) for i in range(2)]
    marks = [a.mark() for a in adapters]
    for a in adapters:
        a.command("plug")
    ttys = g.wait_usb_ttys(lambda t: len(t) == 2)
    assert ttys == ["ttyUSB0", "ttyUSB1"], ttys
    _, serials = g.run("for t in ttyUSB0 ttyUSB1; do echo $t $(cat /sys/class/tty/$t/device/../../serial); done",
                       check=True)
    port_of = {serial: tty for tty, serial in (l.split() for l in serials)}
    expected = []
    for i, (a, mark) in enumerate(zip(adapters, marks)):
        assert a.wait_received(len(message), start=mark), station.entries()
        port = port_of["TWO%d" % i]
        expected.append(("/dev/" + port, usb_location(ctx, port), "TWO%d" % i, "ok", "OK %d" % i))
    for i, a in enumerate(adapters):
        a.send(b"OK %d\r\n" % i)
    for port, location, _, _, first in expected:
        station_result(ctx, station, port[5:], location, "ok", first)
    for a, mark in zip(adapters, marks):
        assert_message_once(a, mark, message)
    writes = [e for e in station.entries() if e[1].startswith("Writing to port")]
    assert sorted(writes) == [("info", "Writing to port /dev/ttyUSB%d" % i, None) for i in range(2)], writes
    rows = station_records(ctx, station)
    assert sorted(tuple(r[2:7]) for r in rows) == sorted(expected), rows
    ctx.note("records: %s" % "; ".join(",".join(r[2:7]) for r in rows))


# The station is to have the message at the chip within STATION_GOAL of an
# adapter's node, and four arriving together within STATION_FOUR_GOAL; TCG
# gets a margin over both in the assertions.
STATION_GOAL, STATION_LIMIT = 0.3, 1.0
STATION_FOUR_GOAL, STATION_FOUR_LIMIT = 0.5, 1.5


@scenario
def station_arrival(ctx):
    """How soon the station serves an adapter that arrives: one alone, from
    its tty node to the last byte of the message at the chip; then four
    plugged in together, from each one's node to its message, and from the
    first node to the last message."""
    g, message = ctx.guest, ctx.rig.message
    station = ctx.station("a")
    assert station.wait_entry(STATION_WAITING), station.entries()
    a = ctx.emulator(0, serial="FOUR0")
    mark, nodes = a.mark(), g.node_mark()
    a.plug()
    appeared = g.wait_node("add", "ttyUSB0", nodes)
    assert appeared, "node_watch saw no ttyUSB0"
    assert a.wait_received(len(message), start=mark), station.entries()
    latency = node_to_message(ctx, a, mark, appeared, station)
    assert latency < STATION_LIMIT, "the message was at the chip %.2f s after the node appeared" % latency
    a.unplug()
    assert g.wait_node("gone", "ttyUSB0", nodes), "ttyUSB0 stayed after the unplug"

    adapters = [a] + [ctx.emulator(i, serial="FOUR%d" % i) for i in range(1, 4)]
    marks, nodes = [e.mark() for e in adapters], g.node_mark()
    for e in adapters:
        e.command("plug")
    for e, m in zip(adapters, marks):
        assert e.wait(lambda ev: ev[0] == "plugged", start=m), "an emulator could not plug in"
        assert e.wait_received(len(message), start=m), station.entries()
    _, serials = g.run("for t in /sys/class/tty/ttyUSB*; do echo ${t##*/} $(cat $t/device/../../serial); done",
                       check=True)
    port_of = {serial: tty for tty, serial in (l.split() for l in serials)}
    assert len(port_of) == 4, serials
    arrivals, lasts = [], []
    for i, (e, m) in enumerate(zip(adapters, marks)):
        node = g.wait_node("add", port_of["FOUR%d" % i], nodes)
        assert node, "node_watch saw no %s" % port_of["FOUR%d" % i]
        arrivals.append(node[0])
        lasts.append(e.received(m)[1])
    each = [last - node for node, last in zip(arrivals, lasts)]
    worst, spread, whole = max(each), max(arrivals) - min(arrivals), max(lasts) - min(arrivals)
    ctx.figure("four_node_to_message", worst)
    ctx.figure("four_first_node_to_last_message", whole)
    ctx.note("four together: the nodes came over %.3f s; each node to its message %s s (worst %.3f s%s); the "
             "first node to the last message %.3f s" % (
                 spread, ", ".join("%.3f" % x for x in each), worst,
                 " over the %.1f s aimed at" % STATION_FOUR_GOAL if worst > STATION_FOUR_GOAL else "", whole))
    for e, m in zip(adapters, marks):
        assert_message_once(e, m, message)
    assert worst < STATION_FOUR_LIMIT, "a message was at the chip %.2f s after its node appeared" % worst


@scenario
def station_idle(ctx):
    """What the station costs while no adapter is plugged in: it lists the
    ports every 2 seconds and otherwise sleeps."""
    station = ctx.station("a")
    assert station.wait_entry(STATION_WAITING), station.entries()
    cpu, wakes = idle_over(ctx, ctx.guest.pid(station), 10, "the station waiting for an adapter")
    assert cpu <= 0.5 and wakes <= 20, (cpu, wakes)
    # Nothing said while it waits, however many rounds.
    assert station.entries()[1:] == OTHER_PORT + [STATION_WAITING], station.entries()


# --- Running the set -------------------------------------------------------

class Rig:
    def __init__(self, args):
        self.args = args
        self.work = tempfile.mkdtemp(prefix="provision-kernel-")
        self.guest = None
        fetched = subprocess.run([os.path.join(HERE, "fetch_guest.sh"), args.cache], stdout=subprocess.PIPE,
                                 text=True)
        if fetched.returncode != 0:
            raise RigError("could not fetch the guest's kernel and udev")
        self.kernel_dir, self.udev_dir = fetched.stdout.split()
        with tempfile.TemporaryDirectory() as d:
            shutil.copy2(args.config, os.path.join(d, "config.toml"))
            self.message = subprocess.run([args.testbed, "--print-message"], cwd=d, check=True,
                                          stdout=subprocess.PIPE).stdout
        self.display = json.dumps(masked(json.loads(self.message)), separators=(",", ":"), ensure_ascii=False)
        self.initramfs = build_initramfs(args, self.kernel_dir, self.udev_dir, self.work)

    def boot(self):
        if self.guest:
            self.guest.stop()
        self.guest = Guest(self.kernel_dir, self.initramfs, self.work)
        return self.guest.boot_seconds

    def close(self):
        if self.guest:
            self.guest.stop()
        shutil.rmtree(self.work, ignore_errors=True)


SECRETS = {"password", "eap_password", "client_secret", "token"}


def masked(value):
    if isinstance(value, dict):
        return {k: ("***" if k in SECRETS and isinstance(v, str) and v else masked(v)) for k, v in value.items()}
    return value


def run_set(args):
    os.makedirs(args.results, exist_ok=True)
    chosen = [s for s in SCENARIOS if not args.names or s.__name__ in args.names]
    for s in chosen:
        path = os.path.join(args.results, s.__name__ + ".json")
        if os.path.exists(path):
            os.remove(path)
    started = now()
    try:
        rig = Rig(args)
    except (RigError, subprocess.CalledProcessError) as e:
        print("kernel rig: %s" % e, file=sys.stderr)
        return 1
    try:
        boot = rig.boot()
        print("guest up in %.1f s" % boot, flush=True)
        for s in chosen:
            ctx = Context(rig, s.__name__)
            ctx.note("guest booted in %.1f s" % boot)
            t = now()
            failure = None
            try:
                s(ctx)
            except AssertionError as e:
                failure = "".join(traceback.format_exception(e)[-3:])
            except Exception as e:  # the rig broke: the scenario tells why
                failure = "".join(traceback.format_exception(e))
            seconds = now() - t
            try:
                ctx.clean()
            except Exception as e:
                failure = failure or "cleaning up: %s" % e
                boot = rig.boot()
            log = []
            for job in ctx.jobs:
                log += ["%s: %s" % (job.name, line) for _, line in job.log]
                log += ["%s stdout: %r" % (job.name, line) for _, line in job.relay[-10:]]
            result = {"name": s.__name__, "passed": failure is None, "seconds": round(seconds, 2),
                      "notes": ctx.notes, "figures": ctx.figures, "failure": failure, "log": log,
                      "console": rig.guest.console[-40:] if failure else []}
            with open(os.path.join(args.results, s.__name__ + ".json"), "w") as f:
                json.dump(result, f, indent=1)
            print("%s %s (%.1f s)" % (s.__name__, "passed" if failure is None else "FAILED", seconds), flush=True)
            for n in ctx.notes:
                print("  " + n, flush=True)
            if failure:
                print(failure, flush=True)
    finally:
        rig.close()
    print("kernel set: %.1f s" % (now() - started))
    return 0


def show_result(results, name):
    path = os.path.join(results, name + ".json")
    if not os.path.exists(path):
        print("scenario %s did not run: see the test kernel.set" % name)
        return 1
    with open(path) as f:
        r = json.load(f)
    print("%s: %s in %.1f s" % (name, "passed" if r["passed"] else "FAILED", r["seconds"]))
    for n in r["notes"]:
        print("  " + n)
    if not r["passed"]:
        print(r["failure"])
        print("the tool's log and output:")
        for line in r["log"]:
            print("  " + line)
        print("the guest's console:")
        for line in r["console"]:
            print("  " + line)
    return 0 if r["passed"] else 1


def main():
    if sys.argv[1:] == ["--list"]:
        for s in SCENARIOS:
            print(s.__name__)
        return 0
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--run", action="store_true")
    ap.add_argument("--result", metavar="DIR")
    ap.add_argument("--results")
    ap.add_argument("--cache")
    ap.add_argument("--tool")
    ap.add_argument("--station")
    ap.add_argument("--testbed")
    ap.add_argument("--emulator")
    ap.add_argument("--helper", action="append", default=[])
    ap.add_argument("--config")
    ap.add_argument("--rule")
    ap.add_argument("names", nargs="*")
    args = ap.parse_args()
    for key in ("results", "cache", "tool", "station", "testbed", "emulator", "config", "rule"):
        if getattr(args, key):
            setattr(args, key, os.path.abspath(getattr(args, key)))
    args.helper = [os.path.abspath(h) for h in args.helper]
    if args.result:
        return show_result(args.result, args.names[0])
    if args.run:
        return run_set(args)
    ap.print_usage()
    return 2


if __name__ == "__main__":
    sys.exit(main())
