#!/usr/bin/env python3
"""Peer for the property-list XML tests: plistlib writes random trees and
judges what the kernel wrote back.

  plist_peer.py gen COUNT DIR     writes DIR/theirs-N.plist and DIR/tree-N.pickle
  plist_peer.py verify COUNT DIR  parses DIR/ours-N.plist, compares with tree N
"""
import os
import pickle
import plistlib
import random
import sys

ALPHABET = ("abcdefghijklmnopqrstuvwxyz ABCXYZ0123456789<>&\"'\t\n-_.,;:!?"
            "\u00e9\u00df\u4e2d\u6587\U0001f600")


def rand_text(rng, maxlen):
    n = rng.randint(0, maxlen)
    return "".join(rng.choice(ALPHABET) for _ in range(n))


def rand_key(rng):
    while True:
        k = rand_text(rng, 24)
        if len(k.encode("utf-8")) <= 128:
            return k


def rand_leaf(rng):
    kind = rng.randrange(5)
    if kind == 0:
        return rand_text(rng, 40)
    if kind == 1:
        return rng.choice([0, 1, -1, 127, 128, 255, 256, -129, 2**31, -2**31,
                           2**63 - 1, -2**63, rng.randint(-2**63, 2**63 - 1)])
    if kind == 2:
        return bytes(rng.randrange(256) for _ in range(rng.randint(0, 40)))
    if kind == 3:
        return rng.choice([True, False])
    return rand_text(rng, 4)


def rand_tree(rng, depth):
    if depth > 4 or rng.random() < 0.3:
        return rand_leaf(rng) if depth > 0 else rand_container(rng, depth)
    return rand_container(rng, depth)


def rand_container(rng, depth):
    n = rng.randint(0, 6)
    if rng.random() < 0.5:
        return [rand_tree(rng, depth + 1) for _ in range(n)]
    return {rand_key(rng): rand_tree(rng, depth + 1) for _ in range(n)}


def same(a, b):
    """Equality that keeps booleans and integers apart."""
    if type(a) is not type(b):
        return False
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    return a == b


def main():
    cmd, count, d = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    if cmd == "gen":
        rng = random.Random(20240611)
        for i in range(count):
            tree = rand_container(rng, 0)
            with open(os.path.join(d, "theirs-%d.plist" % i), "wb") as f:
                f.write(plistlib.dumps(tree, fmt=plistlib.FMT_XML))
            with open(os.path.join(d, "tree-%d.pickle" % i), "wb") as f:
                pickle.dump(tree, f)
        return 0
    bad = 0
    for i in range(count):
        with open(os.path.join(d, "tree-%d.pickle" % i), "rb") as f:
            tree = pickle.load(f)
        try:
            with open(os.path.join(d, "ours-%d.plist" % i), "rb") as f:
                ours = plistlib.loads(f.read(), fmt=plistlib.FMT_XML)
        except Exception as e:  # noqa: BLE001
            print("tree %d: plistlib rejects our text: %s" % (i, e), file=sys.stderr)
            bad += 1
            continue
        if not same(ours, tree):
            print("tree %d: differs after our round trip" % i, file=sys.stderr)
            bad += 1
    return min(bad, 100)


if __name__ == "__main__":
    sys.exit(main())
