#!/usr/bin/env python3
"""Every image run.sh lists boots, through run.sh, as its configuration
declares it: the root disk made for the partition it names, its machine
options, the answer to its root question typed when it asks (and nothing
typed when it does not, so an image that asks without saying so hangs on
the first line and fails), each to its first program. The images whose
root is over the network boot with --net (as root, with the peers;
skipped otherwise): each with run.sh --net, the DHCP ones side by side
(each in a namespace of its own), the bootparams ones after them, since
their root's network file names another server.

    run_table_test.py RUN.SH IMAGES.TXT [--net]
"""

import concurrent.futures
import os
import subprocess
import sys
import tempfile

RUN, LIST = sys.argv[1], sys.argv[2]
NET = sys.argv[3:] == ["--net"]
# The build the list belongs to: the sanitizer's as well as the normal one.
BUILD = os.path.dirname(os.path.abspath(LIST))
NETWORK = ("nfs", "bootparams")
SKIP = 77
FIRST_PROGRAM = "init: hello from the first program"


def declared():
    """(image, userland, root form, answer, machine options) per image."""
    out = []
    with open(LIST) as f:
        for line in f:
            cols = line.rstrip("\n").split("\t")
            if len(cols) < 6:
                out.append((cols[0], None, None, None, None))
                continue
            out.append((cols[0], cols[2], cols[3], None if cols[4] == "-" else cols[4],
                        "" if cols[5] == "-" else cols[5]))
    return out


def boot(image, answer, scratch):
    typed = (answer + "\n\n\n\n").encode() if answer else b""
    where = ["--net"] if scratch is None else ["--scratch", scratch]
    try:
        r = subprocess.run([RUN, "--build-dir", BUILD, "--no-build", "--kernel", image, "--quiet-end", "5",
                            "--watchdog", "20"] + where, input=typed,
                           capture_output=True, timeout=150)
    except subprocess.TimeoutExpired:
        return "did not end"
    out = r.stdout.decode(errors="replace").replace("\r", "")
    if FIRST_PROGRAM not in out:
        tail = (out + r.stderr.decode(errors="replace")).strip().split("\n")[-4:]
        return "no first program (rc %d): %s" % (r.returncode, " | ".join(tail))
    if answer is None and "root device:" in out:
        return "asked for its root, though it declares no question"
    return None


def report(image, why, failures):
    print("%-32s %s" % (image, why or "first program"))
    if why:
        failures.append("%s: %s" % (image, why))


def main():
    if NET and os.geteuid() != 0:
        print("skipped: the network images boot as root")
        return SKIP
    images = declared()
    failures = []
    jobs = {}
    later = []
    with tempfile.TemporaryDirectory() as tmp, \
            concurrent.futures.ThreadPoolExecutor(max_workers=12 if NET else 6) as pool:
        for image, userland, root, answer, _ in images:
            if root is None:
                failures.append("%s: declares no boot line" % image)
                continue
            form = root.split()[0]
            if form == "none" or (form in NETWORK) != NET:
                continue
            if NET:
                if form == "bootparams":
                    later.append((image, answer))
                elif not jobs:
                    # The first alone: it makes the root's console node
                    # and network file.
                    jobs[image] = pool.submit(boot, image, answer, None)
                    jobs[image].result()
                else:
                    jobs[image] = pool.submit(boot, image, answer, None)
                continue
            scratch = os.path.join(tmp, image)
            os.mkdir(scratch)
            jobs[image] = pool.submit(boot, image, answer, scratch)
        for image, job in jobs.items():
            report(image, job.result(), failures)
        for image, answer in later:
            jobs[image] = None
            report(image, boot(image, answer, None), failures)
    for f in failures:
        print("FAIL: " + f)
    if not jobs:
        print("FAIL: no image to boot in %s" % LIST)
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
