#!/usr/bin/env python3
"""A throwaway PostgreSQL server for the ledger's tests, and a relay that can
cut the link to it.

LedgerServer makes a folder of its own, runs initdb there and starts the
server on 127.0.0.1 alone, on a free port, with its socket in that folder.
As root the server runs as the `postgres` user, as PostgreSQL insists. It
makes the database `provision` and its owner, who logs in with a password
over TCP (scram-sha-256), so that the driver's password path is the one
production takes. Everything goes when stop() is called, or at exit.

Relay listens on 127.0.0.1 and forwards each connection to the server;
cut() drops every connection at once and refuses new ones until restore(),
as a lost network would.

Every wait is bounded: a server that does not come up is an error, never a
hang. A process killed before it could stop its server leaves no server
running: a watcher stops it and removes its folder.

  ledger_server.py            starts a server, prints its connection
                              string, and keeps it until Enter
"""

import atexit
import glob
import os
import pwd
import secrets
import shlex
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

DRIVER = "PostgreSQL Unicode"
DATABASE = "provision"
OWNER = "ledger_owner"
START_WAIT = 30
STOP_WAIT = 30


class ServerError(Exception):
    pass


def postgres_bin():
    """The folder of initdb and pg_ctl: Debian keeps them out of PATH, one
    folder per major version; the newest wins."""
    found = [os.path.dirname(p) for p in glob.glob("/usr/lib/postgresql/*/bin/initdb")]
    if not found:
        on_path = shutil.which("initdb")
        if on_path:
            return os.path.dirname(on_path)
        raise ServerError("no initdb: install Debian's postgresql (scripts/install-deps.sh does)")
    return max(found, key=lambda d: int(d.split("/")[-2]) if d.split("/")[-2].isdigit() else 0)


def free_port():
    """A port that nothing listens on now. Another process could take it
    before the server does; the server then fails to start, and says so."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def odbc_string(port, user, password, extra=""):
    """The connection string of psqlODBC's Unicode driver for the database."""
    return "Driver={%s};Server=127.0.0.1;Port=%d;Database=%s;Uid=%s;Pwd=%s;%s" % (
        DRIVER, port, DATABASE, user, password, extra)


def quote_literal(text):
    return "'" + text.replace("'", "''") + "'"


