"""Soft-interrupt latency: a hard interrupt whose handler schedules a soft
interrupt, timed to the soft handler's run and back to the interrupted
LWP, by the fast path of the ARM1176 kernels against the DE2120's level
threads, which go through the scheduler. The two sides are programs of
their own (host/softint_bench.cc, linked with one path or the other),
run alternately, each with a time limit; the medians of three runs.

softint_bench.py FAST THREADED"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import benchlib  # noqa: E402

WHAT = "arch_arm fast soft interrupt from a hard handler to its run"
RUNS = 3
LIMIT = 60


def side(prog, fast):
    """ns per round of PROG and its phase's seconds, or None. The fast path passes no scheduler;
    the threads take at least a switch there and one back per round."""
    run = benchlib.watch([prog], timeout=LIMIT, stderr=subprocess.PIPE)
    got = benchlib.console_us(run.text, ("softint-",))
    if run.status != 0 or len(got) != 3:
        sys.stderr.write(run.text[-2000:] + run.err[-2000:])
        return None
    rounds, seconds, switches = (int(got["softint-rounds"]), float(got["softint-seconds"]),
                                 int(got["softint-switches"]))
    if (switches != 0) if fast else (switches < 2 * rounds):
        sys.stderr.write("%s: %d switches in %d rounds\n" % (prog, switches, rounds))
        return None
    return seconds * 1e9 / rounds, seconds


def main():
    fast, threaded = sys.argv[1:3]

    def one():
        a, b = side(fast, True), side(threaded, False)
        return None if a is None or b is None else a + b
    ours, ours_s, peer, peer_s = benchlib.repeated(RUNS, one, WHAT)
    benchlib.line(WHAT, ours, "DE2120 soft-interrupt thread", peer, "ns/interrupt", lower=True,
                  phases=[("ours", ours_s), ("DE2120 soft-interrupt thread", peer_s)])


if __name__ == "__main__":
    main()
