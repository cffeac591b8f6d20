#!/usr/bin/env python3
"""Fails when a source includes a folder above its own: the folders of src/,
lowest first, each include only those before them (tests, beside the code,
may include src/testing/ too).

  layers_test.py SOURCE_DIR
"""

import os
import re
import sys

LAYERS = ["base", "platform", "toml", "config", "lot", "output", "release", "port", "discovery", "framing", "relay",
          "program", "tool", "ledger", "records", "units", "board", "station"]


def main():
    src = os.path.join(sys.argv[1], "src")
    rank = {folder: i for i, folder in enumerate(LAYERS)}
    wrong = []
    for folder in sorted(os.listdir(src)):
        if folder == "testing":
            continue
        if folder not in rank:
            wrong.append("src/%s/ is in no layer: place it in LAYERS" % folder)
            continue
        for root, _, files in os.walk(os.path.join(src, folder)):
            for name in sorted(files):
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.join(root, name)
                with open(path, encoding="utf-8") as f:
                    for number, line in enumerate(f, 1):
                        m = re.match(r'#include "([^/"]+)/', line)
                        if not m or m.group(1) == folder:
                            continue
                        to = m.group(1)
                        if to == "testing" and name.endswith("_test.cpp"):
                            continue
                        if rank.get(to, len(LAYERS)) > rank[folder]:
                            wrong.append("%s:%d: %s includes %s, which is above it" % (
                                os.path.relpath(path, sys.argv[1]), number, folder, to))
    for w in wrong:
        print(w)
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
