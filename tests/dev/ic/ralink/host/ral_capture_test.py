#!/usr/bin/env python3
"""The simulated air's capture of the Ralink chip cores' joins, as tshark and
independent ciphers read it: nothing malformed, each core's station
associated three times (in the clear, under WEP, under CCMP), the CCMP data
frames opening under python3-cryptography's AESCCM and the WEP ones under
RC4 with a good CRC-32 check value.

usage: ral_capture_test.py RALINK_TEST_BINARY
"""
import os
import subprocess
import sys
import tempfile
import zlib

here = os.path.dirname(__file__)
sys.path.insert(0, os.path.join(here, "..", "..", "..", "..", "tools"))
sys.path.insert(0, os.path.join(here, "..", "..", "..", "..", "net80211", "host"))
from hostpeer import capture  # noqa: E402
from air_capture_test import ccmp_open, frames  # noqa: E402

STATIONS = {"rt2560": "02:52:41:4c:25:60", "rt2661": "02:52:41:4c:26:61"}
WEP_KEY = bytes([1, 2, 3, 4, 5])
LLC = bytes([0xaa, 0xaa, 0x03, 0, 0, 0])
UP = LLC + b"\x88\xb5" + b"\x5a" * 40
DOWN = LLC + b"\x88\xb6from the access point\0"


def rc4(key, data):
    s = list(range(256))
    j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) & 0xff
        s[i], s[j] = s[j], s[i]
    i = j = 0
    out = bytearray()
    for b in data:
        i = (i + 1) & 0xff
        j = (j + s[i]) & 0xff
        s[i], s[j] = s[j], s[i]
        out.append(b ^ s[(s[i] + s[j]) & 0xff])
    return bytes(out)


def wep_open(frame):
    """The plaintext of a WEP-sealed frame, or None when its check value is wrong."""
    body = frame[24:]
    if len(body) < 8 or body[3] & 0x20:
        return None
    plain = rc4(body[:3] + WEP_KEY, body[4:])
    data, icv = plain[:-4], plain[-4:]
    if zlib.crc32(data).to_bytes(4, "little") != icv:
        return None
    return data


def main():
    binary = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as d:
        for core, sta in STATIONS.items():
            pcap = os.path.join(d, core + ".pcap")
            case = core + ".a_station_joins_and_passes_data_in_the_clear_with_wep_and_with_ccmp"
            env = dict(os.environ, ZORVEX_WLAN_PCAP=pcap)
            r = subprocess.run([binary, "--gtest_filter=" + case], env=env,
                               capture_output=True, text=True, timeout=120)
            if r.returncode != 0:
                sys.exit("%s failed:\n%s%s" % (case, r.stdout[-2000:], r.stderr[-2000:]))
            bad = capture.read(pcap, "_ws.malformed || _ws.expert.severity == error")
            if bad:
                failures.append("%s: malformed frames:\n%s" % (core, bad))
            assoc = capture.rows(pcap, "wlan.fc.type_subtype == 0x0000 && wlan.sa == " + sta,
                                 ["wlan.fc.type_subtype"])
            if len(assoc) < 3:
                failures.append("%s: %d association requests" % (core, len(assoc)))
            sealed = [f for f in frames(pcap) if len(f) > 24 and f[0] & 0x0c == 0x08 and f[1] & 0x40]
            wep = [p for p in (wep_open(f) for f in sealed) if p is not None]
            ccmp = [p for p in (ccmp_open(f) for f in sealed) if p is not None]
            if wep != [UP, DOWN]:
                failures.append("%s: WEP frames opened by RC4: %r" % (core, wep))
            if ccmp != [UP, DOWN]:
                failures.append("%s: CCMP frames opened by AESCCM: %r" % (core, ccmp))
            clear = [f for f in frames(pcap) if len(f) > 24 and f[0] & 0x0c == 0x08
                     and not f[1] & 0x40 and (f[24:] == UP or f[24:] == DOWN)]
            if len(clear) != 2:
                failures.append("%s: %d data frames in the clear" % (core, len(clear)))
    if failures:
        sys.exit("\n".join(failures))
    print("ok")


if __name__ == "__main__":
    main()
