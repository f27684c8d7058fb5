#!/usr/bin/env python3
"""PC Cards on the booted TWINTAIL, the root on an ATA card in I/O mode.

A serial card in socket 0 is read, configured and attached as com2; the
first program loops 4 KiB through its tty. While the program sleeps the
card is removed (detached), the detect lines bounce for 100 ms (no
event), the card comes back (attached again) and is then pulled and
pushed back within the socket layer's settling sleep (no event).

A second ATA card, in I/O mode and in memory mode (polled, through its
data window), takes 8 MiB of a pattern written and read back by the
program; the host compares the card's image with the pattern. In I/O
mode the data moves 4 bytes an access, in memory mode 2; there a read
of three sectors crosses the data window as one 1024-byte and one
512-byte run, each from the window's start. The I/O mode
card is then swapped for another while the program sleeps.

A four-port and an eight-port card each attach one com per I/O space; two
open ports power the card once.

A card whose CIS names no function is refused at boot and its socket
left off; a modem and
Ethernet card attaches its modem below its parent.

The EtherLink III cards by row: each attaches ep0 with its station
address (from tuple 0x88 or the EEPROM, as its row says); a LAN and
modem card also attaches its modem as com2, whose loop-back plug takes
the program's 4 KiB. Its functions answer only once their drivers have
cleared bit 0x08 of their option registers.

    pccard_board_test.py IMAGE PROGRAM MKROOTIMG IMAGES_DIR
"""

import os
import re
import shutil
import subprocess
import sys

image, program, mkroot, images = sys.argv[1:5]
ANSWERS = b"wd0e\n\n\n\n"
DISK_BYTES = 8 << 20
ENXIO = 6

failures = []
stderr = {"last": ""}


def boot(cards, events="", answers=ANSWERS, log=None):
    opts = ["--board-opt", "pccard=" + cards, "--board-opt", "pccard-events=" + events,
            "--board-opt", "pccard-data=1"]
    if log:
        opts += ["--board-opt", "pccard-log=" + log]
    p = subprocess.run([image, "--quiet-end", "45"] + opts, input=answers, capture_output=True,
                       timeout=240)
    stderr["last"] = p.stderr.decode(errors="replace")
    return p.stdout.decode(errors="replace").replace("\r", "")


def data_accesses(socket):
    """The socket's data-register accesses of 2 and of 4 bytes in the
    last run, as the board model counted them."""
    m = re.search(r"^pccard%d data: (\d+) 2-byte, (\d+) 4-byte$" % socket, stderr["last"],
                  re.M)
    return (int(m.group(1)), int(m.group(2))) if m else None


def check(name, out, cond, what):
    if not cond:
        failures.append("%s: %s\n--- console ---\n%s" % (name, what, out))


def answer(out, tag):
    m = re.search("^" + re.escape(tag) + " (.*)$", out, re.M)
    return m.group(1).strip() if m else None


def in_order(out, lines):
    at = 0
    for w in lines:
        i = out.find(w, at)
        if i < 0:
            return w
        at = i + len(w)
    return None


def power_up_in_order(log, socket):
    """The socket's first power-up: off, 400 ms, level 2 in its nibble
    (the other socket's untouched), 420 ms, the card held in reset for
    500 ms."""
    shift = 0 if socket == 1 else 4
    power, reset = [], []
    for line in open(log):
        ms, what, v = line.split()
        ms, v = int(ms), int(v, 16)
        if what == "power":
            power.append((ms, v))
        elif v == socket:
            reset.append((ms, what))
    off = next(((ms, v) for ms, v in power if (v >> shift) & 0xF == 0b0010), None)
    if off is None:
        return False
    on = next(((ms, v) for ms, v in power if ms >= off[0] and (v >> shift) & 0xF == 0b1010),
              None)
    if on is None or on[0] - off[0] < 400 or (on[1] ^ off[1]) >> (4 - shift) & 0xF:
        return False
    r_on = next((ms for ms, w in reset if w == "reset-on" and ms >= on[0]), None)
    r_off = next((ms for ms, w in reset if w == "reset-off" and r_on is not None and ms > r_on),
                 None)
    return r_on is not None and r_on - on[0] >= 420 and r_off is not None and r_off - r_on >= 500


def power_ups(log, socket):
    """How often the socket's power nibble turned on."""
    shift = 0 if socket == 1 else 4
    ups, last = 0, 0
    for line in open(log):
        ms, what, v = line.split()
        if what == "power":
            on = (int(v, 16) >> (shift + 2)) & 3 != 0
            ups += on and not last
            last = on
    return ups


def pattern():
    x = bytearray(DISK_BYTES)
    for i in range(DISK_BYTES):
        x[i] = (i * 13 + (i >> 9) * 7 + (i >> 17)) & 0xFF
    return bytes(x)


