"""What the Bluetooth board tests share: the board booted with com1 on a
host pseudo-terminal, and tshark's fields of the line's capture."""
import os
import re
import subprocess
import termios
import tty

from hostpeer import board as hboard
from hostpeer import until


def boot(image_path, disk, failures, usb=None, extra=()):
    """The board and com1's raw pseudo-terminal, or (board, None). With
    usb, a list of --usb options, the pseudo-terminal is the one of the
    USB controller model "ubt:pty" among them.

    Deterministic time: the line's bytes arrive at its rate in the
    board's time, so a loaded host cannot make the receiver overrun, and
    the pty is looked at before every idle jump."""
    line = ["--serial1", "pty"]
    name = "com1"
    if usb is not None:
        line = [a for u in usb for a in ("--usb", u)]
        name = "ubt"
    board = hboard.Board([image_path, "--disk", disk] + line + list(extra) +
                         ["--quiet-end", "10"], 240)
    m = until(lambda: re.search(r"^zorvex: %s on (\S+)" % name, board.err, re.M), 20)
    if m is None:
        board.kill()
        failures.append("no pty name: %r" % board.err)
        return board, None
    fd = os.open(m.group(1), os.O_RDWR | os.O_NOCTTY)
    # Now, not after a flush: the board may have written already.
    tty.setraw(fd, termios.TCSANOW)
    return board, fd


def tshark_fields(ctl, tmp, failures):
    """A function of (display filter, field) giving the field's values in
    the line's capture, or None without tshark."""
    if subprocess.run(["which", "tshark"], capture_output=True).returncode != 0:
        print("note: no tshark: the line's packets are not dissected")
        return None
    path = os.path.join(tmp, "h4.pcap")
    ctl.pcap(path)
    if os.environ.get("HOSTPEER_KEEP"):
        subprocess.run(["cp", path, os.environ["HOSTPEER_KEEP"]])

    def fields(flt, field):
        r = subprocess.run(["tshark", "-r", path, "-Y", flt, "-T", "fields", "-e", field],
                           capture_output=True, text=True)
        if r.returncode != 0:
            failures.append("tshark: %s" % r.stderr.strip())
        return [v for v in r.stdout.splitlines() if v.strip()]
    bad = fields("_ws.malformed", "frame.number")
    if bad:
        failures.append("tshark found malformed packets: %r" % bad)
    return fields
