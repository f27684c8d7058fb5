#!/usr/bin/env python3
"""The USB Bluetooth firmware loader on the booted board, three boots:
the model of the firmware-less controller ("aubtfwl:fw=N", on the second
controller's root port, beside a controller with the identity
0x0A5C:0x2033 on the first that the transport must leave to the generic
driver) takes a synthetic "ath3k-1.fw" of 20 + 4097
bytes as one 20-byte vendor request and bulk writes of 4096 and 1 bytes
(tshark reads their lengths from the USB capture), then comes back as a
controller the transport takes; an image of 20 bytes goes in the request
alone; without the file the loader prints its open failure and touches
the device no further. BT_DEBUG=1 prints the consoles.

    bt_usb_fw_board_test.py IMAGE PROGRAM MKFFS
"""
import os
import re
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "..", "tools"))
from hostpeer import board as hboard  # noqa: E402
from hostpeer import capture, image, until  # noqa: E402

image_path, prog, mkffs = sys.argv[1:4]
failures = []
FW = "/libdata/firmware/ubt/ath3k-1.fw"


def boot(tmp, name, size):
    """One boot with an image of size bytes (None: no file); its console,
    the model's log lines and the USB capture's path."""
    files = []
    if size is not None:
        path = os.path.join(tmp, name + ".fw")
        with open(path, "wb") as f:
            f.write(bytes((i * 7 + 3) & 0xff for i in range(size)))
        files.append((FW, path))
    disk = image.ffs_disk(tmp, mkffs, prog, files=files, name=name + ".img")
    log = os.path.join(tmp, name + ".log")
    pcap = os.path.join(tmp, name + ".pcap")
    usb = ["0.1=ubt:vid=0x0a5c:pid=0x2033", "1.1=aubtfwl:fw=%d:log=%s" % (size or 4117, log)]
    argv = [image_path, "--disk", disk, "--usb-pcap", pcap, "--quiet-end", "10"]
    for u in usb:
        argv += ["--usb", u]
    b = hboard.Board(argv, 240)
    if not until(lambda: "fw: done" in b.text() or b.ended, 200):
        failures.append("%s: the program never finished" % name)
    b.kill()
    text = b.text()
    if os.environ.get("BT_DEBUG"):
        print(text)
    lines = open(log).read().split("\n")[:-1] if os.path.exists(log) else []
    os.unlink(disk)
    return text, lines, pcap


def has(name, text, pattern):
    if not re.search(pattern, text, re.M):
        failures.append("%s: no line matching %r" % (name, pattern))


def bulk_lengths(pcap):
    """The bulk OUT submissions on endpoint 2 with data: their lengths."""
    rows = capture.rows(pcap, "usb.transfer_type == 3 && usb.endpoint_address == 0x02 && "
                        "usb.urb_type == 'S' && usb.data_len > 0", ["usb.data_len"])
    return [int(r[0]) for r in rows]


def run(tmp):
    text, lines, pcap = boot(tmp, "whole", 20 + 4097)
    has("whole", text, r"^aubtfwl0 at uhub1 port 1")
    # The ignored identity is left to the generic driver.
    has("whole", text, r"^ugen0 at uhub0 port 1")
    has("whole", text, r"^ubt0 at uhub1 port 1")
    if re.search(r"^ubt\d at uhub0", text, re.M):
        failures.append("whole: the transport took the 0x0A5C:0x2033 device")
    if not lines or lines[0] != "control 20" or lines[-1] != "bulk 4097":
        failures.append("whole: the model saw %r" % lines[:3] + ["..."] + lines[-2:])
    if capture.have_tshark():
        got = bulk_lengths(pcap)
        if got != [4096, 1]:
            failures.append("whole: tshark saw bulk writes of %r bytes" % got)
    text, lines, _ = boot(tmp, "header", 20)
    has("header", text, r"^ubt0 at uhub1 port 1")
    if lines != ["control 20"]:
        failures.append("header: the model saw %r" % lines)
    text, lines, _ = boot(tmp, "missing", None)
    has("missing", text, r"^aubtfwl0: ath3k-1\.fw open fail 2$")
    if lines:
        failures.append("missing: the model saw %r" % lines)
    if "ubt0 at" in text:
        failures.append("missing: a controller came back without its firmware")


with tempfile.TemporaryDirectory() as tmp:
    run(tmp)
for f in failures:
    print(f)
sys.exit(1 if failures else 0)
