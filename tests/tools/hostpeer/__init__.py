"""What the tests and benchmarks against host peers share: their exit
statuses, and the pieces below (namespaces, links, peers, captures,
boards)."""
import sys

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