def main():
    shutil.rmtree(images, ignore_errors=True)
    os.makedirs(images)
    root = os.path.join(images, "root.img")
    subprocess.run([mkroot, root, program], check=True, capture_output=True)

    # The serial card and its life while the program sleeps.
    events = ";".join(["20000:remove:0", "23000:bounce:0=100", "26000:insert:0=serial",
                       "32000:remove:0", "32200:insert:0=serial"])
    log = os.path.join(images, "sockets.log")
    out = boot("0=serial,1=ata:" + root, events, log=log)
    check("serial", out, power_up_in_order(log, 1), "socket 1's power-up:\n" +
          open(log).read())
    missing = in_order(out, [
        "opio0 at obio0\n", "opcic0 at opio0\n", "pcmcia0 at opcic0\n",
        "opcic0: card present\n",
        "pcmcia0: CIS info: ZORVEX, SERIAL CARD, 16550\n",
        "pcmcia0: function 0: serial port, ccr addr 300 mask f\n",
        "com2 at pcmcia0 function 0: <ZORVEX, SERIAL CARD, 16550>\n",
        "com2: ns16550a, working fifo\n",
        "pcmcia1 at opcic0\n", "opcic0: card present\n",
        "wdc0 at pcmcia1 function 0: <ZORVEX, CF CARD, 1.0>\n",
        "wdc0: i/o mapped mode\n", "wd0 at atabus0 drive 0\n",
        "serial-loop 4096\n", "serial-same 1\n", "pccard: sleeping\n",
        "opcic0: removal event\n", "com2: detached\n",
        "opcic0: insertion event\n",
        "com2 at pcmcia0 function 0: <ZORVEX, SERIAL CARD, 16550>\n",
        "serial-reopen 0\n", "pccard: done\n"])
    check("serial", out, missing is None, "missing %r" % missing)
    check("serial", out, out.count("card present") == 2, "each card attached once at boot")
    # The bounce and the pull-and-push within the settling sleep: none.
    check("serial", out, out.count("insertion event") == 1 and
          out.count("removal event") == 1, "one removal and one insertion event")
    check("serial", out, "panic" not in out, "a panic")

    # 8 MiB through an ATA card in each mode.
    want = pattern()
    # The I/O-mode card is then pulled (its disk, bus and controller
    # detached) and another pushed in while the program sleeps.
    spare = os.path.join(images, "spare.img")
    with open(spare, "wb") as f:
        f.truncate(4 << 20)
    swap = "20000:remove:1;26000:insert:1=ata:" + spare
    for kind, mode, events in (("ata", "i/o mapped mode", swap),
                               ("atamem", "memory mapped mode", "")):
        data = os.path.join(images, kind + ".img")
        with open(data, "wb") as f:
            f.truncate(DISK_BYTES + (1 << 20))
        log = os.path.join(images, kind + ".log")
        out = boot("0=ata:%s,1=%s:%s" % (root, kind, data), events, log=log)
        if events:
            missing = in_order(out, ["pccard: sleeping\n", "opcic0: removal event\n",
                                     "wd1: detached\n", "atabus1: detached\n",
                                     "wdc1: detached\n", "opcic0: insertion event\n",
                                     "wdc1 at pcmcia1 function 0: <ZORVEX, CF CARD, 1.0>\n",
                                     "wd1: 4096 KB", "pccard: done\n"])
            check(kind, out, missing is None, "the swap: missing %r" % missing)
        missing = in_order(out, ["wdc1 at pcmcia1 function 0: <ZORVEX, CF CARD",
                                 "wdc1: " + mode + "\n", "wd1 at atabus1 drive 0\n",
                                 "disk-open 0\n", "disk-wrote %d\n" % DISK_BYTES,
                                 "disk-same 1\n", "disk-1536 1\n", "pccard: done\n"])
        check(kind, out, missing is None, "missing %r" % missing)
        check(kind, out, answer(out, "serial-open") == str(-ENXIO), "no serial card")
        with open(data, "rb") as f:
            got = f.read(DISK_BYTES)
        check(kind, out, got == want, "the card's image is not the pattern")
        # The pattern written and read back: 16 MiB through the data
        # register, 4 bytes an access in I/O mode, 2 in memory mode.
        n = data_accesses(1)
        check(kind, out, n is not None, "no access count:\n" + stderr["last"])
        if n is not None:
            wide = n[1] if kind == "ata" else n[0]
            check(kind, out, wide >= 2 * DISK_BYTES // (4 if kind == "ata" else 2),
                  "the data path's accesses (2-byte, 4-byte): %r" % (n,))
            check(kind, out, (n[0] if kind == "ata" else n[1]) < 65536,
                  "the data path's accesses (2-byte, 4-byte): %r" % (n,))
        if kind == "atamem":
            runs = re.search(r"^pccard1 window: (.*)$", stderr["last"], re.M)
            check(kind, out, runs is not None and
                  runs.group(1) == "last runs 1024 512, longest 1024, 0 breaks",
                  "the data window's runs: %s" % (runs.group(1) if runs else None))
        # Socket 1 powered for the attach and for the program's use, not
        # again to flush the idle card on the way down.
        if not events:
            ups = power_ups(log, 1)
            check(kind, out, ups == 2, "socket 1 powered up %d times, not 2" % ups)

    # Multi-port cards of four and eight ports: one com per I/O space;
    # two ports open power the card once, and it stays powered while one
    # of them is.
    for kind, ports, name in (("multiserial", 4, "QUAD SERIAL"),
                              ("multiserial8", 8, "OCTAL SERIAL")):
        log = os.path.join(images, kind + ".log")
        out = boot("0=%s,1=ata:%s" % (kind, root), log=log)
        missing = in_order(out, [
            "pcmcom0 at pcmcia0 function 0: <ZORVEX, %s>\n" % name] + [
            "com%d at pcmcom0 slave %d: ns16550a, working fifo\n" % (2 + i, i)
            for i in range(ports)] + [
            "serial-loop 4096\n", "serial-same 1\n", "second-open 0\n",
            "serial-close 0\n", "second-loop 4096\n", "second-same 1\n", "pccard: done\n"])
        check(kind, out, missing is None, "missing %r" % missing)
        check(kind, out, len(re.findall(r"^com\d+ at pcmcom0 slave", out, re.M)) == ports,
              "not one com per port")
        check(kind, out, not re.search(r"^com\d at pcmcia0", out, re.M), "com_pcmcia took it")
        # Socket 0's power-ups: the attach, one for the program's two
        # opens, one for its reopen after the sleep.
        ups = power_ups(log, 0)
        check(kind, out, ups == 3, "socket 0 powered up %d times, not 3" % ups)

    # No function in the CIS: refused, the socket left off. Beside it a
    # modem and Ethernet card without a station-address tuple: its
    # parent, the modem as com2, the Ethernet half without an interface.
    log = os.path.join(images, "bogus.log")
    out = boot("0=bogus,1=em3336", answers=b"", log=log)
    check("bogus", out, "pcmcia0: card appears to have bogus CIS\n" in out, "not refused")
    # Socket 0 (the high nibble) powered for the CIS read, then off.
    levels = [(int(v, 16) >> 6) & 3 for _, what, v in (l.split() for l in open(log))
              if what == "power"]
    check("bogus", out, levels and max(levels) != 0 and levels[-1] == 0,
          "socket 0 not left off:\n" + open(log).read())
    check("bogus", out, not re.search(r"^\S+ at pcmcia0 function", out, re.M),
          "a driver attached")
    missing = in_order(out, ["mhzc0 at pcmcia1 function 0: <MEGAHERTZ, EM3336>\n",
                             "com2 at mhzc0\n", "com2: ns16550a, working fifo\n",
                             "sm0 at mhzc0\n",
                             "mhzc0: unable to get Ethernet address from CIS\n"])
    check("em3336", out, missing is None, "missing %r" % missing)
    check("em3336", out, not re.search(r"^com\d at pcmcia1", out, re.M), "com_pcmcia took it")

    # EtherLink III cards by row: variant, name, station, modem.
    for variant, name, station, modem in (
            ("3c562", "3C562", "00:60:08:44:55:66", True),
            ("0035", "3C0035", "00:60:08:00:35:01", True),
            ("003d", "3C003D", "00:60:08:00:3d:01", True),
            ("0556", "3C0556", "00:60:08:05:56:01", True),
            ("0cf1", "3C0CF1", "00:60:08:0c:f1:01", False)):
        out = boot("0=ep:%s,1=ata:%s" % (variant, root))
        card = "<3Com Corporation, %s, ZORVEX>\n" % name
        want = ["ep0 at pcmcia0 function 0: " + card, "ep0: address %s, " % station]
        if modem:
            want += ["com2 at pcmcia0 function 1: " + card, "com2: ns16550a, working fifo\n",
                     "serial-loop 4096\n", "serial-same 1\n"]
        missing = in_order(out, want + ["pccard: done\n"])
        check("ep:" + variant, out, missing is None, "missing %r" % missing)
        if not modem:
            check("ep:" + variant, out, answer(out, "serial-open") == str(-ENXIO),
                  "a serial port")
        check("ep:" + variant, out, "panic" not in out, "a panic")

    for f in failures:
        print(f)
    if not failures:
        shutil.rmtree(images, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
