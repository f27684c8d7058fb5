#!/usr/bin/env python3
"""retry.py runs a command once more only when it says a peer did not
start (75), writes that retry to its log, and passes every other status
through after one run: a failure (1) is not run again, and a peer that
stays down fails."""
import os
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
retry = os.path.join(here, "retry.py")
failures = []


def case(name, statuses, want_status, want_runs, want_log):
    with tempfile.TemporaryDirectory() as tmp:
        log, count = os.path.join(tmp, "retried.txt"), os.path.join(tmp, "runs")
        # The command: its nth run exits statuses[n-1], its last line naming the run.
        body = ("import os,sys\nn=len(open(%r).read()) if os.path.exists(%r) else 0\n"
                "open(%r,'a').write('x')\nprint('run', n + 1)\nsys.exit(%r[n])\n"
                % (count, count, count, statuses))
        r = subprocess.run([sys.executable, retry, log, "case." + name, sys.executable, "-c", body],
                           capture_output=True, text=True)
        runs = len(open(count).read())
        got_log = open(log).read() if os.path.exists(log) else ""
        if (r.returncode, runs, got_log) != (want_status, want_runs, want_log):
            failures.append("%s: status %d, %d runs, log %r" % (name, r.returncode, runs, got_log))


case("pass", [0], 0, 1, "")
case("skip", [77], 77, 1, "")
case("failure", [1, 0], 1, 1, "")
case("peer_down_then_pass", [75, 0], 0, 2,
     "retried: case.peer_down_then_pass, first failure: run 1\n")
case("peer_down_then_failure", [75, 1], 1, 2,
     "retried: case.peer_down_then_failure, first failure: run 1\n")
case("peer_down_twice", [75, 75], 1, 2,
     "retried: case.peer_down_twice, first failure: run 1\n")
for f in failures:
    print(f)
sys.exit(1 if failures else 0)
