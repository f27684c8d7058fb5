"""What the tests and benchmarks against host peers share, so that each
piece is written once: exit statuses (this file), namespaces and links
(ns), the peers with readiness checks (peers), captures (capture), the
board's run and console (board) and root images (image).

Scripts import it with tests/tools on sys.path."""
import shutil
import sys
import time

SKIP = 77
# A peer of the test's own did not start or never became ready: the
# board was not at fault, and retry.py runs the test once more.
PEER_DOWN = 75


def skip(why):
    print("skipped: %s" % why, flush=True)
    sys.exit(SKIP)


def peer_down(why):
    print("peer did not start: %s" % why, flush=True)
    sys.exit(PEER_DOWN)


def until(cond, limit, step=0.05):
    """Polls cond for up to limit seconds of wall time; its last value."""
    end = time.monotonic() + limit
    while True:
        v = cond()
        if v or time.monotonic() >= end:
            return v
        time.sleep(step)


def remove_scratch(path):
    """Removes a run's scratch folder, once every peer writing into it has
    been stopped and waited for; what stayed, as a failure line, or None.
    A removal that fails is said, not ignored: a peer left running goes
    on writing there, and runs would fill the temporary folder."""
    try:
        shutil.rmtree(path)
    except FileNotFoundError:
        return None
    except OSError as e:
        return "scratch folder %s not removed: %s" % (path, e)
    return None
