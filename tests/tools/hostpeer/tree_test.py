#!/usr/bin/env python3
"""The tree's host-side scripts leave to tests/tools/hostpeer entering a
network namespace, starting a peer, capturing and watching a board's console;
those against host peers say a scratch folder they could not remove.

    tree_test.py SOURCE"""
import os
import re
import sys

START = r"""(Popen|run|call|check_call|check_output)\(\s*\[\s*["']"""
CHECKS = (
    ("enters a network namespace", re.compile(START + r"""unshare["']\s*,\s*["']-n"""
                                          r"|\.unshare\((0x40000000|CLONE_NEWNET)")),
    ("starts a peer", re.compile(START + r"(dnsmasq|rpcbind|ganesha\.nfsd|smbd|nmbd|socat|radvd"
                                 r"|pppd|pppoe-server)[\"']")),
    ("captures", re.compile(START + r"""tshark["'][^\n]*["']-i["']""")),
    ("watches a console", re.compile(r"^\s*(class (Board|Console)\s*(:|\(\s*\))|def wait_for\()",
                                     re.M)),
)
# A removal that ignores its errors hides a peer still writing there.
QUIET_REMOVAL = re.compile(r"rmtree\([^)\n]*ignore_errors\s*=\s*True")
# Boards without host peers (boot scenarios, the debugger) keep their own
# console readers: the console check covers the areas with host peers.
PEER_AREAS = ("tests/net/", "tests/netinet/", "tests/netinet6/", "tests/nfs/", "tests/netsmb/",
              "tests/dev/marvell/", "bench/", "tools/")


def scripts(src):
    for top in ("tests", "bench", "tools"):
        for d, subdirs, files in os.walk(os.path.join(src, top)):
            subdirs[:] = [s for s in subdirs if s != "__pycache__"]
            rel = os.path.relpath(d, src)
            if rel == os.path.join("tests", "tools", "hostpeer"):
                continue
            for f in files:
                if f.endswith(".py"):
                    yield os.path.join(rel, f)


def main():
    src = sys.argv[1]
    failures = []
    for rel in sorted(scripts(src)):
        with open(os.path.join(src, rel), errors="replace") as f:
            text = f.read()
        does = [what for what, pattern in CHECKS if pattern.search(text) and
                (what != "watches a console" or rel.startswith(PEER_AREAS))]
        if does:
            failures.append("%s %s itself (tests/tools/hostpeer does it)" % (rel, ", ".join(does)))
        if rel.startswith(PEER_AREAS) and QUIET_REMOVAL.search(text):
            failures.append("%s removes a scratch folder without saying what stayed "
                            "(hostpeer.remove_scratch says it)" % rel)
    for f in failures:
        print(f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
