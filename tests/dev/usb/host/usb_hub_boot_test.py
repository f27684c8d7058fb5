#!/usr/bin/env python3
"""USB device models on the booted board: hubs and devices named with
--usb attach during autoconfiguration, as the console shows.

    usb_hub_boot_test.py BUILD_DIR
"""

import os
import subprocess
import sys

build = sys.argv[1]
IMAGE = os.path.join(build, "zorvex-DE2120-wd0e")
# The hub model has no strings: its names come from the vendor and product tables.
HUB = "NEC HighSpeed Hub, class 9/0, rev 2.00/1.00"


def deep(n):
    """n hubs in a chain from unit 1's root port."""
    return ["1.1" + ".1" * i + "=hub" for i in range(n)]


CASES = [
    # A hub with a device behind it.
    (["0.1=hub:4", "0.1.2=loopback"],
     ["uhub2 at uhub0 port 1: %s, addr 2" % HUB,
      "uhub2: single transaction translator",
      "ugen0 at uhub2 port 2: Zorvex USB loopback, class 255/0, rev 2.00/1.00, addr 3"],
     []),
    # Ten ports: the last one is reached.
    (["0.1=hub:10", "0.1.10=device:0x1234:0x5678", "1.1=device:0x1234:0x5679"],
     ["uhub2 at uhub0 port 1: %s, addr 2" % HUB,
      "ugen0 at uhub1 port 1: Zorvex USB device, class 255/0, rev 2.00/1.00, addr 2",
      "ugen1 at uhub2 port 10: Zorvex USB device, class 255/0, rev 2.00/1.00, addr 3"],
     []),
    # A crafted hub naming 255 ports: its 71-byte descriptor is read into
    # the 40-byte copy, and ports in the status bitmap's second and last
    # bytes are reached.
    (["0.1=hub:255", "0.1.9=device:0x1234:0x5678", "0.1.255=loopback"],
     ["uhub2 at uhub0 port 1: %s, addr 2" % HUB,
      "ugen0 at uhub2 port 9: Zorvex USB device, class 255/0, rev 2.00/1.00, addr 3",
      "ugen1 at uhub2 port 255: Zorvex USB loopback, class 255/0, rev 2.00/1.00, addr 4"],
     []),
    # Crafted devices behind a bus-powered hub (100 mA a port): a message,
    # the port off, the board goes on.
    (["0.1=hub:4:bus", "0.1.1=device:0x1234:0x5678:short7"],
     ["uhub2: device problem, disabling port 1"], ["port 1 not configured", "ugen0 at"]),
    (["0.1=hub:4:bus", "0.1.1=device:0x1234:0x5678:power500"],
     ["usb0: device addr 3 (config 1) exceeds power budget, 500 mA > 100 mA",
      "uhub2: port 1, set config at addr 3 failed",
      "uhub2: device problem, disabling port 1"], ["port 1 not configured", "ugen0 at"]),
    (["0.1=hub:4", "0.1.1=device:0x1234:0x5678:cfglen0"],
     ["uhub2: port 1, set config at addr 3 failed",
      "uhub2: device problem, disabling port 1"], ["port 1 not configured", "ugen0 at"]),
    (["0.1=hub:4", "0.1.1=device:0x1234:0x5678:cfglong"],
     ["uhub2: port 1, set config at addr 3 failed",
      "uhub2: device problem, disabling port 1"], ["port 1 not configured", "ugen0 at"]),
    # A device sending more than a control read asks: babble on the
    # 9-byte configuration read, the port off.
    (["0.1=hub:4", "0.1.1=device:0x1234:0x5678:overrun"],
     ["uhub2: port 1, set config at addr 3 failed",
      "uhub2: device problem, disabling port 1"], ["port 1 not configured", "ugen0 at"]),
    # bMaxPacketSize0 8 on a high-speed device is taken as 64 and works.
    (["1.1=device:0x1234:0x5678:mps8"],
     ["ugen0 at uhub1 port 1: Zorvex USB device, class 255/0, rev 2.00/1.00, addr 2"],
     []),
    # An iPad on a 100 mA port of a bus-powered hub asks to charge (the
    # model refuses the vendor request, so the attempt shows); on the root
    # port's 500 mA it does not ask.
    (["0.1=hub:4:bus", "0.1.1=device:0x05ac:0x129a"],
     ["uipad0 at uhub2 port 1: Zorvex USB device, class 255/0, rev 2.00/1.00, addr 3",
      "uipad0: sending command failed 17"], ["ugen0 at"]),
    (["1.1=device:0x05ac:0x129a"],
     ["uipad0 at uhub1 port 1: Zorvex USB device, class 255/0, rev 2.00/1.00, addr 2"],
     ["uipad0: sending command failed 17", "ugen0 at"]),
    # Six hubs deep: the sixth is ignored and nothing behind it attaches.
    (deep(6) + ["1.1" + ".1" * 6 + "=loopback"],
     ["uhub%d at uhub%d port 1: %s, addr %d" % (k + 2, k + 1, HUB, k + 2)
      for k in range(6)] + ["uhub7: hub depth (5) exceeded, hub ignored"],
     ["Zorvex USB loopback"]),
]

failures = []
for specs, want, absent in CASES:
    args = [IMAGE, "--quiet-end", "5"]
    for s in specs:
        args += ["--usb", s]
    p = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    for l in want:
        if l + "\n" not in out:
            failures.append("%s: missing %r" % (specs, l))
    for t in absent:
        if t in out:
            failures.append("%s: unexpected %r" % (specs, t))
    if "panic" in out:
        failures.append("%s: %s" % (specs, out[-2000:]))

# A malformed name is refused before the board starts.
p = subprocess.run([IMAGE, "--usb", "0.9=hub"], stdin=subprocess.DEVNULL, capture_output=True,
                   timeout=60)
if p.returncode == 0 or b"--usb 0.9=hub" not in p.stderr + p.stdout:
    failures.append("bad port accepted: %r" % (p.stderr + p.stdout)[-500:])

for f in failures:
    print(f)
sys.exit(1 if failures else 0)
