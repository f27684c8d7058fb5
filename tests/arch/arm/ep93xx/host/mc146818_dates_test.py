#!/usr/bin/env python3
"""The clock chip's stored dates against python's own calendar: the chip
layer's reading of each stored date (its year by the chip's base: 1900
with the century adjustment, 69 read as 2069 and 70 as 1970; the
TS-7200's base 2000, BCD, adding 2000), the seconds since 1970 the
calendar conversion gives for it, and the registers written back from
those seconds, all as datetime has them.

    mc146818_dates_test.py KTEST_BINARY
"""

import datetime
import re
import subprocess
import sys
import unittest

BINARY = sys.argv.pop(1)
CASE = "mc146818.DISABLED_stored_dates_for_the_host"
NO_CENT_ADJUST, BCD = 0x1, 0x2
LINE = re.compile(r"mc146818: base (\d+) flags (\d+) stored ((?:[0-9a-f]{2} ?){6}) read "
                  r"(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d) secs (-?\d+) "
                  r"written ((?:[0-9a-f]{2} ?){6})")
EPOCH = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)


def to_chip(v, flags):
    return (v // 10) << 4 | v % 10 if flags & BCD else v


def from_chip(v, flags):
    return (v >> 4) * 10 + (v & 0xF) if flags & BCD else v


class Dates(unittest.TestCase):
    def test_each_stored_date_reads_and_writes_back_as_datetime_has_it(self):
        r = subprocess.run([BINARY, "--gtest_also_run_disabled_tests", "--gtest_filter=" + CASE],
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        rows = LINE.findall(r.stdout + r.stderr)
        self.assertEqual(len(rows), 11, r.stdout + r.stderr)
        for row in rows:
            base, flags = int(row[0]), int(row[1])
            stored = [from_chip(int(x, 16), flags) for x in row[2].split()]
            read = [int(x) for x in row[3:9]]
            secs = int(row[9])
            written = [int(x, 16) for x in row[10].split()]
            year = base + stored[0]
            if year < 1970 and not flags & NO_CENT_ADJUST:
                year += 100
            want = datetime.datetime(year, *stored[1:], tzinfo=datetime.timezone.utc)
            self.assertEqual(read, [want.year, want.month, want.day, want.hour, want.minute,
                                    want.second], row)
            self.assertEqual(secs, (want - EPOCH) // datetime.timedelta(seconds=1), row)
            back = datetime.datetime.fromtimestamp(secs, datetime.timezone.utc)
            self.assertEqual(written, [to_chip(v, flags) for v in (
                (back.year - base) % 100, back.month, back.day, back.hour, back.minute,
                back.second)], row)
        # The years the chip's two bases must give.
        years = {(int(w[0]), from_chip(int(w[2].split()[0], 16), int(w[1]))): int(w[3])
                 for w in rows}
        self.assertEqual(years[(1900, 69)], 2069)
        self.assertEqual(years[(1900, 70)], 1970)
        self.assertEqual(years[(2000, 0)], 2000)
        self.assertEqual(years[(2000, 69)], 2069)


if __name__ == "__main__":
    unittest.main()
