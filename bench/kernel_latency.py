#!/usr/bin/env python3
"""How fast the tool and the station take an adapter that appears, on a
real Linux kernel (not a test: nothing here fails). Runs the kernel rig's
scenarios (tests/kernel/kernel_rig.py; one guest boot per run) --runs times
and prints each figure that they time, with its median, min and max:

  before_adapter   node_to_message   from the adapter's tty node appearing in
                                     the guest to the last byte of the message
                                     at the emulated chip (host clock; the
                                     node is timed by node_watch's report on
                                     the console, at most a few milliseconds
                                     after the node was made)
  unplug           node_to_reopened  from the node's return after an unplug
                                     to "Port ... reopened" (guest clock, to
                                     the millisecond)
  station_arrival  node_to_message   the same for provision-station
                   four_node_to_message
                                     four adapters plugged in together: the
                                     longest of the four from a node to its
                                     message at the chip
                   four_first_node_to_last_message
                                     from the first of the four nodes to the
                                     last byte of the last message (the
                                     guest's kernel brings the four up one
                                     after another, over about a second)

driver_missing and claimed_through_usbfs time node_to_message too, after the
driver is loaded or the interface let go; name them to run them.

  bench/kernel_latency.py [--build build/linux] [--tool PATH] [--station PATH]
                          [--runs 3] [SCENARIO...]

--tool (--station) runs another build of the tool (the station) through the
same scenarios, an older one for instance, to compare; a scenario that then fails its assertions
still reports the figures it took before.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..")
RIG = os.path.join(ROOT, "tests", "kernel", "kernel_rig.py")
HELPERS = ["hangup_probe", "node_watch", "usbfs_claim"]


def run_once(args, results):
    tests = os.path.join(args.build, "tests")
    argv = [sys.executable, RIG, "--run", "--results", results, "--cache", os.path.join(ROOT, "build", "guest"),
            "--tool", args.tool, "--station", args.station,
            "--testbed", os.path.join(tests, "provision_testbed"),
            "--emulator", os.path.join(tests, "ch340_emulator"),
            "--config", os.path.join(ROOT, "examples", "config.toml"),
            "--rule", os.path.join(ROOT, "packaging", "70-provision.rules")]
    for h in HELPERS:
        argv += ["--helper", os.path.join(tests, h)]
    done = subprocess.run(argv + args.scenarios, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if done.returncode != 0:
        sys.exit("the kernel rig did not run:\n" + done.stdout)
    figures = {}
    for name in args.scenarios:
        path = os.path.join(results, name + ".json")
        if not os.path.exists(path):
            continue
        with open(path) as f:
            r = json.load(f)
        for key, value in r.get("figures", {}).items():
            figures[(name, key)] = value
        if not r["passed"]:
            last = r["failure"].strip().splitlines()[-1]
            print("  %s failed: %s" % (name, last[:160]), flush=True)
    return figures


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "linux"))
    ap.add_argument("--tool", help="the tool to run (default: the build's)")
    ap.add_argument("--station", help="the station to run (default: the build's)")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("scenarios", nargs="*", default=["before_adapter", "unplug", "station_arrival"])
    args = ap.parse_args()
    args.build = os.path.abspath(args.build)
    args.tool = os.path.abspath(args.tool or os.path.join(args.build, "provision"))
    args.station = os.path.abspath(args.station or os.path.join(args.build, "provision-station"))

    samples = {}
    for i in range(args.runs):
        print("run %d of %d" % (i + 1, args.runs), flush=True)
        with tempfile.TemporaryDirectory() as results:
            for key, value in run_once(args, results).items():
                samples.setdefault(key, []).append(value)

    print("tool: %s\nstation: %s" % (args.tool, args.station))
    for (name, key), values in sorted(samples.items()):
        ms = [v * 1000 for v in values]
        print("  %-16s %-31s median %6.0f ms  min %6.0f ms  max %6.0f ms  (%d runs)"
              % (name, key, statistics.median(ms), min(ms), max(ms), len(ms)))


if __name__ == "__main__":
    main()