class LedgerServer:
    def __init__(self):
        self.bin = postgres_bin()
        self.folder = tempfile.mkdtemp(prefix="provision-ledger-")
        self.data = os.path.join(self.folder, "data")
        self.socket_dir = os.path.join(self.folder, "socket")
        self.log = os.path.join(self.folder, "server.log")
        self.port = free_port()
        self.password = secrets.token_hex(12)
        self.running = False
        self.as_user = []
        self.watcher = None
        os.chmod(self.folder, 0o700)
        os.mkdir(self.socket_dir)
        if os.geteuid() == 0:
            # PostgreSQL refuses to run as root: the folder becomes the
            # postgres user's, and each of its programs runs as that user.
            try:
                account = pwd.getpwnam("postgres")
            except KeyError:
                raise ServerError("running as root, and there is no postgres user to run the server as")
            for path in (self.folder, self.socket_dir):
                os.chown(path, account.pw_uid, account.pw_gid)
            self.as_user = ["runuser", "-u", "postgres", "--"]
        atexit.register(self.stop)
        try:
            self._init()
            self._watch()
            self.start()
            self._create()
        except BaseException:
            self.stop()
            raise

    def _run(self, args, timeout=START_WAIT, input=None):
        try:
            done = subprocess.run(self.as_user + args, input=input, capture_output=True, text=True,
                                  timeout=timeout, cwd=self.folder)
        except subprocess.TimeoutExpired:
            raise ServerError("%s took longer than %d s" % (os.path.basename(args[0]), timeout))
        if done.returncode != 0:
            raise ServerError("%s failed (%d): %s%s%s" % (os.path.basename(args[0]), done.returncode, done.stdout,
                                                         done.stderr, self._log_tail()))
        return done.stdout

    def _log_tail(self):
        try:
            with open(self.log, encoding="utf-8", errors="replace") as f:
                return "\nserver log:\n" + "".join(f.readlines()[-20:])
        except OSError:
            return ""

    def _init(self):
        # The superuser logs in through the socket alone, which lies in a
        # folder that only the server's user may enter; every login over TCP
        # takes a password.
        password_file = os.path.join(self.folder, "pwfile")
        with open(password_file, "w") as f:
            f.write(self.password + "\n")
        if self.as_user:
            account = pwd.getpwnam("postgres")
            os.chown(password_file, account.pw_uid, account.pw_gid)
        self._run([os.path.join(self.bin, "initdb"), "-D", self.data, "-U", "postgres", "--pwfile", password_file,
                   "-E", "UTF8", "--locale", "C", "--auth-local", "trust", "--auth-host", "scram-sha-256",
                   "--no-sync"], timeout=120)
        os.unlink(password_file)
        with open(os.path.join(self.data, "postgresql.conf"), "a") as f:
            f.write("\nlisten_addresses = '127.0.0.1'\nport = %d\nunix_socket_directories = '%s'\n"
                    "password_encryption = 'scram-sha-256'\nfsync = off\nfull_page_writes = off\n"
                    "synchronous_commit = off\nmax_connections = 50\nshared_buffers = 16MB\n"
                    % (self.port, self.socket_dir))

    def _watch(self):
        """A watcher outlives this process: when the process ends, even
        killed (by a test's timeout), the watcher's standard input closes,
        and it stops the server and removes the folder."""
        stop = self.as_user + [os.path.join(self.bin, "pg_ctl"), "stop", "-D", self.data, "-m", "immediate", "-w",
                               "-t", str(STOP_WAIT)]
        script = "read _; %s >/dev/null 2>&1; rm -rf %s" % (" ".join(shlex.quote(a) for a in stop),
                                                           shlex.quote(self.folder))
        self.watcher = subprocess.Popen(["sh", "-c", script], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, start_new_session=True)

    def start(self):
        """Starts the server and waits until it takes connections."""
        self._run([os.path.join(self.bin, "pg_ctl"), "start", "-D", self.data, "-l", self.log, "-w",
                   "-t", str(START_WAIT)], timeout=START_WAIT + 5)
        self.running = True

    def restart(self, immediate=True):
        """Restarts the server; immediately, every session is cut off with no
        goodbye, as a crash would."""
        mode = "immediate" if immediate else "fast"
        self._run([os.path.join(self.bin, "pg_ctl"), "restart", "-D", self.data, "-l", self.log, "-m", mode, "-w",
                   "-t", str(START_WAIT)], timeout=START_WAIT + STOP_WAIT + 5)
        self.running = True

    def halt(self, immediate=True):
        """Stops the server and keeps its data, for start() to bring back."""
        mode = "immediate" if immediate else "fast"
        self._run([os.path.join(self.bin, "pg_ctl"), "stop", "-D", self.data, "-m", mode, "-w",
                   "-t", str(STOP_WAIT)], timeout=STOP_WAIT + 5)
        self.running = False

    def sql(self, statement, database=DATABASE):
        """Runs SQL as the superuser through the server's socket."""
        return self._run([os.path.join(self.bin, "psql"), "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", self.socket_dir,
                          "-p", str(self.port), "-U", "postgres", "-d", database, "-At", "-c", statement])

    def _create(self):
        self.sql("CREATE ROLE %s LOGIN PASSWORD %s" % (OWNER, quote_literal(self.password)), database="postgres")
        self.sql("CREATE DATABASE %s OWNER %s ENCODING 'UTF8' TEMPLATE template0" % (DATABASE, OWNER),
                 database="postgres")
        self.sql("REVOKE ALL ON DATABASE %s FROM PUBLIC; REVOKE CREATE ON SCHEMA public FROM PUBLIC" % DATABASE)

    def add_role(self, name, grants=()):
        """A role that may log in to the database and do only what `grants`
        (GRANT statements, run as they are) allow. Returns its password."""
        password = secrets.token_hex(12)
        self.sql("CREATE ROLE %s LOGIN PASSWORD %s; GRANT CONNECT ON DATABASE %s TO %s; GRANT USAGE ON SCHEMA public TO %s"
                 % (name, quote_literal(password), DATABASE, name, name))
        for grant in grants:
            self.sql(grant)
        return password

    def connection_string(self, user=OWNER, password=None, port=None, extra=""):
        """An ODBC connection string for the database: as its owner unless
        told otherwise, straight to the server unless given a relay's port."""
        return odbc_string(port or self.port, user, self.password if password is None else password, extra)

    def stop(self):
        """Stops the server at once and removes its folder; harmless twice."""
        if self.folder is None:
            return
        if self.running:
            try:
                self.halt(immediate=True)
            except ServerError:
                pass
        shutil.rmtree(self.folder, ignore_errors=True)
        self.folder = None
        if self.watcher:
            self.watcher.stdin.close()
            try:
                self.watcher.wait(STOP_WAIT)
            except subprocess.TimeoutExpired:
                self.watcher.kill()


class Relay:
    """A TCP relay on 127.0.0.1 to a port of the same host."""

    def __init__(self, port):
        self.target = port
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.listener.settimeout(0.2)
        self.port = self.listener.getsockname()[1]
        self.lock = threading.Lock()
        self.links = []
        self.open = threading.Event()
        self.open.set()
        self.closing = False
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()
        atexit.register(self.close)

    def _accept(self):
        while not self.closing:
            try:
                client, _ = self.listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            if not self.open.is_set():
                self._reset(client)
                continue
            try:
                server = socket.create_connection(("127.0.0.1", self.target), timeout=5)
            except OSError:
                self._reset(client)
                continue
            with self.lock:
                self.links.append((client, server))
            for a, b in ((client, server), (server, client)):
                threading.Thread(target=self._pump, args=(a, b), daemon=True).start()

    @staticmethod
    def _pump(source, sink):
        source.settimeout(None)
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                sink.sendall(data)
        except OSError:
            pass
        for s in (source, sink):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    @staticmethod
    def _reset(s):
        # A reset rather than a goodbye: the link is gone, not closed.
        # Shutting the reading side first wakes the pump blocked on it.
        try:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            s.shutdown(socket.SHUT_RD)
        except OSError:
            pass
        s.close()

    def cut(self):
        """Drops every connection at once and refuses new ones."""
        self.open.clear()
        with self.lock:
            links, self.links = self.links, []
        for client, server in links:
            self._reset(client)
            self._reset(server)

    def restore(self):
        """Takes connections again."""
        self.open.set()

    def close(self):
        self.closing = True
        self.cut()
        self.listener.close()
        self.thread.join(2)


def main():
    server = LedgerServer()
    print(server.connection_string(), flush=True)
    try:
        sys.stdin.readline()
    finally:
        server.stop()


if __name__ == "__main__":
    main()
