#!/usr/bin/env python3
"""USB serial adapters on the booted board: a serial model
(sim/dev/usb/serial_dev.*) on a root port whose line ends at a host pty;
the root image's first program (tests/userprog/ucom_prog.c) works
/dev/ttyU0: open modes, a table of line settings, break, modem bits, soft
flags, 1 MiB each way (checked here and on the board), and the unplug at
the end. The model logs every class and vendor request; the log is
compared with what the adapter's protocol asks for each setting.

    ucom_board_test.py BUILD_DIR PROGRAM MKROOTIMG CASE
"""

import os
import re
import select
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ucom_cases  # noqa: E402

build, prog, mkroot, case = sys.argv[1:5]
IMAGE = os.path.join(build, "zorvex-DE2120-wd0e")
DATA = 1 << 20
failures = []


def out_byte(i):
    return (i * 7 + (i >> 8)) & 0xff


def in_stream():
    return bytes((i * 13 + (i >> 9)) & 0xff for i in range(DATA))


def out_stream():
    return bytes(out_byte(i) for i in range(DATA))


def peer(name, got, stop, early):
    """The far end: 1 MiB each way. The host sends once the board's data
    come, so nothing it sends meets a line still in its cooked mode;
    early bytes go before, for a device that should drop them."""
    fd = os.open(name, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd, termios.TCSANOW)
    if early:
        os.write(fd, early)
    payload = in_stream()
    at = 0
    end = time.time() + 400
    while not stop.is_set() and time.time() < end and (at < len(payload) or
                                                          len(got) < DATA):
        w = [fd] if got and at < len(payload) else []
        r, w, _ = select.select([fd], w, [], 0.05)
        if r:
            try:
                got.extend(os.read(fd, 65536))
            except OSError:
                break
        if w:
            at += os.write(fd, payload[at:at + 4096])
    # Open until the board ends, as a line's far end would be.
    stop.wait(700)
    os.close(fd)


def run(c, want_console, want_log, tmp, root):
    spec = c["spec"]
    log = os.path.join(tmp, "requests.log")
    args = [IMAGE, "--disk", root, "--usb", "0.1=%s:pty:log=%s" % (spec, log),
            "--quiet-end", "120"]
    board = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
    console, err = [], []
    threading.Thread(target=lambda: [console.append(l.decode(errors="replace"))
                                     for l in board.stdout], daemon=True).start()
    threading.Thread(target=lambda: [err.append(l.decode(errors="replace"))
                                     for l in board.stderr], daemon=True).start()
    name = None
    end = time.time() + 30
    while time.time() < end and name is None:
        for l in list(err):
            m = re.match(r"zorvex: \S+ port 1 on (\S+)", l)
            if m:
                name = m.group(1)
        time.sleep(0.01)
    if name is None:
        board.kill()
        board.wait()
        failures.append("%s: no pty name: %r" % (spec, "".join(err)))
        return
    got = bytearray()
    stop = threading.Event()
    t = threading.Thread(target=peer, args=(name, got, stop, c.get("early", b"")),
                         daemon=True)
    t.start()
    try:
        board.wait(timeout=600)
    except subprocess.TimeoutExpired:
        board.kill()
        board.wait()
        failures.append("%s: the board did not halt in time" % spec)
    stop.set()
    t.join(10)
    text = "".join(console).replace("\r", "")
    # Kernel messages may land inside a line of the program's.
    for w in c.get("anywhere", []):
        if w + "\n" not in text:
            failures.append("%s: no console line %r" % (spec, w))
        text = text.replace(w + "\n", "")
    lines = text.split("\n")
    if board.returncode != 0:
        failures.append("%s: status %d %s" % (spec, board.returncode, "".join(err)[-1500:]))
    at = 0
    # An entry of several lines: any one of them.
    for w in [] if c.get("fuzz") else want_console:
        alts = w if isinstance(w, tuple) else (w,)
        found = [lines.index(a, at) for a in alts if a in lines[at:]]
        if not found:
            failures.append("%s: missing after console line %d: %r" % (spec, at, w))
            break
        at = min(found) + 1
    line, after, before = ucom_cases.DETACHED
    if not c.get("fuzz") and not c.get("noport") and not any(
            l == line and after in lines[:i] and before in lines[i:]
            for i, l in enumerate(lines)):
        failures.append("%s: no %r between %r and %r" % (spec, line, after, before))
    for w in c.get("absent", []):
        if w in text:
            failures.append("%s: console has %r" % (spec, w))
    if c.get("fuzz"):
        # Crafted input: whatever the lines and the data did, the
        # kernel stands and the program ends.
        if "ucom: done" not in lines:
            failures.append("%s: the program did not end" % spec)
        if "panic" in text or "fault" in text:
            failures.append("%s: panic or fault" % spec)
    elif bytes(got) != (b"" if c.get("noport") else out_stream()):
        first = next((i for i in range(min(len(got), DATA)) if got[i] != out_byte(i)),
                     min(len(got), DATA))
        failures.append("%s: the host got %d bytes, first difference at %d" %
                        (spec, len(got), first))
    if "panic" in text:
        failures.append("%s: panic" % spec)
    have = open(log).read().split("\n") if os.path.exists(log) else []
    have = [l for l in have if l]
    if not c.get("fuzz") and have != want_log:
        failures.append("%s: request log differs:\n  want %s\n  have %s" %
                        (spec, "\n       ".join(want_log), "\n       ".join(have)))
    if failures:
        failures.append("--- console ---\n" + text[-6000:])


c = ucom_cases.CASES[case]
with tempfile.TemporaryDirectory() as tmp:
    root = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, root, prog], check=True)
    run(c, ucom_cases.console(c), c["log"], tmp, root)
for f in failures:
    print(f)
sys.exit(1 if failures else 0)
