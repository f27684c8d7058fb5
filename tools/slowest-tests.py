#!/usr/bin/env python3
"""The slowest tests of a ctest run, from ctest's own JUnit report
(ctest --output-junit FILE): one line each, slowest first.

    slowest-tests.py FILE [COUNT]"""
import sys
import xml.etree.ElementTree as ET


def slowest(path, count):
    """(seconds, name, status) of the count slowest test cases."""
    rows = []
    for case in ET.parse(path).getroot().iter("testcase"):
        try:
            secs = float(case.get("time", "0"))
        except ValueError:
            continue
        status = "passed"
        if case.find("failure") is not None or case.find("error") is not None:
            status = "failed"
        elif case.find("skipped") is not None or case.get("status") == "notrun":
            status = "not run"
        rows.append((secs, case.get("name", "?"), status))
    rows.sort(key=lambda r: (-r[0], r[1]))
    return rows[:count]


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    count = int(sys.argv[2]) if len(sys.argv) == 3 else 10
    try:
        rows = slowest(sys.argv[1], count)
    except (OSError, ET.ParseError) as e:
        print("no test timings: %s" % e)
        return
    print("the %d slowest tests:" % len(rows))
    for secs, name, status in rows:
        print("%8.2f s  %s%s" % (secs, name, "" if status == "passed" else " (%s)" % status))


if __name__ == "__main__":
    main()
