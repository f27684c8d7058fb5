#!/usr/bin/env python3
"""Runs a test against host peers once more when it fails.

The peers (servers, captures, the host's own stack) answer in wall time:
on a loaded machine a run can miss one. A second run starts from fresh
state; the first run's report stays in the log above it. A skip (77) or
a pass ends at once.

usage: once_more.py COMMAND [ARG...]
"""
import subprocess
import sys

SKIP = 77


def main():
    r = subprocess.run(sys.argv[1:]).returncode
    if r not in (0, SKIP):
        print("first run failed (status %d); once more" % r, flush=True)
        r = subprocess.run(sys.argv[1:]).returncode
    sys.exit(r)


if __name__ == "__main__":
    main()
