#!/usr/bin/env python3
"""The USB traffic of a booted board with a hub and a loopback device,
captured with --usb-pcap and read back by tshark: the descriptors the
models answered, the hub's port requests, and no malformed packets
beyond the two-byte reads of the language table (the first of the two
reads of a string descriptor, which cuts the table short by design).

    usb_pcap_board_test.py BUILD_DIR
"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "tools"))
from hostpeer import capture  # noqa: E402

build = sys.argv[1]
if not capture.have_tshark():
    print("tshark is not installed")
    sys.exit(1)

failures = []
with tempfile.TemporaryDirectory() as tmp:
    pcap = os.path.join(tmp, "usb.pcap")
    p = subprocess.run([os.path.join(build, "zorvex-DE2120-wd0e"), "--quiet-end", "5",
                        "--usb", "0.1=hub:4", "--usb", "0.1.2=loopback", "--usb-pcap", pcap],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    out = p.stdout.decode(errors="replace")
    if "ugen0 at uhub2 port 2: " not in out:
        failures.append("the loopback did not attach: %s" % out[-1500:])

    # Device descriptors by address: the hub's and the loopback's values.
    devs = set(tuple(r) for r in capture.rows(
        pcap, "usb.bDescriptorType == 1 && usb.idVendor",
        ["usb.device_address", "usb.idVendor", "usb.idProduct", "usb.bcdUSB"]))
    for want in [("2", "0x0409", "0x005a", "0x0200"), ("3", "0x5a5a", "0x0001", "0x0200")]:
        if want not in devs:
            failures.append("no device descriptor %r in %r" % (want, devs))
    strings = set(r[0] for r in capture.rows(pcap, "usb.bString", ["usb.bString"]))
    for s in ["Zorvex", "USB loopback", "0001"]:
        if s not in strings:
            failures.append("string %r missing from %r" % (s, strings))
    # The hub driver powered each of the four ports.
    ports = set(r[0] for r in capture.rows(
        pcap, "usbhub.setup.PortFeatureSelector == 8 && usb.urb_type == 'S'",
        ["usbhub.setup.Port"]))
    if ports != {"1", "2", "3", "4"}:
        failures.append("ports powered: %r" % ports)
    # The hub's status-change endpoint reported port 2 (bit 2).
    changes = [r[0] for r in capture.rows(
        pcap, "usb.transfer_type == 1 && usb.urb_type == 'C' && usb.device_address == 2",
        ["usb.capdata"])]
    if not any(c.replace(":", "") == "04" for c in changes):
        failures.append("no change report for port 2: %r" % changes)
    # Malformed: only the language table read two bytes at a time.
    bad = capture.rows(pcap, "_ws.malformed", ["frame.number", "usb.data_len",
                                                "usb.bDescriptorType"])
    for r in bad:
        if r[1:] != ["2", "0x03"]:
            failures.append("malformed frame %r" % r)

# A device whose descriptor reads end after 7 bytes: ten tries at the
# default address, its port reset before the first and after the fourth
# and the eighth.
with tempfile.TemporaryDirectory() as tmp:
    pcap = os.path.join(tmp, "usb.pcap")
    subprocess.run([os.path.join(build, "zorvex-DE2120-wd0e"), "--quiet-end", "5",
                    "--usb", "0.1=hub:4", "--usb", "0.1.1=device:0x1234:0x5678:short7",
                    "--usb-pcap", pcap], stdin=subprocess.DEVNULL, capture_output=True,
                   timeout=120)
    asks = [int(r[0]) for r in capture.rows(
        pcap, "usb.urb_type == 'S' && usb.bus_id == 1 && usb.device_address == 0 && "
        "usb.setup.bRequest == 6 && frame.number > 3", ["frame.number"])]
    answers = [int(r[1]) for r in capture.rows(
        pcap, "usb.urb_type == 'C' && usb.bus_id == 1 && usb.device_address == 0 && "
        "usb.bDescriptorType == 1 && frame.number > 3", ["frame.number", "usb.data_len"])]
    resets = [int(r[0]) for r in capture.rows(
        pcap, "usb.urb_type == 'S' && usbhub.setup.PortFeatureSelector == 4 && "
        "usbhub.setup.Port == 1", ["frame.number"])]
    if len(asks) != 10 or set(answers) != {7}:
        failures.append("short device: %d tries, answers %r" % (len(asks), answers))
    elif len(resets) != 3 or not (resets[0] < asks[0] and asks[3] < resets[1] < asks[4] and
                                  asks[7] < resets[2] < asks[8]):
        failures.append("short device: resets %r among tries %r" % (resets, asks))

# A ten-port hub: its descriptor read again with the length its port
# count gives (9 + 11 / 8 = 10 bytes), and answered in full.
with tempfile.TemporaryDirectory() as tmp:
    pcap = os.path.join(tmp, "usb.pcap")
    subprocess.run([os.path.join(build, "zorvex-DE2120-wd0e"), "--quiet-end", "5",
                    "--usb", "0.1=hub:10", "--usb-pcap", pcap], stdin=subprocess.DEVNULL,
                   capture_output=True, timeout=120)
    asked = capture.rows(pcap, "usb.urb_type == 'S' && usbhub.setup.DescriptorType == 41",
                         ["frame.number", "usbhub.setup.wLength"])
    reads = [r[1] for r in asked]
    answered = dict(capture.rows(pcap, "usb.urb_type == 'C' && usb.request_in",
                                 ["usb.request_in", "usb.data_len"]))
    lens = [answered.get(r[0]) for r in asked]
    if reads != ["9", "10"] or lens != ["9", "10"]:
        failures.append("ten-port hub descriptor reads %r answers %r" % (reads, lens))

for f in failures:
    print(f)
sys.exit(1 if failures else 0)
