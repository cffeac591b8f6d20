#!/usr/bin/python3
"""Runs the Windows build under Wine with the host's TZ set to a named zone
and checks the offset in its log stamps: the tool must take the offset from
the system's zone, which Wine derives from the host's TZ, and not from the C
runtime, which parses TZ itself and falls back to UTC on names such as
"Asia/Kolkata".

    time_zone.py --windows provision.exe --wine-run wine-run.sh

Wine's server for the prefix runs on between runs, started under whatever TZ
the first run had; each Wine process still works out the zone from its own
TZ, so every case here uses the shared prefix and a server that another TZ
started. A case that got a cached zone would fail on its offset.
"""
import datetime
import os
import re
import subprocess
import tempfile
import unittest
from zoneinfo import ZoneInfo

import tool_args

ARGS = None

STAMP = re.compile(r'^\{"time":"(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)\.(\d{3})(Z|[+-]\d\d:\d\d)"')

# Zones with their offsets in December, when the northern ones keep standard
# time and Sydney keeps daylight saving time; the check itself takes the
# offset that the zone has at the moment of the run.
ZONES = {
    'Asia/Kolkata': '+05:30',
    'America/New_York': '-05:00',
    'Europe/Madrid': '+01:00',
    'Australia/Sydney': '+11:00',
    'UTC': 'Z',
}


def zone_text(offset):
    seconds = int(offset.total_seconds())
    if seconds == 0:
        return 'Z'
    sign = '+' if seconds > 0 else '-'
    minutes = abs(seconds) // 60
    return f'{sign}{minutes // 60:02d}:{minutes % 60:02d}'


def offset_of(text):
    if text == 'Z':
        return datetime.timedelta(0)
    sign = 1 if text[0] == '+' else -1
    return sign * datetime.timedelta(hours=int(text[1:3]), minutes=int(text[4:6]))


class TimeZone(unittest.TestCase):
    def run_in(self, zone):
        """One run in an empty folder: the missing config.toml ends it at
        once with a fatal entry. Returns the entry's stamp and the moments
        (UTC) before and after the run."""
        with tempfile.TemporaryDirectory() as folder:
            before = datetime.datetime.now(datetime.timezone.utc)
            p = subprocess.run([ARGS.wine_run, ARGS.windows], cwd=folder, env=dict(os.environ, TZ=zone),
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
            after = datetime.datetime.now(datetime.timezone.utc)
        self.assertEqual(p.returncode, 255, p.stderr)
        m = STAMP.match(p.stderr.decode())
        self.assertIsNotNone(m, p.stderr)
        return m, before, after

    def test_stamps_carry_the_systems_zone(self):
        for zone, december in ZONES.items():
            with self.subTest(zone):
                m, before, after = self.run_in(zone)
                expected = {zone_text(t.astimezone(ZoneInfo(zone)).utcoffset()) for t in (before, after)}
                if before.month == 12:
                    self.assertEqual(expected, {december})
                self.assertIn(m.group(8), expected)
                # The time of day carries the same offset: taken back to UTC,
                # the stamp lies within the run (stamps are cut to the
                # millisecond).
                y, mo, d, h, mi, s, ms = (int(g) for g in m.groups()[:7])
                local = datetime.datetime(y, mo, d, h, mi, s, ms * 1000, tzinfo=datetime.timezone.utc)
                stamp = local - offset_of(m.group(8))
                self.assertLessEqual(before - datetime.timedelta(milliseconds=1), stamp)
                self.assertLessEqual(stamp, after)


def main():
    global ARGS
    ARGS, argv = tool_args.parse(['windows', 'wine-run'])
    unittest.main(argv=argv, verbosity=2)


if __name__ == '__main__':
    main()
