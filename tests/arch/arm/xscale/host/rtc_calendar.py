#!/usr/bin/env python3
"""For each line "SECONDS" of the file named, the PXA27x real-time clock's
day and year registers for that UTC time: weekday from datetime, the week
of the month as the row of a Sunday-first month calendar."""

import calendar
import datetime
import sys

for line in open(sys.argv[1]):
    t = datetime.datetime.fromtimestamp(int(line), datetime.timezone.utc)
    weekday = t.isoweekday() % 7  # Sunday 0
    rows = calendar.Calendar(firstweekday=6).monthdayscalendar(t.year, t.month)
    week = next(i for i, r in enumerate(rows) if t.day in r) + 1
    day = (t.second | t.minute << 6 | t.hour << 12 | ((weekday + 1) & 7) << 17
           | (week & 7) << 20)
    year = t.day | t.month << 5 | (t.year & 0xfff) << 9
    print(day, year)
