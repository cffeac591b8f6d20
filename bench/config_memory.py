#!/usr/bin/env python3
"""Peak memory of the tool for hostile config.toml files of about a given
size. For each case the tool runs in a folder of its own with its standard
error on a pipe that is full before it starts, so that the first log entry
(the device message when the file was accepted, the fatal entry or the place
where loading stopped when it was refused, a warning when an enumeration value
took its default) holds the tool in its write. Everything that loading
allocates has been allocated by then, and so has what dumping and encoding
allocate unless a warning came first (for a record that small, little); the
tool's peak resident size is read from /proc at that moment, and the tool is
stopped.

    config_memory.py PATH_TO_PROVISION [--mib N] [--only SUBSTRING]

Prints one row per case: accepted or refused, the file's size, the peak
resident size and its ratio to the file's size, and the processor time the
tool took to get there.
"""
import argparse
import fcntl
import os
import shutil
import signal
import subprocess
import tempfile
import time

F_SETPIPE_SZ = 1031


def write_repeated(f, head, item, tail, size, sep=b""):
    count = max(1, (size - len(head) - len(tail)) // (len(item) + len(sep)))
    f.write(head)
    chunk = (item + sep) * 4096
    done = 0
    while done + 4096 < count:
        f.write(chunk)
        done += 4096
    f.write((item + sep) * (count - done - 1) + item)
    f.write(tail)


def write_distinct(f, head, fmt, sep, tail, size):
    f.write(head)
    total, i, first = len(head) + len(tail), 0, True
    while total < size:
        part = (b"" if first else sep) + fmt % i
        f.write(part)
        total += len(part)
        i += 1
        first = False
    f.write(tail)


def write_colliding_keys(f, size):
    """Top-level keys chosen so that an index hashed with FNV-1a without a
    key, as the definition rules' index once was, puts them all in one
    corner of its table: each insertion then walks past nearly every key
    before it. A 1 MiB file of them took 15 s; keyed hashing makes it an
    ordinary file of keys."""
    fnv_prime, mask64 = 0x100000001b3, (1 << 64) - 1
    alphabet = b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"

    def step(h, byte):
        return ((h ^ byte) * fnv_prime) & mask64

    total = 0
    start = step(0xcbf29ce484222325, ord("k"))  # the root table is node 0; every key begins with k
    for a in alphabet:
        for b in alphabet:
            for c in alphabet:
                prefix = bytes((a, b, c))
                h3 = step(step(step(start, a), b), c)
                for d in alphabet:
                    h4 = step(h3, d)
                    for e in alphabet:
                        h = step(h4, e)
                        h ^= h >> 29
                        # The low 18 bits place a key in a table of 2^18
                        # slots; all of these land in its first sixteenth.
                        if h & 0x3C000:
                            continue
                        line = b"k" + prefix + bytes((d, e)) + b"=1\n"
                        f.write(line)
                        total += len(line)
                        if total >= size:
                            return


CASES = {
    # Accepted: an enumeration takes any value, so these load.
    "enum_array_of_integers": lambda f, n: write_repeated(f, b"language = [", b"1", b"]\n", n, b","),
    "enum_array_of_empty_arrays": lambda f, n: write_repeated(f, b"language = [", b"[]", b"]\n", n, b","),
    "enum_array_of_inline_tables": lambda f, n: write_repeated(f, b"language = [", b"{a=1}", b"]\n", n, b","),
    "enum_inline_table_of_keys": lambda f, n: write_distinct(f, b"language = {", b"k%x=1", b",", b"}\n", n),
    "enum_inline_table_dotted_key": lambda f, n: write_repeated(f, b"language = {", b"a", b"=1}\n", n, b"."),
    "enum_nested_arrays": lambda f, n: write_repeated(f, b"language = [", b"[" * 127 + b"]" * 127, b"]\n", n, b","),
    "long_text": lambda f, n: write_repeated(f, b'server_url = "', b"a", b'"\n', n),
    "long_text_of_escapes": lambda f, n: write_repeated(f, b'server_url = "', b"\\u00e9", b'"\n', n),
    "long_text_of_controls": lambda f, n: write_repeated(f, b'server_url = "', b"\\u0001", b'"\n', n),
    "long_secret": lambda f, n: write_repeated(f, b'[wifi]\npassword = "', b"a", b'"\n', n),
    # Refused: strict mode reports unknown keys only once the whole document
    # has been read, so all of it is parsed first.
    "skipped_array_of_integers": lambda f, n: write_repeated(f, b"[unknown]\nx = [", b"1", b"]\n", n, b","),
    "skipped_inline_tables": lambda f, n: write_repeated(f, b"[unknown]\nx = [", b"{a=1}", b"]\n", n, b","),
    "unknown_top_level_keys": lambda f, n: write_distinct(f, b"", b"k%x=1", b"\n", b"\n", n),
    "colliding_top_level_keys": lambda f, n: write_colliding_keys(f, n),
    "unknown_headers": lambda f, n: write_distinct(f, b"", b"[h%x]", b"\n", b"\n", n),
    "unknown_dotted_keys": lambda f, n: write_distinct(f, b"", b"a.k%x=1", b"\n", b"\n", n),
    "long_dotted_header": lambda f, n: write_repeated(f, b"[wifi.", b"a", b"]\n", n, b"."),
    "array_tables": lambda f, n: write_repeated(f, b"", b"[[t]]\na=1\n", b"", n),
    # Refused unread past the tool's 1 MiB limit.
    "too_large": lambda f, n: write_repeated(f, b"# ", b"x", b"\n", (1 << 20) + 1),
}


def state(pid):
    with open("/proc/%d/stat" % pid) as f:
        return f.read().rsplit(")", 1)[1].split()[0]


def writing_log(pid):
    """Whether the process waits in a write to its standard error (x86-64
    system call numbers)."""
    with open("/proc/%d/syscall" % pid) as f:
        return f.read().startswith("1 0x2 ")


def cpu_seconds(pid):
    """User and system time of the process so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def peak_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def measure(tool, folder, timeout=300):
    """Returns (outcome, peak KiB, processor seconds, first entry) for one
    run of the tool in `folder`."""
    r, w = os.pipe()
    fcntl.fcntl(w, F_SETPIPE_SZ, 4096)
    os.write(w, b"\n" * 4096)  # full: the tool's first log write waits
    p = subprocess.Popen([tool], cwd=folder, stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=w)
    os.close(w)
    deadline = time.monotonic() + timeout
    kib, seconds = 0, 0.0
    try:
        while time.monotonic() < deadline:
            if p.poll() is not None:
                break
            if state(p.pid) == "S" and writing_log(p.pid):
                kib = peak_kib(p.pid)
                seconds = cpu_seconds(p.pid)
                break
            time.sleep(0.005)
        os.set_blocking(r, False)
        os.read(r, 4096)
        time.sleep(0.05)
        try:
            entry = os.read(r, 65536)
        except BlockingIOError:
            entry = b""
    finally:
        p.kill()
        p.wait()
        os.close(r)
    level = b'"level":"fatal"' in entry and "refused" or b"JSON config: " in entry and "accepted" or "other"
    return level, kib, seconds, entry


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tool")
    # Just under the tool's 1 MiB limit, so that every case but too_large is
    # read; the distinct-keys cases end a little past the size asked for.
    ap.add_argument("--mib", type=float, default=0.999)
    ap.add_argument("--only")
    args = ap.parse_args()
    size = int(args.mib * 1024 * 1024)
    tool = os.path.abspath(args.tool)
    print("%-28s %-9s %9s %9s %6s %9s" % ("case", "outcome", "file MiB", "peak MiB", "ratio", "seconds"))
    for name, make in CASES.items():
        if args.only and args.only not in name:
            continue
        folder = tempfile.mkdtemp(prefix="provision-mem-")
        try:
            path = os.path.join(folder, "config.toml")
            with open(path, "wb") as f:
                make(f, size)
            file_mib = os.path.getsize(path) / 2**20
            outcome, kib, seconds, entry = measure(tool, folder)
            print("%-28s %-9s %9.1f %9.1f %6.1f %9.2f" % (name, outcome, file_mib, kib / 1024, kib / 1024 / file_mib,
                                                          seconds))
            if outcome == "other":
                print("    ", entry[:300])
        finally:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
