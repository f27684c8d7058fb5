#!/usr/bin/env python3
"""A run's clean-up: peers.stop ends every peer, one that ignores the
polite signal included, and waits for each, so that nothing writes into
the scratch folder once it returns; remove_scratch then leaves nothing,
and says a folder it could not remove (a file system mounted in it, in
a mount namespace of the test's own, when run as root).

    scratch_test.py [--mounted FOLDER]"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from hostpeer import peers, remove_scratch  # noqa: E402

failures = []

# Writers into the scratch folder: each appends a line every few
# milliseconds; the second ignores SIGTERM.
WRITER = ("import os,signal,sys,time\n"
          "if sys.argv[2] == 'stubborn': signal.signal(signal.SIGTERM, signal.SIG_IGN)\n"
          "open(sys.argv[1] + '.ready', 'w').close()\n"
          "while True:\n"
          "    with open(sys.argv[1], 'a') as f: f.write('x\\n')\n"
          "    time.sleep(0.005)\n")


def stopped_peers_write_nothing():
    tmp = tempfile.mkdtemp(prefix="hostpeer-scratch.")
    procs = []
    for kind in ("polite", "stubborn"):
        path = os.path.join(tmp, kind)
        procs.append(subprocess.Popen([sys.executable, "-c", WRITER, path, kind]))
        end = time.monotonic() + 20
        while not os.path.exists(path + ".ready") and time.monotonic() < end:
            time.sleep(0.01)
    peers.stop(procs)
    for p, kind in zip(procs, ("polite", "stubborn")):
        if p.returncode is None:
            failures.append("the %s peer was not waited for" % kind)
    sizes = [os.path.getsize(os.path.join(tmp, k)) for k in ("polite", "stubborn")]
    time.sleep(0.1)
    if sizes != [os.path.getsize(os.path.join(tmp, k)) for k in ("polite", "stubborn")]:
        failures.append("a stopped peer still writes into the scratch folder")
    why = remove_scratch(tmp)
    if why is not None or os.path.exists(tmp):
        failures.append("the scratch folder stayed: %s" % why)
    if remove_scratch(tmp) is not None:
        failures.append("a folder already gone is reported")


def mounted(folder):
    """Inside the private mount namespace: the folder cannot go while a
    file system is mounted in it, and the line says which."""
    inner = os.path.join(folder, "mnt")
    os.mkdir(inner)
    subprocess.run(["mount", "-t", "tmpfs", "tmpfs", inner], check=True)
    why = remove_scratch(folder)
    ok = why is not None and folder in why and os.path.exists(folder)
    subprocess.run(["umount", inner], check=True)
    if not ok:
        print("a folder that stayed was not said: %r" % why)
    return 0 if ok else 1


def an_unremovable_folder_is_said():
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        print("skipped the mounted folder: needs root and unshare")
        return
    tmp = tempfile.mkdtemp(prefix="hostpeer-scratch.")
    r = subprocess.run(["unshare", "-m", "--propagation", "private", sys.executable,
                        os.path.abspath(__file__), "--mounted", tmp],
                       capture_output=True, text=True)
    if r.returncode != 0:
        failures.append("mounted folder: status %d: %s%s" % (r.returncode, r.stdout, r.stderr))
    if remove_scratch(tmp) is not None:
        failures.append("the folder stayed once its mount was gone")


def main():
    if sys.argv[1:2] == ["--mounted"]:
        sys.exit(mounted(sys.argv[2]))
    stopped_peers_write_nothing()
    an_unremovable_folder_is_said()
    for f in failures:
        print(f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
