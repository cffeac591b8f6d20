#!/usr/bin/env python3
"""Runs the demo as a newcomer does and checks that its scene happened: the
dump, the log of the port's selection and of the message, the device's
answers relayed, the adapter pulled out and plugged in again with the
reopen logged, the relay going on, and the demo ending by itself with
nothing left behind.

    demo_test.py PATH_TO_PROVISION_DEMO PATH_TO_CONFIG
"""
import json
import os
import re
import subprocess
import sys
import unittest

DEMO = CONFIG = None


class Demo(unittest.TestCase):
    def test_scene(self):
        p = subprocess.run([DEMO, CONFIG], stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        self.assertEqual(p.returncode, 0, p.stderr.decode(errors="replace"))
        out, err = p.stdout.decode(), p.stderr.decode()

        # Standard output: the dump, then the device's lines as they came.
        self.assertRegex(out, r"^\(\*Controller\)\(0x[0-9a-f]+\)\(\{\n")
        dump_end = out.index("})\n") + 3
        self.assertEqual(out[dump_end:].splitlines(), [
            "OK settings received", "wifi: connected", "server: registered",
            "server: connected again", "status: ready"])
        # The example's secrets are never shown.
        self.assertNotIn("change-me", out + err)

        # Standard error: the demo's own words, and the log's JSON lines.
        said = [line[len("demo: "):] for line in err.splitlines() if line.startswith("demo: ")]
        log = [json.loads(line) for line in err.splitlines() if not line.startswith("demo: ")]
        port = re.search(r"its port is (\S+)$", said[0]).group(1)
        self.assertIn("the adapter is pulled out", said)
        self.assertIn("the adapter is plugged in again", said)

        entries = [(e["level"], e["message"], e.get("error")) for e in log]
        self.assertTrue(entries[0][1].startswith("JSON config: {"))
        expected_in_order = [
            ("debug", "Port: " + port, None),
            ("debug", "   Valid USB port: " + port, None),
            ("debug", "   USB ID      : 1A86:7523", None),
            ("info", "Writing to port " + port, None),
            ("info", "Response: OK settings received", None),
            ("debug", "Port closed. Retrying...", None),
            ("debug", "Reopening port " + port, None),
            ("error", "Failed to open port " + port, "Serial port not found"),
            ("debug", "Port %s reopened" % port, None),
        ]
        at = 0
        for entry in entries:
            if at < len(expected_in_order) and entry == expected_in_order[at]:
                at += 1
        self.assertEqual(at, len(expected_in_order), "missing from the log: %s\n%s" % (
            expected_in_order[at] if at < len(expected_in_order) else None, "\n".join(map(str, entries))))
        closed = [e for e in entries if e[1] == "Failed to read from port"]
        self.assertEqual(len(closed), 1)
        self.assertRegex(closed[0][2], r"^Port has been closed: ")

        # Nothing left behind: the simulated adapter's folder is gone.
        self.assertFalse(os.path.exists(os.path.dirname(os.path.dirname(port))))


if __name__ == "__main__":
    DEMO, CONFIG = (os.path.abspath(a) for a in sys.argv[1:3])
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
