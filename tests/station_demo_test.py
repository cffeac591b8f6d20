#!/usr/bin/env python3
"""Runs the station's demo as a newcomer does and checks that its scene
happened: three adapters plugged in one after another, each device a unit
of a lot with its own client ID, a result line for each with its unit and
the running tally (the silent device's last, after its time), the answering
devices' lines relayed with their ports, the summary, the results file shown
with a record per device that names its unit, and the demo ending by itself
with nothing left behind.

    station_demo_test.py PATH_TO_STATION_DEMO PATH_TO_CONFIG
"""
import csv
import io
import json
import os
import re
import subprocess
import sys
import unittest

DEMO = CONFIG = None
HEADER = "started,ended,port,usb_location,usb_serial,result,first_line,seconds,version,unit,lot_row,attempt,device_id"


class StationDemo(unittest.TestCase):
    maxDiff = None

    def test_scene(self):
        p = subprocess.run([DEMO, CONFIG], stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        self.assertEqual(p.returncode, 0, p.stderr.decode(errors="replace"))
        out, err = p.stdout.decode(), p.stderr.decode()
        self.assertNotIn("change-me", out + err, "the example's secrets are never shown")

        said = [line[len("demo: "):] for line in err.splitlines() if line.startswith("demo: ")]
        log = [json.loads(line) for line in err.splitlines() if not line.startswith("demo: ")]
        ports = {}
        for line in said:
            if m := re.match(r"an adapter is plugged in at USB (1-\d); its port is (\S+?)(;|$)", line):
                ports[m.group(1)] = m.group(2)
        self.assertEqual(sorted(ports), ["1-1", "1-2", "1-3"])
        self.assertIn("this device never answers", [s for s in said if "1-2" in s][0])
        for location, client in (("1-1", "kiosk-01"), ("1-2", "kiosk-02"), ("1-3", "kiosk-03")):
            self.assertIn("the device at USB %s received" % location,
                          [s for s in said if s.endswith("with the client ID " + client)][0])
        folder = os.path.dirname(os.path.dirname(ports["1-1"]))

        # Standard output: the dump, the results as they came with the
        # relayed lines, the summary, then the results file.
        self.assertRegex(out, r"^\(\*Controller\)\(0x[0-9a-f]+\)\(\{\n")
        lines = out[out.index("})\n") + 3:].splitlines()
        self.assertEqual(lines.pop(0), "%s/lot.csv: 3 units, 0 issued, 3 left" % folder)
        header_at = lines.index(HEADER)
        scene, shown = lines[:header_at], lines[header_at:]
        results = [re.sub(r"after [0-9.]+ s", "after N s", line) for line in scene if "failed" in line]
        self.assertEqual(results, [
            '%s (USB 1-1) unit K-0001: ok after N s, first line "OK settings received"; 1 ok, 0 failed' % ports["1-1"],
            '%s (USB 1-3) unit K-0003: ok after N s, first line "OK settings received"; 2 ok, 0 failed' % ports["1-3"],
            "%s (USB 1-2) unit K-0002: no-answer after N s; 2 ok, 1 failed" % ports["1-2"],
            "Stopped: 3 devices, 2 ok, 1 failed",
        ])
        self.assertIn("no-answer after 3.0", [line for line in scene if "no-answer" in line][0])
        relayed = [line for line in scene if "failed" not in line]
        self.assertEqual(relayed, [
            ports["1-1"] + ": OK settings received", ports["1-1"] + ": wifi: connected",
            ports["1-1"] + ": server: registered",
            ports["1-3"] + ": OK settings received", ports["1-3"] + ": wifi: connected",
        ])
        rows = list(csv.DictReader(io.StringIO("\n".join(shown))))
        self.assertEqual([(r["port"], r["usb_location"], r["result"], r["first_line"], r["unit"], r["lot_row"])
                          for r in rows], [
            (ports["1-1"], "1-1", "ok", "OK settings received", "K-0001", "2"),
            (ports["1-3"], "1-3", "ok", "OK settings received", "K-0003", "4"),
            (ports["1-2"], "1-2", "no-answer", "", "K-0002", "3"),
        ])
        self.assertNotIn("unit-secret", out + err, "nor the units' secrets")

        # Standard error: the station's log, each device written to once.
        messages = [e["message"] for e in log]
        self.assertTrue(messages[0].startswith("JSON config: {"))
        self.assertEqual(sum(m.startswith("JSON config: ") for m in messages), 1, "logged once")
        for port in ports.values():
            self.assertEqual(messages.count("Writing to port " + port), 1)
        self.assertIn("Result for %s: no-answer" % ports["1-2"], messages)
        self.assertIn("the end: 3 devices, 2 ok, 1 that never answered", said)

        # Nothing left behind: the simulated adapters' folder is gone.
        self.assertFalse(os.path.exists(folder))


if __name__ == "__main__":
    DEMO, CONFIG = (os.path.abspath(a) for a in sys.argv[1:3])
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
