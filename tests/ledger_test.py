#!/usr/bin/env python3
"""Runs the ledger's test executable against a throwaway PostgreSQL server:
one server and one relay for the whole run. The executable finds their
connection strings in its environment, and asks on its standard output for
the server to be restarted, stopped or started, or the relay cut or
restored (src/testing/ledger_server.h); each answer goes to its standard
input. A server that cannot start fails the run: nothing is skipped.

With --own-network (as root) the run takes a network namespace of its own,
whose loopback can be silenced: taken down, so that no packet passes and no
reset or goodbye comes to either end, as on a link that died without a
word, which only TCP's keepalives and timeouts notice. The
executable learns in PROVISION_LEDGER_SILENCE whether it can ask for that
("yes"), or why not.

  ledger_test.py [--timeout S] [--own-network] -- COMMAND...
"""

import argparse
import glob
import os
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ledger_server import LedgerServer, Relay  # noqa: E402

PREFIX = "@ledger "
WAIT = 60
DRIVER_LOGS = "/tmp/psqlodbc_*.log"
OWN_NETWORK = "PROVISION_LEDGER_OWN_NETWORK"


class Rig:
    def __init__(self, own_network):
        self.own_network = own_network
        started = time.monotonic()
        self.server = LedgerServer()
        self.relay = Relay(self.server.port)
        self.lock = threading.Lock()
        self.pending = []
        self.logs_before = set(glob.glob(DRIVER_LOGS))
        print("ledger server up in %.1f s on port %d, relay on %d" % (
            time.monotonic() - started, self.server.port, self.relay.port), flush=True)

    def act(self, action):
        with self.lock:
            if action == "restart":
                self.server.restart(immediate=True)
            elif action == "stop":
                self.server.halt(immediate=True)
            elif action == "start":
                self.server.start()
            elif action == "cut":
                self.relay.cut()
            elif action == "restore":
                self.relay.restore()
            elif action == "silence":
                subprocess.run(["ip", "link", "set", "lo", "down"], check=True, capture_output=True, timeout=WAIT)
            elif action == "wait":
                pass
            elif action == "heal":
                if self.own_network:
                    subprocess.run(["ip", "link", "set", "lo", "up"], check=True, capture_output=True, timeout=WAIT)
                self.relay.restore()
                if not self.server.running:
                    self.server.start()
            else:
                raise ValueError("no such action: %s" % action)

    def answer(self, request):
        """Acts on one request; the answer is "done" or what went wrong."""
        action, _, after = request.partition("-after ")
        try:
            if after:
                delay = int(after) / 1000.0
                later = threading.Thread(target=self._later, args=(action, delay), daemon=True)
                later.start()
                self.pending.append(later)
            else:
                if action in ("wait", "heal"):
                    self._wait_pending()
                self.act(action)
            return "done"
        except Exception as e:  # the test reads and reports it
            return "failed: %s" % str(e).replace("\n", " | ")

    def _wait_pending(self):
        for later in self.pending:
            later.join(WAIT)
            if later.is_alive():
                raise RuntimeError("an action asked for earlier took longer than %d s" % WAIT)
        self.pending = []

    def _later(self, action, delay):
        time.sleep(delay)
        try:
            self.act(action)
        except Exception as e:
            print("ledger: %s failed: %s" % (action, e), flush=True)

    def logs_keep_secrets(self):
        """The driver's log files that the run left (Debian's driver entry
        turns one on, in /tmp) must not hold the password, which the driver
        writes there while its connection's CommLog is on. They are removed."""
        clean = True
        for path in sorted(set(glob.glob(DRIVER_LOGS)) - self.logs_before):
            try:
                with open(path, encoding="utf-8", errors="replace") as f:
                    if self.server.password in f.read():
                        print("ledger: %s holds the password" % path, flush=True)
                        clean = False
                os.unlink(path)
            except OSError:
                pass
        return clean

    def stop(self):
        self.relay.close()
        self.server.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--timeout", type=float, default=240)
    parser.add_argument("--own-network", action="store_true")
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()
    silence = "no: the run has no network of its own (ledger_test.py --own-network)"
    if args.own_network and os.environ.get(OWN_NETWORK) != "1":
        if os.geteuid() != 0:
            silence = "no: a network of the run's own needs root"
        else:
            # Once more, in a namespace of its own with its loopback up.
            os.environ[OWN_NETWORK] = "1"
            here = os.path.abspath(__file__)
            os.execvp("unshare", ["unshare", "--net", "--", "sh", "-c", 'ip link set lo up && exec "$@"', "sh",
                                  sys.executable, here] + sys.argv[1:])
    own_network = os.environ.get(OWN_NETWORK) == "1"
    if own_network:
        silence = "yes"
    try:
        rig = Rig(own_network)
    except Exception as e:
        print("ledger: the test server did not start: %s" % e, flush=True)
        return 1
    try:
        env = dict(os.environ, PROVISION_LEDGER_SILENCE=silence, PROVISION_LEDGER_DIRECT=rig.server.connection_string(),
                   PROVISION_LEDGER_RELAYED=rig.server.connection_string(port=rig.relay.port))
        test = subprocess.Popen(args.command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env,
                                text=True, encoding="utf-8", errors="replace", bufsize=1)
        # A test that hangs is ended: the wait is the run's, not ctest's.
        ended = threading.Event()

        def end():
            ended.set()
            test.kill()

        timer = threading.Timer(args.timeout, end)
        timer.start()
        try:
            for line in test.stdout:
                if line.startswith(PREFIX):
                    reply = rig.answer(line[len(PREFIX):].strip())
                    print("ledger: %s: %s" % (line[len(PREFIX):].strip(), reply), flush=True)
                    try:
                        test.stdin.write(reply + "\n")
                        test.stdin.flush()
                    except OSError:
                        pass
                else:
                    sys.stdout.write(line)
                    sys.stdout.flush()
            code = test.wait()
        finally:
            timer.cancel()
        if ended.is_set():
            print("ledger: the test ran past %d s and was ended" % args.timeout, flush=True)
        if not rig.logs_keep_secrets():
            return 1
        return 1 if code != 0 else 0
    finally:
        rig.stop()


if __name__ == "__main__":
    sys.exit(main())
