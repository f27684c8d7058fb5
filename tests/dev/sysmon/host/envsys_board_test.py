#!/usr/bin/env python3
"""The sensor dictionary on the booted DE2120 with the TEMPer model on a
root port: the root image's first program (tests/userprog/envsys_prog.c)
copies it out with ENVSYS_IOC_GETDICT and prints it; plistlib reads it.

    envsys_board_test.py BUILD_DIR PROGRAM MKROOTIMG
"""

import os
import plistlib
import subprocess
import sys
import tempfile

build, prog, mkroot = sys.argv[1:4]
IMAGE = os.path.join(build, "zorvex-DE2120-wd0e")
EINVAL = 22
# The model answers 0x1980: 6528 / 256 degrees, in hundredths, as the
# class's microkelvin.
MICROKELVIN = (6528 * 100 >> 8) * 10000 + 273150000


def main():
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        root = os.path.join(tmp, "root.img")
        subprocess.run([mkroot, root, prog], check=True, stdout=subprocess.DEVNULL)
        p = subprocess.run([IMAGE, "--disk", root, "--usb", "0.1=hid:temper"],
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=240)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    lines = out.split("\n")
    for want in ["uthum0 at uhidev0", "envsys open: 0", "getdict: 0",
                 "refresh-timeout 0: -%d" % EINVAL, "sensorinfo: 0", "sensor 0: temp",
                 "sensor 0 valid: 1", "envsys: done"]:
        if want not in lines:
            failures.append("missing %r" % want)
    _, _, rest = out.partition("--- dictionary ---\n")
    text, end, _ = rest.partition("--- end ---\n")
    if not end:
        failures.append("no dictionary printed")
    else:
        try:
            d = plistlib.loads(text.encode())
        except Exception as e:  # plistlib's own verdict on the text
            d = {}
            failures.append("plistlib: %s" % e)
        arr = d.get("uthum0", [])
        if len(arr) != 2:
            failures.append("uthum0: %r" % arr)
        else:
            s, props = arr
            want = {"index": "sensor0", "description": "temp", "type": "Temperature",
                    "state": "valid", "cur-value": MICROKELVIN, "monitoring-supported": True}
            for k, v in want.items():
                if s.get(k) != v:
                    failures.append("sensor0 %s: %r, not %r" % (k, s.get(k), v))
            if props.get("device-properties") != {"refresh-timeout": 30,
                                                   "device-class": "other"}:
                failures.append("device properties: %r" % props)
    if p.returncode != 0:
        failures.append("status %d" % p.returncode)
    if failures:
        print("\n".join(failures))
        print("--- console ---\n%s\n--- stderr ---\n%s" % (out, p.stderr.decode(errors="replace")[-2000:]))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
