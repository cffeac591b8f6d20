#!/usr/bin/env python3
"""Runs the toml-test corpus through a decoder.

Usage: run_corpus.py --corpus DIR -- DECODER [ARGS...]

The decoder reads a document on standard input. For each valid/**/NAME.toml
it must exit 0 and print the tagged JSON of valid/**/NAME.json; for each
invalid/**/NAME.toml it must exit non-zero. Values are compared as the
corpus's own runner compares them: floats numerically (any nan matches any
nan), date-times as instants to the millisecond, booleans ignoring case,
strings and integers byte for byte.
"""

import argparse
import concurrent.futures
import json
import math
import os
import re
import subprocess
import sys

# Where this system departs from TOML 1.0.0 on purpose. Each entry names a
# corpus file and why its outcome is the opposite of the corpus's verdict; the
# run checks that the opposite indeed happens, so the list cannot go stale.
EXCEPTIONS = {
    "valid/utf8-bom-01":
        "a byte-order mark at the start of the file is a syntax fault here",
    "valid/utf8-bom-02":
        "a byte-order mark at the start of the file is a syntax fault here",
}


def leaf(value):
    return (isinstance(value, dict) and set(value) == {"type", "value"}
            and isinstance(value["type"], str) and isinstance(value["value"], str))


DATETIME = re.compile(
    r"^(?:(\d{4})-(\d{2})-(\d{2}))?[Tt ]?"
    r"(?:(\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?)?"
    r"([Zz]|[+-]\d{2}:\d{2})?$")


def instant(text):
    m = DATETIME.match(text)
    if not m:
        return text
    year, month, day, hour, minute, second, fraction, offset = m.groups()
    millis = int((fraction or "0")[:3].ljust(3, "0"))
    if offset is None:
        shift = None
    elif offset in ("Z", "z"):
        shift = 0
    else:
        sign = -1 if offset[0] == "-" else 1
        shift = sign * (int(offset[1:3]) * 60 + int(offset[4:6]))
    parts = (year, month, day, hour, minute, second)
    fields = tuple(int(p) if p is not None else None for p in parts)
    if shift:
        # Move to UTC by whole minutes; enough to compare instants.
        import datetime
        t = datetime.datetime(fields[0], fields[1], fields[2], fields[3], fields[4],
                              min(fields[5], 59))
        t -= datetime.timedelta(minutes=shift)
        fields = (t.year, t.month, t.day, t.hour, t.minute, fields[5])
        shift = 0
    return fields + (millis, shift)


def same_leaf(expected, got):
    kind = expected["type"]
    if got["type"] != kind:
        return False
    a, b = expected["value"], got["value"]
    if kind == "float":
        x, y = float(a), float(b)
        return (math.isnan(x) and math.isnan(y)) or x == y
    if kind in ("datetime", "datetime-local", "date-local", "time-local"):
        return instant(a) == instant(b)
    if kind == "bool":
        return a.lower() == b.lower()
    return a == b


def same(expected, got):
    if leaf(expected):
        return leaf(got) and same_leaf(expected, got)
    if isinstance(expected, dict):
        return (isinstance(got, dict) and not leaf(got) and set(expected) == set(got)
                and all(same(expected[k], got[k]) for k in expected))
    if isinstance(expected, list):
        return (isinstance(got, list) and len(expected) == len(got)
                and all(same(e, g) for e, g in zip(expected, got)))
    return False


def run(decoder, path):
    with open(path, "rb") as f:
        data = f.read()
    p = subprocess.run(decoder, input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=120)
    return p.returncode, p.stdout, p.stderr


def check(decoder, corpus, name):
    """Returns None when the outcome is the expected one, else a description."""
    code, out, err = run(decoder, os.path.join(corpus, name + ".toml"))
    accepted = code == 0
    should_accept = name.startswith("valid/")
    if name in EXCEPTIONS:
        should_accept = not should_accept
    if not should_accept:
        return None if not accepted else "accepted, should be refused"
    if not accepted:
        return "refused: " + err.decode("utf-8", "replace").strip()
    if name not in EXCEPTIONS:
        with open(os.path.join(corpus, name + ".json"), "rb") as f:
            expected = json.load(f)
        try:
            got = json.loads(out)
        except ValueError as e:
            return "output is not JSON: %s" % e
        if not same(expected, got):
            return "output differs:\n  expected %s\n  got      %s" % (
                json.dumps(expected, sort_keys=True), json.dumps(got, sort_keys=True))
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--corpus", required=True)
    parser.add_argument("decoder", nargs="+")
    args = parser.parse_args()
    corpus = args.corpus
    if not os.path.isdir(os.path.join(corpus, "valid")) or not os.path.isdir(os.path.join(corpus, "invalid")):
        print("corpus not found: %s" % corpus)
        return 1

    names = []
    for top in ("valid", "invalid"):
        for root, _, files in os.walk(os.path.join(corpus, top)):
            for f in files:
                if f.endswith(".toml"):
                    rel = os.path.relpath(os.path.join(root, f[:-5]), corpus)
                    names.append(rel.replace(os.sep, "/"))
    names.sort()
    missing = sorted(set(EXCEPTIONS) - set(names))
    if missing:
        print("exceptions that name no corpus file: %s" % ", ".join(missing))
        return 1

    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        results = dict(zip(names, pool.map(lambda n: check(args.decoder, corpus, n), names)))

    failures = {n: r for n, r in results.items() if r is not None}
    for name in sorted(failures):
        print("FAIL %s: %s" % (name, failures[name]))
    for name, reason in sorted(EXCEPTIONS.items()):
        print("exception %s: %s" % (name, reason))
    valid = [n for n in names if n.startswith("valid/")]
    invalid = [n for n in names if n.startswith("invalid/")]
    valid_ok = sum(1 for n in valid if n not in failures and n not in EXCEPTIONS)
    invalid_ok = sum(1 for n in invalid if n not in failures and n not in EXCEPTIONS)
    print("valid documents decoded as expected: %d / %d" % (valid_ok, len(valid)))
    print("invalid documents refused: %d / %d" % (invalid_ok, len(invalid)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
